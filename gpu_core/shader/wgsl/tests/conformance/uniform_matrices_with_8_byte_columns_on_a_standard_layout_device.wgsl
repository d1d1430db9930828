// expect: ok
// features: uniform_buffer_standard_layout
// With the device's standard uniform layout, matCx2 keeps WGSL's offsets
// (column stride 8), as the host layout engine writes them.
// spirv: MatrixStride 8
struct Transform { m: mat2x2f, n: mat3x2f, v: vec3f, s: f32, w: mat4x2f }
@group(0) @binding(0) var<uniform> transform: Transform;
@group(0) @binding(1) var<storage, read_write> out: array<vec2f>;

@compute @workgroup_size(1)
fn main() {
  out[0] = transform.m[1] + transform.n[2] + transform.v.xy * transform.s + transform.w[3];
  let whole = transform.n;
  out[1] = whole[0];
}
