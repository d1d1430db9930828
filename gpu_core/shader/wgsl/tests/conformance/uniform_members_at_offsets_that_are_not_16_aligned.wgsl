// expect: ok
// features: f16
// f16 scalars and vectors, and vec2f / f32 members at 4- and 8-byte
// offsets, sit where WGSL puts them; Vulkan 1.1's relaxed block layout takes them.
enable f16;
struct Params { a: f16, b: f16, c: vec2h, d: f32, e: vec2f, f: vec3h, g: f32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(1)
fn main() { out[0] = f32(params.a + params.b + params.c.y + params.f.z) + params.d + params.e.y + params.g; }
