// expect: error validation
// at: 9:36
// message: use 'break if' to leave from a continuing block
fn f() {
  var i = 0;
  loop {
    i++;
    continuing {
      if (i > 3) { loop { break; } break; }
    }
  }
}
