// expect: error validation
// at: 5:11
// message: 'array()' without a type needs elements
fn f() {
  let a = array();
}
