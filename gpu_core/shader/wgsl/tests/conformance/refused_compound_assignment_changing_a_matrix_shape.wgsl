// expect: error validation
// at: 6:3
// message: cannot combine 'mat2x3<f32>' with 'mat3x3<f32>'
fn f() {
  var r = mat2x3f(vec3f(1.0), vec3f(2.0));
  r *= mat3x3f();
}
