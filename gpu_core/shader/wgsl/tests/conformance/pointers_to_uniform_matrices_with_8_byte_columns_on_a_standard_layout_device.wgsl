// expect: ok
// features: uniform_buffer_standard_layout
// With the device's standard uniform layout, matCx2 members of uniform
// structures stay matrices of column stride 8 at WGSL's offsets, so a
// pointer to one (or to an element of an array of structures holding one)
// can be passed to a function.
// spirv: MatrixStride 8
// spirv: OpMemberDecorate %U 1 Offset 16
struct Inner { a: f32, m: mat3x2f }
struct U {
  v: vec4f,
  m: mat3x2f,
  @align(16) arr: array<Inner, 2>,
}
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<storage, read_write> out: array<vec2f>;

fn column(p: ptr<uniform, mat3x2f>, k: u32) -> vec2f { return (*p)[k] + (*p)[2]; }
fn whole(p: ptr<uniform, mat3x2f>) -> mat3x2f { return *p; }

@compute @workgroup_size(1)
fn main(@builtin(local_invocation_index) i: u32) {
  out[0] = column(&u.m, 1u) + column(&u.arr[i].m, i) + whole(&u.arr[1].m)[0] + u.m[i];
}
