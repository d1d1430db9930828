// expect: ok
// features: uniform_buffer_standard_layout
// With the device's standard uniform layout the uniform address space lays
// out like storage: an array of scalars with a stride of 4, a structure
// member at its own alignment and the next member right after it.
// spirv: ArrayStride 4
// spirv: OpMemberDecorate %C 2 Offset 20
// spirv: OpMemberDecorate %C 3 Offset 24
struct A { x: f32 }
struct C { weights: array<f32, 4>, tail: f32, inner: A, after: f32 }
@group(0) @binding(0) var<uniform> u: C;
@group(0) @binding(1) var<storage, read_write> out: array<f32, 4>;

@compute @workgroup_size(1)
fn main() {
  out[0] = u.weights[1] + u.weights[3];
  out[1] = u.tail + u.inner.x + u.after;
}
