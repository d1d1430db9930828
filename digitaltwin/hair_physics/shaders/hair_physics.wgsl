// Hair guide strands stepped on the GPU, one invocation per guide: the CPU
// solver's position-based Verlet step without scalp contact. Roots follow
// their rest targets, free points fall under gravity and wind, keep their
// segment lengths and bend and stay outside the six body spheres.
//
// Input words: 34 header words (step, gravity scale, damping, stretch, bend,
// wind, six spheres, reserved, step count), then 145 per guide (point
// count, current, previous and rest-goal blocks of 16 points).
// Output words: the tag, then 96 per guide (current and previous blocks).

@group(0) @binding(0) var<storage, read> input_words: array<u32>;
@group(0) @binding(1) var<storage, read_write> output_words: array<u32>;

const HEADER_WORDS: u32 = 34u;
const GUIDE_IN_WORDS: u32 = 145u;
const GUIDE_OUT_WORDS: u32 = 96u;
const BLOCK_WORDS: u32 = 48u;
const MAX_POINTS: u32 = 16u;
const OUTPUT_TAG: u32 = 0x48414952u;
const GRAVITY: f32 = 9.81;
const MIN_LENGTH: f32 = 0.000001;
const ITERATIONS: u32 = 4u;

fn word_f32(i: u32) -> f32 {
  return bitcast<f32>(input_words[i]);
}

fn word_vec3(i: u32) -> vec3<f32> {
  return vec3<f32>(word_f32(i), word_f32(i + 1u), word_f32(i + 2u));
}

fn store_vec3(i: u32, v: vec3<f32>) {
  output_words[i] = bitcast<u32>(v.x);
  output_words[i + 1u] = bitcast<u32>(v.y);
  output_words[i + 2u] = bitcast<u32>(v.z);
}

// Moves p out to the sphere's surface when it lies inside; a point at the
// centre goes up (+Y).
fn push_out(p: vec3<f32>, sphere: vec4<f32>) -> vec3<f32> {
  let d = p - sphere.xyz;
  let len = sqrt(dot(d, d));
  if (!(len < sphere.w)) {
    return p;
  }
  var dir = vec3<f32>(0.0, 1.0, 0.0);
  if (len > 0.0) {
    dir = d * (1.0 / len);
  }
  return sphere.xyz + dir * sphere.w;
}

@compute @workgroup_size(64)
fn step_guides(@builtin(global_invocation_id) id: vec3<u32>) {
  let guide_count = (arrayLength(&input_words) - HEADER_WORDS) / GUIDE_IN_WORDS;
  let g = id.x;
  if (g >= guide_count) {
    return;
  }
  if (g == 0u) {
    output_words[0] = OUTPUT_TAG;
  }
  let h = word_f32(0u);
  let gravity_scale = word_f32(1u);
  let keep = 1.0 - word_f32(2u);
  let stretch = word_f32(3u);
  let bend = word_f32(4u);
  let wind = word_vec3(5u);
  let accel = vec3<f32>(wind.x, wind.y - GRAVITY * gravity_scale, wind.z);
  var spheres: array<vec4<f32>, 6>;
  for (var k = 0u; k < 6u; k = k + 1u) {
    spheres[k] = vec4<f32>(word_vec3(8u + 4u * k), word_f32(11u + 4u * k));
  }
  let steps = min(input_words[33], 4u);

  let base = HEADER_WORDS + GUIDE_IN_WORDS * g;
  let q = min(input_words[base], MAX_POINTS);
  var x: array<vec3<f32>, 16>;
  var y: array<vec3<f32>, 16>;
  var goal: array<vec3<f32>, 16>;
  var seg: array<f32, 16>;
  var bend_span: array<f32, 16>;
  for (var j = 0u; j < q; j = j + 1u) {
    x[j] = word_vec3(base + 1u + 3u * j);
    y[j] = word_vec3(base + 49u + 3u * j);
    goal[j] = word_vec3(base + 97u + 3u * j);
  }
  for (var j = 1u; j < q; j = j + 1u) {
    seg[j] = length(goal[j] - goal[j - 1u]);
  }
  for (var j = 2u; j < q; j = j + 1u) {
    bend_span[j] = length(goal[j] - goal[j - 2u]);
  }

  for (var step = 0u; step < steps; step = step + 1u) {
    if (q > 0u) {
      x[0] = goal[0];
      y[0] = goal[0];
    }
    for (var j = 1u; j < q; j = j + 1u) {
      let v = x[j] - y[j];
      y[j] = x[j];
      x[j] = x[j] + v * keep + accel * (h * h);
    }
    for (var it = 0u; it < ITERATIONS; it = it + 1u) {
      for (var j = 1u; j < q; j = j + 1u) {
        let ds = x[j] - x[j - 1u];
        let d = length(ds);
        if (d > MIN_LENGTH) {
          x[j] = x[j] - ds * (stretch * (d - seg[j]) / d);
        }
        if (j == 1u) {
          x[1] = goal[1] * bend + x[1] * (1.0 - bend);
        } else {
          let db = x[j] - x[j - 2u];
          let e = length(db);
          if (e > MIN_LENGTH) {
            x[j] = x[j] - db * (bend * (e - bend_span[j]) / e);
          }
        }
        for (var k = 0u; k < 6u; k = k + 1u) {
          if (spheres[k].w > 0.0) {
            x[j] = push_out(x[j], spheres[k]);
          }
        }
      }
    }
  }

  let out_base = 1u + GUIDE_OUT_WORDS * g;
  for (var j = 0u; j < q; j = j + 1u) {
    store_vec3(out_base + 3u * j, x[j]);
    store_vec3(out_base + BLOCK_WORDS + 3u * j, y[j]);
  }
}
