// expect: error validation
// at: 6:18
// message: 'workgroupBarrier' must only be called from uniform control flow
diagnostic(off, derivative_uniformity);
@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) i: u32) {
  if (i == 0u) { workgroupBarrier(); }
}
