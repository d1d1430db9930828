// expect: error validation
// at: 8:3
// message: 'workgroupBarrier' must only be called from uniform control flow
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32) {
  var k = 0u;
  loop { if (k == i) { return; } k++; if (k > 8u) { break; } }
  workgroupBarrier();
}
