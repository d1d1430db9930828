// expect: error limit_exceeded
// at: 5:4
// message: invocations per workgroup
@compute @workgroup_size(32, 16)
fn main() {}
