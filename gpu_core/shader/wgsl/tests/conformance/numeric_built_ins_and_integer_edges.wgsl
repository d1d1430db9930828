// expect: ok
// Math and bit built-ins, integer division by zero and the i32 minimum
// over -1 (defined in WGSL), shifts modulo the width, bitcasts, packing.
@group(0) @binding(0) var<storage, read_write> ints: array<i32>;
@group(0) @binding(1) var<storage, read_write> floats: array<vec4f>;

@compute @workgroup_size(1)
fn main() {
  let a = ints[0];
  let b = ints[1];
  ints[2] = a / b + a % b + (a << u32(b)) + (a >> 33u) + countOneBits(a) + reverseBits(b) + firstLeadingBit(a);
  ints[3] = extractBits(a, 3u, 4u) + insertBits(a, b, 2u, 5u) + countLeadingZeros(a) + countTrailingZeros(b);
  ints[4] = bitcast<i32>(bitcast<f32>(a)) + abs(b) + clamp(a, -4, 4) + dot(vec2i(a, b), vec2i(2, 3));
  let v = floats[0];
  var f = sin(v) + cos(v) + exp2(v) + inverseSqrt(abs(v) + 1.0) + fract(v) + mix(v, v * 2.0, 0.25) + smoothstep(vec4f(0.0), vec4f(1.0), v);
  f += vec4f(length(v), distance(v, vec4f(1.0)), determinant(mat2x2f(v.xy, v.zw)), atan2(v.x, v.y));
  f += vec4f(cross(v.xyz, v.yzx), 0.0) + vec4f(modf(v.x).fract, frexp(v.y).fract, ldexp(v.z, 2), quantizeToF16(v.w));
  f += unpack4x8unorm(pack4x8snorm(v)) + vec4f(unpack2x16float(pack2x16float(v.xy)), 0.0, 0.0);
  floats[1] = f + reflect(v, normalize(v + vec4f(1.0))) + faceForward(v, v, v) + fma(v, v, v) + step(v, vec4f(0.5));
}
