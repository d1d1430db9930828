// expect: ok
// The body always leaves, so the continuing block (which reads x) is never
// reached; the writer keeps only its back edge.
@group(0) @binding(0) var<storage, read_write> out: array<i32, 2>;

@compute @workgroup_size(1)
fn main() {
  var i = 0;
  loop {
    out[0] = i;
    break;
    let x = i + 1;
    continuing {
      i = x;
      out[1] = x;
    }
  }
  loop {
    if (i > 2) { break; } else { return; }
    let y = i * 2;
    continuing {
      i = y;
      break if i > 100;
    }
  }
}
