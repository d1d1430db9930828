// expect: error validation
// features: subgroups
// at: 10:5
// message: 'workgroupBarrier' must only be called from uniform control flow
// A subgroup operation's result differs from one subgroup to the next, so
// control that depends on it is not uniform across the workgroup.
enable subgroups;
@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) i: u32) {
  if (subgroupAll(i < 64u)) {
    workgroupBarrier();
  }
}
