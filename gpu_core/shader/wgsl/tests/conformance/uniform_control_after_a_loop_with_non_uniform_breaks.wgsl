// expect: ok
// A non-uniform break ends only the loop (or switch): with no return in
// it, control after it is uniform again.
@group(0) @binding(0) var<storage, read_write> out: array<u32>;

@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32) {
  for (var k = 0u; k < 4u; k++) { if (k == i) { break; } }
  workgroupBarrier();
  var j = 0u;
  loop {
    if (j > i) { break; }
    continuing { j++; break if j > 60u; }
  }
  workgroupBarrier();
  while j < i { j += 2u; if (j == 7u) { break; } }
  switch i {
    case 0u: { if (j > 3u) { break; } out[0] = j; }
    default: {}
  }
  workgroupBarrier();
  out[i] = j;
}
