// expect: ok
// A run-time index into an abstract vector, matrix or array constant reads
// its concrete form (i32 or f32 components).
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
const weights = array(0.25, 0.5, 0.25);
const basis = mat2x2(1.0, 2.0, 3.0, 4.0);
const dirs = vec3(1, 2, 3);

@compute @workgroup_size(1)
fn main(@builtin(local_invocation_index) i: u32) {
  out[0] = weights[i] + basis[i].y + f32(dirs[i]) + vec2(5.0, 6.0)[i] + f32(vec4(1, 2, 3, 4)[i]);
}
