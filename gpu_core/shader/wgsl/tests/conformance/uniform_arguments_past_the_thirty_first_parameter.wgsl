// expect: ok
// Uniformity follows every parameter of a helper, not only the first 31: the
// barrier is guarded by the 37th argument and the pointer written from the
// 39th, both uniform here, while the 6th is not.
@group(0) @binding(0) var<storage, read_write> out: u32;

fn wide(a0: u32, a1: u32, a2: u32, a3: u32, a4: u32, a5: u32, a6: u32, a7: u32, a8: u32, a9: u32, a10: u32, a11: u32, a12: u32, a13: u32, a14: u32, a15: u32, a16: u32, a17: u32, a18: u32, a19: u32, a20: u32, a21: u32, a22: u32, a23: u32, a24: u32, a25: u32, a26: u32, a27: u32, a28: u32, a29: u32, a30: u32, a31: u32, a32: u32, a33: u32, a34: u32, a35: u32, a36: u32, a37: u32, a38: u32, a39: u32, p: ptr<function, u32>) {
  if (a36 == 0u) { workgroupBarrier(); }
  *p = a38;
}

@compute @workgroup_size(8)
fn main(@builtin(local_invocation_index) i: u32, @builtin(workgroup_id) g: vec3u) {
  var x = i;
  wide(g.x, g.x, g.x, g.x, g.x, i, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, g.x, &x);
  if (x == 0u) { workgroupBarrier(); }
  out = x;
}
