override SCALE: f32 = 2.0;
@id(5) override ENABLED: bool = true;
const TABLE = array<f32, 4>(1.0, 2.0, 4.0, 8.0);
struct Pair { a: vec2f, b: i32 }
fn twice(p: ptr<function, Pair>) { (*p).b *= 2; (*p).a = (*p).a.yx; }
fn pick(i: u32) -> f32 { let local = TABLE; return local[i] * SCALE; }
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3u) {
  var p = Pair(vec2f(1.0, 2.0), 3);
  twice(&p);
  let m = mat2x2f(1.0, 2.0, 3.0, 4.0) * mat2x2f(vec2f(1.0), vec2f(2.0)) + mat2x2f();
  var v = vec4f(1.0);
  v[id.x] = 5.0;
  v.z = m[id.y][1];
  if (ENABLED) { out[id.x] = pick(id.x) + p.a.x + f32(p.b) + v[id.x] + determinant(m); }
  out[0] = f32(i32(-1.5e10)) + f32(u32(3.9)) + f32(bitcast<i32>(1.0)) + f32(true);
}
