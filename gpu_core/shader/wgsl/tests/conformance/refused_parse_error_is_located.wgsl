// expect: error parse
// at: 5:14
// message: expected
fn f() {
  let x = 1 +;
}
