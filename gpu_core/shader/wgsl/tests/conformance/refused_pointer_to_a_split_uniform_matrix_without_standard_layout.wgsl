// expect: error generation
// message: needs the device feature uniform_buffer_standard_layout
// Without the standard uniform layout a matCx2 member of a uniform
// structure is written as vec2 members, so there is no matrix to point at:
// the refusal names the device feature that would allow it.
struct U { v: vec4f, m: mat3x2f }
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<storage, read_write> out: array<vec2f>;

fn column(p: ptr<uniform, mat3x2f>) -> vec2f { return (*p)[1]; }

@compute @workgroup_size(1)
fn main() { out[0] = column(&u.m); }
