// expect: ok
// if / else if / else, switch with several selectors and default among
// them, loop with continuing and break if, for, while, continue, break.
@group(0) @binding(0) var<storage, read_write> out: array<i32>;

@compute @workgroup_size(1)
fn main(@builtin(local_invocation_index) i: u32) {
  var total = 0;
  for (var k = 0; k < 10; k++) {
    if (k == 2) { continue; } else if (k == 8) { break; } else { total += k; }
  }
  var n = 0u;
  while n < i { n += 3u; }
  loop {
    n -= 1u;
    if (n == 5u) { continue; }
    continuing { break if n < 2u; }
  }
  switch i {
    case 0u, 1u: { total += 1; }
    case 2u, default: { total -= 1; }
    case 7u: { if (total > 3) { break; } total = 0; }
  }
  out[0] = total + i32(n);
}
