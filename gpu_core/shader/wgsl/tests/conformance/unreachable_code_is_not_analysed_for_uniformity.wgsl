// expect: ok
// Statements after a return (or break, or continue) in their block never
// run, so a barrier there is no uniformity fault.
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32) {
  if (i > 0u) { return; }
  return;
  workgroupBarrier();
}
