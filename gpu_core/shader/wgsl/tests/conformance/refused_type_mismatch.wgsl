// expect: error validation
// A float literal does not convert to u32.
fn f() {
  let x: u32 = 1.5;
}
