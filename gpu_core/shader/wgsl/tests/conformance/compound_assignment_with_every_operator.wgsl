// expect: ok
// Each compound operator on the operand types its binary operator takes:
// arithmetic on scalars and vectors (a vector with a scalar too), bitwise
// operators on integers and bools, shifts of vectors by vectors.
@group(0) @binding(0) var<storage, read_write> out: array<u32, 8>;

@compute @workgroup_size(1)
fn main() {
  var i = 7;
  i += 2; i -= 1; i *= 3; i /= 2; i %= 5;
  i &= 6; i |= 1; i ^= 2; i <<= 2u; i >>= 1u;
  var u = vec3u(1u, 2u, 3u);
  u += 1u; u *= vec3u(2u); u <<= vec3u(1u, 2u, 3u); u >>= vec3u(1u); u %= 7u; u ^= vec3u(5u);
  var f = vec2f(1.5, 2.5);
  f += 1.0; f -= vec2f(0.5); f *= 2; f /= 4.0; f %= 3.0;
  var b = true;
  b &= i > 0; b |= false;
  var bv = vec2<bool>(true, false);
  bv &= vec2<bool>(true); bv |= vec2<bool>(false, true);
  out[0] = u32(i);
  out[1] = u.x + u.y + u.z;
  out[2] = u32(f.x + f.y);
  out[3] = select(0u, 1u, b && all(bv));
}
