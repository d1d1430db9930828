// expect: ok
// Elements of constant arrays, matrices and structures are constant
// expressions: in const_assert, in further consts, as array counts.
const a = 3;
const b = a * 2 + 1;
const v = vec3(a, b, 1);
const m = mat2x2f(1, 2, 3, 4);
const columns = mat2x2f(vec2f(5.0, 6.0), vec2f(7.0, 8.0));
const arr = array<i32, 3>(a, b, v.z);
const grid = array(array(1, 2), array(3, 4));
struct S { x: i32, y: f32, inner: array<u32, 2> }
const s = S(a, 2.0, array<u32, 2>(9u, 10u));
const zero = S();
const_assert b == 7;
const_assert arr[1] == 7;
const_assert s.x == 3 && s.inner[1] == 10u && zero.inner[0] == 0u;
const_assert m[1][0] == 3.0 && columns[1].y == 8.0;
const_assert grid[1][0] == 3;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(1)
fn main() {
  const local = arr[2] + s.x;
  var w: array<f32, arr[1]>;
  w[local] = m[1][0] + s.y;
  out[0] = w[4];
}
