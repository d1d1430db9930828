// expect: ok
// Function and private pointers: whole variables, parameters passed on,
// lets, and parts of variables (copied through a temporary).
var<private> state: array<f32, 4>;
fn add_one(p: ptr<function, f32>) { *p += 1.0; }
fn twice(p: ptr<function, f32>) { add_one(p); add_one(p); }
fn reset(p: ptr<private, array<f32, 4>>) { (*p)[0] = 0.0; p[1] = 1.0; }
fn bump(p: ptr<private, f32>) { *p = *p + 2.0; }

@group(0) @binding(0) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(1)
fn main() {
  var x = 1.0;
  var pair = vec2f(0.0);
  var arr = array<f32, 3>(1.0, 2.0, 3.0);
  twice(&x);
  let px = &x;
  add_one(px);
  add_one(&arr[1]);
  reset(&state);
  bump(&state[2]);
  out[0] = x + pair.y + arr[1] + state[1] + state[2];
}
