// expect: ok
// features: f16
// Built-ins folded in module and function constants, const_assert, override
// and private initialisers, matrices and frexp's structure included: no
// call is left for run time.
// spirv-not: OpExtInst %
// spirv-not: OpTranspose
enable f16;

const angle = radians(30.0);
const s = sin(angle);
const_assert abs(s - 0.5) < 1e-12;
const packed = pack4x8unorm(vec4f(1.0, 0.0, 0.5, 0.25));
const_assert packed == 0x408000FFu;
const_assert countOneBits(packed) == 10u && firstLeadingBit(packed) == 30u;
const m = transpose(mat2x3f(1.0, 2.0, 3.0, 4.0, 5.0, 6.0));
const fr = frexp(12.0f);
const_assert fr.exp == 4 && fr.fract == 0.75;
override scale: f32 = sqrt(16.0);
override bias = max(scale, 2.0) * 0.5;
var<private> p: vec2f = vec2f(ldexp(1.0, 3), exp2(2.0));
var<private> pm = m;
var<private> pf = fr;
var<private> ph: mat2x2<f16> = mat2x2<f16>(1.0h, f16(quantizeToF16(0.1f)), 3.0, 4.0);
@group(0) @binding(0) var<storage, read_write> out: array<vec4f, 5>;

@compute @workgroup_size(1)
fn main() {
  const local = determinant(mat2x2f(2.0, 1.0, 1.0, 3.0));
  out[0] = vec4f(s, local, f32(pf.exp), pf.fract);
  out[1] = vec4f(pm[0], pm[2]);
  out[2] = vec4f(p, scale, bias);
  out[3] = vec4f(unpack2x16float(pack2x16float(vec2f(0.1, 2.0))), f32(countOneBits(packed)), f32(ph[0][1]));
  out[4] = vec4f(normalize(vec3f(3.0, 0.0, 4.0)), smoothstep(0.0, 2.0, 0.5));
}
