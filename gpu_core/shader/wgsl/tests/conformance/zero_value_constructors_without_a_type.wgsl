// expect: ok
// vec4() and mat2x2() without template arguments are zero values
// (abstract, concretised where used); array(...) infers its element type.
@group(0) @binding(0) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(1)
fn main() {
  let zi = vec3();         // vec3<i32> zeros once concrete
  let zf: vec4f = vec4();  // converts to the declared type
  let m: mat2x2f = mat2x2();
  let picks = array(1.0, 2.0, 3.0);
  out[0] = f32(zi.y) + zf.w + m[1].x + picks[2];
  const_assert vec2().x == 0;
}
