// expect: error validation
// at: 9:18
// message: skips the declaration of 'x'
// The continue would reach the continuing block, which reads x, without
// passing x's declaration.
fn f() {
  var i = 0;
  loop {
    if (i > 3) { continue; }
    let x = i + 1;
    continuing {
      i = x;
      break if i > 10;
    }
  }
}
