// expect: ok
// Skipping a declaration is fine when the continuing block does not read
// it, and a continue after the declaration skips nothing.
@group(0) @binding(0) var<storage, read_write> out: array<i32, 4>;

@compute @workgroup_size(1)
fn main() {
  var i = 0;
  loop {
    if (i == 1) { i = i + 2; continue; }
    let unused = i * 3;
    out[0] = unused;
    continuing {
      i = i + 1;
      break if i > 10;
    }
  }
  loop {
    let x = i + 1;
    if (x > 5) { continue; }
    out[1] = x;
    continuing {
      i = x;
      break if i > 20;
    }
  }
}
