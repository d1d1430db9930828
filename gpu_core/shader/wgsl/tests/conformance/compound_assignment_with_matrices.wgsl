// expect: ok
// v *= m and m *= m with a square matrix of their size, m *= s, m += m, m -= m.
@group(0) @binding(0) var<storage, read_write> out: array<vec3f>;

@compute @workgroup_size(1)
fn main() {
  let m = mat3x3f(vec3f(1.0, 0.0, 0.0), vec3f(0.0, 2.0, 0.0), vec3f(0.0, 0.0, 3.0));
  var v = vec3f(1.0);
  v *= m;
  var n = m;
  n *= m;
  n += m;
  n -= m;
  n *= 2.0;
  n *= 2;
  var r = mat2x3f(vec3f(1.0), vec3f(2.0));
  r *= mat2x2f(1.0, 0.0, 0.0, 1.0);
  out[0] = v + n[1] + r[1];
}
