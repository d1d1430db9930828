// expect: ok
// matCx2<f32> members of uniform structures are written as vec2 members at
// WGSL's offsets (the host layout engine's), so the module validates on
// every Vulkan 1.1 device; reads rebuild the matrix, whole structures are
// rebuilt member by member, pointers into them still pass.
// spirv: OpMemberDecorate %U 1 Offset 8
// spirv: OpMemberDecorate %Inner 2 Offset 16
struct Inner { a: f32, m: mat2x2f, @size(8) pad: f32 }
struct U {
  m: mat2x2f,
  n: mat3x2f,
  v: vec3f,
  s: f32,
  w: mat4x2f,
  @align(16) inner: Inner,
  @align(16) arr: array<Inner, 2>,
  big: mat3x3f,
}
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<storage, read_write> out: array<vec2f>;

fn column(p: ptr<uniform, Inner>) -> vec2f { return (*p).m[1] + vec2f(p.a); }

@compute @workgroup_size(1)
fn main(@builtin(local_invocation_index) i: u32) {
  out[0] = u.m[1] + u.n[2] + u.v.xy * u.s + u.w[3] + u.inner.m[0] + u.arr[i].m[1] + u.n[i] + vec2f(u.m[1].y, u.w[i].x);
  let whole = u.n;
  let all = u;
  let inner = u.arr[1];
  out[1] = whole[0] + all.w[2] + inner.m[1] + column(&u.inner) + column(&u.arr[i]) + u.big[1].xy + (u.m * vec2f(1.0));
}
