// expect: error validation
// at: 6:3
// message: no operator for 'mat2x3<f32>' and 'mat3x3<f32>'
fn f() {
  var r = mat2x3f(vec3f(1.0), vec3f(2.0));
  r *= mat3x3f();
}
