// Random numbers, noise, hemisphere, disk and cube-map sampling and
// compositing helpers. All u32 arithmetic wraps.

import volmar_render::maths::{PI, PI_2, orthonormalize};

// A cube-map texel address: uv in 0-1 on face 0-5 (+X, -X, +Y, -Y, +Z, -Z).
struct CubeUV {
    uv: vec2<f32>,
    face: u32,
}

// Eight offsets on a spiral: radius falls by 0.125 and the angle turns by
// +135 degrees from one to the next, starting at 135 degrees.
const SPIRAL_OFFSET_0_ = vec2<f32>(-0.7071, 0.7071);
const SPIRAL_OFFSET_1_ = vec2<f32>(-0.0000, -0.8750);
const SPIRAL_OFFSET_2_ = vec2<f32>(0.5303, 0.5303);
const SPIRAL_OFFSET_3_ = vec2<f32>(-0.6250, -0.0000);
const SPIRAL_OFFSET_4_ = vec2<f32>(0.3536, -0.3536);
const SPIRAL_OFFSET_5_ = vec2<f32>(-0.0000, 0.3750);
const SPIRAL_OFFSET_6_ = vec2<f32>(-0.1768, -0.1768);
const SPIRAL_OFFSET_7_ = vec2<f32>(0.1250, 0.0000);

// The PCG hash with the RXS-M-XS output function; advances the state.
fn rand_u(state: ptr<function, u32>) -> u32 {
    *state = *state * 747796405u + 2891336453u;
    let word = ((*state >> ((*state >> 28u) + 4u)) ^ *state) * 277803737u;
    return (word >> 22u) ^ word;
}

// 0 to about 1.0000005: the output times 2^-32 (1 + 2^-21).
fn rand_f(state: ptr<function, u32>) -> f32 {
    *state = *state * 747796405u + 2891336453u;
    let word = ((*state >> ((*state >> 28u) + 4u)) ^ *state) * 277803737u;
    return f32((word >> 22u) ^ word) * bitcast<f32>(0x2f800004u);
}

// x is drawn first.
fn rand_vec2f(state: ptr<function, u32>) -> vec2<f32> {
    let x = rand_f(state);
    let y = rand_f(state);
    return vec2(x, y);
}

fn rand_range_u(n: u32, state: ptr<function, u32>) -> u32 {
    return rand_u(state) % n;
}

fn coords_to_viewport_uv(position: vec2<f32>, viewport: vec4<f32>) -> vec2<f32> {
    return (position - viewport.xy) / viewport.zw;
}

// Repeats every 64 frames.
fn interleaved_gradient_noise(pixel_coordinates: vec2<f32>, frame: u32) -> f32 {
    let xy = pixel_coordinates + 5.588238 * f32(frame % 64u);
    return fract(52.9829189 * fract(0.06711056 * xy.x + 0.00583715 * xy.y));
}

// (i / n, the bit-reversed i * 2^-32).
fn hammersley_2d(i: u32, n: u32) -> vec2<f32> {
    return vec2(f32(i) / f32(n), f32(reverseBits(i)) * 2.3283064365386963e-10);
}

// The normal plus a uniform point on the unit sphere, normalised.
fn sample_cosine_hemisphere(normal: vec3<f32>, state: ptr<function, u32>) -> vec3<f32> {
    let cos_theta = 1.0 - 2.0 * rand_f(state);
    let phi = PI_2 * rand_f(state);
    let sin_theta = sqrt(max(1.0 - cos_theta * cos_theta, 0.0));
    let x = normal.x + sin_theta * cos(phi);
    let y = normal.y + sin_theta * sin(phi);
    let z = normal.z + cos_theta;
    let dir = vec3(x, y, z);
    if dot(dir, dir) < 1e-8 {
        return normal;
    }
    return normalize(dir);
}

fn sample_uniform_hemisphere(normal: vec3<f32>, state: ptr<function, u32>) -> vec3<f32> {
    let cos_theta = rand_f(state);
    let phi = PI_2 * rand_f(state);
    let sin_theta = sqrt(max(1.0 - cos_theta * cos_theta, 0.0));
    let x = sin_theta * cos(phi);
    let y = sin_theta * sin(phi);
    let z = cos_theta;
    return orthonormalize(normal) * vec3(x, y, z);
}

fn uniform_hemisphere_inverse_pdf() -> f32 {
    return PI_2;
}

// The concentric square-to-disk mapping of (a, b) in -1..1.
fn square_to_disk(square: vec2<f32>, disk_radius: f32) -> vec2<f32> {
    let a = square.x;
    var b = square.y;
    if b == 0.0 {
        b = 1.0;
    }
    var r: f32;
    var phi: f32;
    if a * a > b * b {
        r = disk_radius * a;
        phi = (PI / 4.0) * (b / a);
    } else {
        r = disk_radius * b;
        phi = (PI / 2.0) - (PI / 4.0) * (a / b);
    }
    return vec2(r * cos(phi), r * sin(phi));
}

fn sample_disk(disk_radius: f32, state: ptr<function, u32>) -> vec2<f32> {
    return square_to_disk(2.0 * rand_vec2f(state) - 1.0, disk_radius);
}

fn sample_cube_dir(uv: vec2<f32>, face: u32) -> vec3<f32> {
    let c = 2.0 * uv - 1.0;
    var dir: vec3<f32>;
    if face == 0u {
        dir = vec3(1.0, -c.y, -c.x);
    } else if face == 1u {
        dir = vec3(-1.0, -c.y, c.x);
    } else if face == 2u {
        dir = vec3(c.x, 1.0, c.y);
    } else if face == 3u {
        dir = vec3(c.x, -1.0, -c.y);
    } else if face == 4u {
        dir = vec3(c.x, -c.y, 1.0);
    } else if face == 5u {
        dir = vec3(-c.x, -c.y, -1.0);
    } else {
        dir = vec3(0.0);
    }
    return normalize(dir);
}

// The inverse of sample_cube_dir: the dominant axis picks the face, ties
// going to x before y before z.
fn dir_to_cube_uv(dir: vec3<f32>) -> CubeUV {
    let abs_dir = abs(dir);
    var face: u32;
    var uv: vec2<f32>;
    if abs_dir.x >= abs_dir.y && abs_dir.x >= abs_dir.z {
        if dir.x > 0.0 {
            face = 0u;
            uv = vec2(-dir.z, -dir.y) / dir.x;
        } else {
            face = 1u;
            uv = vec2(dir.z, -dir.y) / abs_dir.x;
        }
    } else if abs_dir.y >= abs_dir.z {
        if dir.y > 0.0 {
            face = 2u;
            uv = vec2(dir.x, dir.z) / dir.y;
        } else {
            face = 3u;
            uv = vec2(dir.x, -dir.z) / abs_dir.y;
        }
    } else {
        if dir.z > 0.0 {
            face = 4u;
            uv = vec2(dir.x, -dir.y) / dir.z;
        } else {
            face = 5u;
            uv = vec2(-dir.x, -dir.y) / abs_dir.z;
        }
    }
    return CubeUV(uv * 0.5 + 0.5, face);
}

fn porter_duff_over(bg: vec4<f32>, fg: vec4<f32>) -> vec4<f32> {
    let rgb = mix(bg.rgb * bg.a, fg.rgb, fg.a);
    let alpha = bg.a + fg.a * (1.0 - bg.a);
    return vec4(rgb, alpha);
}
