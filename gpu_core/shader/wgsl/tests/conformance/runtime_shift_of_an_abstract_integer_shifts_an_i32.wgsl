// expect: ok
// `1 << n` with a run-time n is not a constant: the abstract 1 becomes i32
// there, and f32(...) converts the shifted integer afterwards.
// spirv: OpShiftLeftLogical %int
// spirv: OpConvertSToF %float
@group(0) @binding(0) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(1)
fn main(@builtin(local_invocation_index) k: u32) {
  let u = 1u;
  out[0] = f32(1 << (k - u));
  out[1] = f32(1 << 4u);  // constant: folded
}
