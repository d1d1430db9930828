// expect: ok
// After an operand `--` is a minus and a negation (`a--b` is a - (-b));
// @location and @blend_src take constant expressions, not only literals.
// spirv: Location 2
// spirv: Location 3
const_assert 3--1 == 4;
const C = 2u;
struct O { @location(C) c: vec4f, @location(C + 1) d: vec4f }

@fragment
fn fs(@location(C - 2) v: f32) -> O {
  let a = 3.0;
  let x = a--v;
  return O(vec4f(x), vec4f(a - -x));
}
