// expect: ok
// features: uniform_buffer_standard_layout
// With the device's standard uniform layout, arrays of matCx2 and a buffer
// that is one keep WGSL's column stride of 8.
// spirv: MatrixStride 8
@group(0) @binding(0) var<uniform> transforms: array<mat2x2f, 4>;
@group(0) @binding(1) var<uniform> single: mat4x2f;
@group(0) @binding(2) var<storage, read_write> out: array<vec2f>;

@compute @workgroup_size(1)
fn main(@builtin(local_invocation_index) i: u32) {
  out[0] = transforms[i][1] + single[3] + transforms[2] * vec2f(1.0);
}
