/*
 * Computes in single precision the small functions whose results serve as shader references:
 * octahedral normals, matrix packing and inversion, fast trigonometry, colour conversion, hue
 * mixing, and depth and viewport mapping. The functions depend on their arguments alone and keep
 * no state. Larger conversions chain smaller ones: HWB goes through HSV, then hue_sector, then the
 * sRGB decoding. Hues are in turns, except in hsv_to_rgb and rgb_to_hsv, which use radians.
 * Matrices are stored as columns. The order of the arithmetic is part of the result, as an
 * algebraically equal rewrite can round differently.
 */
#include "kelvo/render/shader_reference/functions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace kelvo::render::shader_reference {
namespace {

constexpr float kPi = 3.141592653589793f;
constexpr float kPi2 = 6.283185307179586f;
constexpr float kHalfPi = 1.57079632679f;
constexpr float kFracPi3 = 1.0471975512f;
// Below this saturation or chroma a colour counts as grey and its hue as meaningless.
constexpr float kHueGuard = 0.0001f;

// Rounds down rather than towards zero, so negative hues wrap forward: -0.3 gives 0.7. A tiny
// negative x can round up to exactly 1.
float fract(float x) { return x - std::floor(x); }
// This form returns exactly b at t = 1 for finite values, which a + (b - a) * t does not
// guarantee.
float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 scale(Vec3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
// The vector must not be zero, or the reciprocal length is infinite.
Vec3 normalize(Vec3 v) { return scale(v, 1.0f / std::sqrt(dot(v, v))); }
// Returns 0 for either zero, unlike copysign_bits, which reads the sign bit and so treats -0.0 as
// negative.
float sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }
float copysign_bits(float a, float b) {
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & 0x7FFFFFFFu) |
                              (std::bit_cast<std::uint32_t>(b) & 0x80000000u));
}

// The six sectors of a hue in turns, as HSL and HSV share them.
Vec3 hue_sector(float hue_prime, float chroma, float x) {
  // Each test includes its lower edge and excludes its upper one, so a whole number belongs to the
  // sector it starts.
  if (0.0f <= hue_prime && hue_prime < 1.0f) return {chroma, x, 0.0f};
  if (1.0f <= hue_prime && hue_prime < 2.0f) return {x, chroma, 0.0f};
  if (2.0f <= hue_prime && hue_prime < 3.0f) return {0.0f, chroma, x};
  if (3.0f <= hue_prime && hue_prime < 4.0f) return {0.0f, x, chroma};
  if (4.0f <= hue_prime && hue_prime < 5.0f) return {x, 0.0f, chroma};
  if (5.0f <= hue_prime && hue_prime < 6.0f) return {chroma, 0.0f, x};
  // Reached for a scaled hue outside 0 to 6, with 6 itself included. The callers then add their
  // offset to three zeros and end up with a grey.
  return {};
}

// A grey (chroma or saturation below the guard) takes the other hue.
Vec2 guard_hue(float h, float sat_a, float g, float sat_b) {
  // Tested first, so two greys both take the second hue. Returning the same hue twice makes the
  // difference zero, and the short mixes then hold that hue for any t.
  if (sat_a < kHueGuard) return {g, g};
  if (sat_b < kHueGuard) return {h, h};
  return {h, g};
}

}  // namespace

// Components from -1 to 1 span the box around the centre; c.w is not used.
Vec3 decompress_vertex_position(Vec4 c, Vec3 center, Vec3 half) {
  return {center.x + half.x * c.x, center.y + half.y * c.y, center.z + half.z * c.z};
}

// The first two components of m are the offset and the last two the scale.
Vec2 decompress_vertex_uv(Vec2 c, Vec4 m) { return {m.x + m.z * c.x, m.y + m.w * c.y}; }

// Expects components from -1 to 1. Points with |x| + |y| > 1 stand for the lower half, where z
// comes out negative and x and y must be folded back: (0.9, 0.5) has z = -0.4 and becomes (0.5,
// 0.1, -0.4) before normalising.
Vec3 octahedral_decode_signed(Vec2 v) {
  Vec3 n{v.x, v.y, 1.0f - std::fabs(v.x) - std::fabs(v.y)};
  // Zero for the upper half, so the two steps below leave x and y as they are there.
  const float t = std::clamp(-n.z, 0.0f, 1.0f);
  // Zero counts as positive here and in the wrap of octahedral_encode; the two must agree for
  // points on an axis to survive the round trip.
  n.x += n.x >= 0.0f ? -t : t;
  n.y += n.y >= 0.0f ? -t : t;
  return normalize(n);
}

// The second component carries two things: its sign is the tangent's handedness and its magnitude
// holds y squeezed into 0 to 1. So 0.75 and -0.75 both give y = 0.5, with signs 1 and -1.
Vec4 octahedral_decode_tangent(Vec2 v) {
  const float sign = v.y >= 0.0f ? 1.0f : -1.0f;
  const float y = std::fabs(v.y) * 2.0f - 1.0f;
  const Vec3 n = octahedral_decode_signed({v.x, y});
  return {n.x, n.y, n.z, sign};
}

// Projects onto the octahedron by dividing by the sum of absolute values, so v need not have unit
// length but must not be zero. The lower half is folded over the diagonals into the corners of the
// square.
Vec2 octahedral_encode(Vec3 v) {
  const float l1 = std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z);
  const Vec3 q{v.x / l1, v.y / l1, v.z / l1};
  const Vec2 wrap{(1.0f - std::fabs(q.y)) * (q.x >= 0.0f ? 1.0f : -1.0f),
                  (1.0f - std::fabs(q.x)) * (q.y >= 0.0f ? 1.0f : -1.0f)};
  const Vec2 xy = q.z >= 0.0f ? Vec2{q.x, q.y} : wrap;
  // Shifts from -1..1 to 0..1; octahedral_decode applies the opposite shift before it unfolds.
  return {xy.x * 0.5f + 0.5f, xy.y * 0.5f + 0.5f};
}

Vec3 octahedral_decode(Vec2 v) { return octahedral_decode_signed({v.x * 2.0f - 1.0f, v.y * 2.0f - 1.0f}); }

// Appends the row (0, 0, 1), so points given as (x, y, 1) keep their translation in a plain matrix
// product.
Mat3 affine2_to_square(const Mat3x2& a) {
  return Mat3{{{a.c[0].x, a.c[0].y, 0.0f}, {a.c[1].x, a.c[1].y, 0.0f}, {a.c[2].x, a.c[2].y, 1.0f}}};
}

// The three columns become the first three rows.
Mat4 affine3_to_square(const Mat3x4& a) {
  const Vec4& r0 = a.c[0];
  const Vec4& r1 = a.c[1];
  const Vec4& r2 = a.c[2];
  // Transposes: each output column takes one component from the three inputs, and their w
  // components form the translation.
  return Mat4{{{r0.x, r1.x, r2.x, 0.0f}, {r0.y, r1.y, r2.y, 0.0f}, {r0.z, r1.z, r2.z, 0.0f}, {r0.w, r1.w, r2.w, 1.0f}}};
}

Mat3 mat2x4_f32_to_mat3x3_unpack(const Mat2x4& a, float b) {
  // Reads the eight floats in sequence and cuts them into threes, with b as the ninth entry.
  return Mat3{{{a.c[0].x, a.c[0].y, a.c[0].z}, {a.c[0].w, a.c[1].x, a.c[1].y}, {a.c[1].z, a.c[1].w, b}}};
}

Mat3 affine3_to_mat3x3(const Mat4x3& a) { return Mat3{{a.c[0], a.c[1], a.c[2]}}; }

Mat3 inverse_mat3x3(const Mat3& m) {
  // Each cross product is perpendicular to two of the columns, so divided by the determinant these
  // three are the rows of the inverse.
  const Vec3 t0 = cross(m.c[1], m.c[2]);
  const Vec3 t1 = cross(m.c[2], m.c[0]);
  const Vec3 t2 = cross(m.c[0], m.c[1]);
  // Reuses t2, as the determinant is c2 . (c0 x c1). The matrix must not be singular, or this
  // divides by zero.
  const float inv_det = 1.0f / dot(m.c[2], t2);
  const Vec3 r0 = scale(t0, inv_det), r1 = scale(t1, inv_det), r2 = scale(t2, inv_det);
  // transpose(mat3x3(r0, r1, r2))
  return Mat3{{{r0.x, r1.x, r2.x}, {r0.y, r1.y, r2.y}, {r0.z, r1.z, r2.z}}};
}

// If y = M x + t, then x = inverse(M) y - inverse(M) t; the second term is the new translation.
// The linear part may hold scale and shear, not just rotation.
Mat4x3 inverse_affine3(const Mat4x3& affine) {
  const Mat3 inv = inverse_mat3x3(affine3_to_mat3x3(affine));
  const Vec3 t = affine.c[3];
  // inv * t, column by column, then negated.
  const Vec3 p{inv.c[0].x * t.x + inv.c[1].x * t.y + inv.c[2].x * t.z,
               inv.c[0].y * t.x + inv.c[1].y * t.y + inv.c[2].y * t.z,
               inv.c[0].z * t.x + inv.c[1].z * t.y + inv.c[2].z * t.z};
  return Mat4x3{{inv.c[0], inv.c[1], inv.c[2], {-p.x, -p.y, -p.z}}};
}

Mat3 mat4x4_to_mat3x3(const Mat4& m) {
  return Mat3{{{m.c[0].x, m.c[0].y, m.c[0].z}, {m.c[1].x, m.c[1].y, m.c[1].z}, {m.c[2].x, m.c[2].y, m.c[2].z}}};
}

bool sphere_intersects_plane_half_space(Vec4 p, Vec4 c, float radius) {
  // Strictly greater, so a sphere that just touches the plane from outside does not count. For the
  // radius to be a true distance, the normal in p.xyz must have unit length and c.w must be 1.
  return p.x * c.x + p.y * c.y + p.z * c.z + p.w * c.w + radius > 0.0f;
}

Vec3 powsafe(Vec3 color, float power) {
  // pow yields NaN for a negative base with a fractional exponent, so the magnitude is raised and
  // the sign put back: -8 to the power 1/3 gives -2.
  const auto one = [power](float c) { return std::pow(std::fabs(c), power) * sign(c); };
  return {one(color.x), one(color.y), one(color.z)};
}

Vec3 project_onto(Vec3 lhs, Vec3 rhs) {
  // rhs must not be the zero vector, though it need not have unit length.
  const float other_len_sq_rcp = 1.0f / dot(rhs, rhs);
  return scale(scale(rhs, dot(lhs, rhs)), other_len_sq_rcp);
}

// Builds two vectors perpendicular to a unit z without a branch or a square root. For z = (0, 0,
// -1) the sign is -1, a is 0.5, and the basis is (1, 0, 0), (0, -1, 0), z.
Mat3 orthonormalize(Vec3 z) {
  // Taking the sign from the bit, never as 0, keeps sign + z.z at a magnitude of 1 or more, so the
  // next division is well defined even at z.z = 0.
  const float sign = copysign_bits(1.0f, z.z);
  const float a = -1.0f / (sign + z.z);
  const float b = z.x * z.y * a;
  const Vec3 x_basis{1.0f + sign * z.x * z.x * a, sign * b, -sign * z.x};
  const Vec3 y_basis{b, sign + z.y * z.y * a, -z.y};
  return Mat3{{x_basis, y_basis, z}};
}

// Gives q * dir * conjugate(q) through two cross products. This holds for a unit quaternion with
// its real part in w; another length would distort the result.
Vec3 quat_rotate(Vec4 q, Vec3 dir) {
  const Vec3 qv{q.x, q.y, q.z};
  const Vec3 t = scale(cross(qv, dir), 2.0f);
  const Vec3 c = cross(qv, t);
  return {dir.x + q.w * t.x + c.x, dir.y + q.w * t.y + c.y, dir.z + q.w * t.z + c.z};
}

// r is the distance of the start from the sphere's centre and mu the cosine between the ray and
// the outward direction. The discriminant is the squared radius minus the squared distance of the
// line from the centre.
Vec2 ray_sphere_intersect(float r, float mu, float radius) {
  const float discriminant = r * r * (mu * mu - 1.0f) + radius * radius;
  // A miss returns two negative distances, as does a sphere wholly behind the start, so a negative
  // second value means nothing lies ahead.
  if (discriminant < 0.0f) return {-1.0f, -1.0f};
  const float q = -r * mu;
  const float root = std::sqrt(discriminant);
  // The nearer distance comes first; from inside the sphere it is negative and the second is the
  // exit.
  return {q - root, q + root};
}

// Approximates for |x| and mirrors with acos(-x) = pi - acos(x). Inputs must lie within -1 to 1,
// or the square root is NaN.
float fast_acos(float in_x) {
  const float x = std::fabs(in_x);
  float res = -0.156583f * x + kHalfPi;
  res *= std::sqrt(1.0f - x);
  return in_x >= 0.0f ? res : kPi - res;
}

// Has the shape of fast_acos with a cubic in place of the linear term. At 0 it returns 1.5707288,
// slightly off half pi, so the two do not agree bit for bit.
float fast_acos_4(float x) {
  const float x1 = std::fabs(x);
  const float x2 = x1 * x1;
  const float x3 = x2 * x1;
  float s = -0.0187293f * x3 + 0.0742610f * x2;
  s = s - 0.2121144f * x1 + 1.5707288f;
  s = s * std::sqrt(1.0f - x1);
  return x >= 0.0f ? s : kPi - s;
}

// Divides the smaller magnitude by the larger, so the polynomial sees a ratio from 0 to 1, and
// then unfolds the angle. The arguments must not both be zero, as that ratio would be 0 / 0.
float fast_atan2(float y, float x) {
  float t0 = std::max(std::fabs(x), std::fabs(y));
  const float t1 = std::min(std::fabs(x), std::fabs(y));
  float t3 = t1 / t0;
  const float t4 = t3 * t3;
  // t0 held the larger magnitude until here; the ratio has been taken, so it is reused for the
  // polynomial.
  t0 = 0.0872929f;
  t0 = t0 * t4 - 0.301895f;
  t0 = t0 * t4 + 1.0f;
  t3 = t0 * t3;
  // The unfolding order matters: first the swap of x and y, then the left half plane, then the
  // sign of y. For y = 1, x = -1 the polynomial gives 0.7854 and the second step makes it 2.3562.
  if (std::fabs(y) > std::fabs(x)) t3 = kHalfPi - t3;
  if (x < 0.0f) t3 = kPi - t3;
  // With y = 0 the result is negated, so the negative x axis gives -pi.
  return y > 0.0f ? t3 : -t3;
}

// Decodes an sRGB channel to linear. Zero and negative values pass unchanged, which keeps pow away
// from a negative base.
float gamma(float value) {
  if (value <= 0.0f) return value;
  if (value <= 0.04045f) return value / 12.92f;
  return std::pow((value + 0.055f) / 1.055f, 2.4f);
}

float inverse_gamma(float value) {
  if (value <= 0.0f) return value;
  if (value <= 0.0031308f) return value * 12.92f;
  return 1.055f * std::pow(value, 1.0f / 2.4f) - 0.055f;
}

Vec3 srgb_to_linear_rgb(Vec3 c) { return {gamma(c.x), gamma(c.y), gamma(c.z)}; }
Vec3 linear_rgb_to_srgb(Vec3 c) { return {inverse_gamma(c.x), inverse_gamma(c.y), inverse_gamma(c.z)}; }

Vec3 oklab_to_linear_rgb(Vec3 c) {
  const float l_ = c.x + 0.3963377774f * c.y + 0.2158037573f * c.z;
  const float m_ = c.x - 0.1055613458f * c.y - 0.0638541728f * c.z;
  const float s_ = c.x - 0.0894841775f * c.y - 1.2914855480f * c.z;
  // Cubing keeps the sign, so colours outside the displayable range pass through and give channels
  // below 0 or above 1.
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

Vec3 linear_rgb_to_oklab(Vec3 c) {
  const float l = 0.4122214708f * c.x + 0.5363325363f * c.y + 0.0514459929f * c.z;
  const float m = 0.2119034982f * c.x + 0.6806995451f * c.y + 0.1073969566f * c.z;
  const float s = 0.0883024619f * c.x + 0.2817188376f * c.y + 0.6299787005f * c.z;
  const float third = 1.0f / 3.0f;
  // pow needs non-negative bases here. The weights above are all positive, so channels of 0 or
  // more guarantee that.
  const float l_ = std::pow(l, third), m_ = std::pow(m, third), s_ = std::pow(s, third);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

Vec3 hsl_to_linear_rgb(Vec3 hsl) {
  // Chroma peaks at lightness 0.5 and vanishes at 0 and 1. For (0.5, 1, 0.25) it is 0.5, the
  // scaled hue is 3, x is 0.5 and m is 0, which gives (0, 0.5, 0.5) before decoding.
  const float chroma = (1.0f - std::fabs(2.0f * hsl.z - 1.0f)) * hsl.y;
  const float hue_prime = hsl.x * 6.0f;
  // A triangle wave over the scaled hue: 0 at even numbers, full chroma at odd ones.
  const float x = chroma * (1.0f - std::fabs(std::fmod(hue_prime, 2.0f) - 1.0f));
  const float m = hsl.z - chroma / 2.0f;
  const Vec3 rgb = hue_sector(hue_prime, chroma, x);
  // The hue model works on gamma-encoded channels, so decoding has to come after the offset is
  // added.
  return srgb_to_linear_rgb({rgb.x + m, rgb.y + m, rgb.z + m});
}

Vec3 hsv_to_linear_rgb(Vec3 hsv) {
  const float chroma = hsv.z * hsv.y;
  const float hue_prime = hsv.x * 6.0f;
  const float x = chroma * (1.0f - std::fabs(std::fmod(hue_prime, 2.0f) - 1.0f));
  // The offset is the smallest channel; adding it brings the largest channel up to the value.
  const float m = hsv.z - chroma;
  const Vec3 rgb = hue_sector(hue_prime, chroma, x);
  return srgb_to_linear_rgb({rgb.x + m, rgb.y + m, rgb.z + m});
}

Vec3 hwb_to_hsv(Vec3 hwb) {
  const float value = 1.0f - hwb.z;
  // Black has no defined saturation, so 0 stands in for the division by zero. For (0.6, 0.25,
  // 0.25) the value is 0.75 and the saturation 2/3.
  const float saturation = value != 0.0f ? 1.0f - hwb.y / value : 0.0f;
  return {hwb.x, saturation, value};
}

Vec3 hwb_to_linear_rgb(Vec3 hwb) { return hsv_to_linear_rgb(hwb_to_hsv(hwb)); }

Vec3 oklch_to_linear_rgb(Vec3 c) {
  // Turns to radians for the step from polar chroma and hue to the a and b axes.
  const float h = kPi2 * c.z;
  return oklab_to_linear_rgb({c.x, c.y * std::cos(h), c.y * std::sin(h)});
}

// A difference beyond half a turn is replaced by its complement: 0.9 to 0.1 is -0.8, so the hue
// moves by +0.2. Exactly half a turn is taken directly. Expects both hues within one turn.
float lerp_hue_short(float h, float g, float t) {
  const float d = g - h;
  float out = h;
  if (std::fabs(d) > 0.5f)
    out += (d > 0.0f ? d - 1.0f : d + 1.0f) * t;
  else
    out += d * t;
  return fract(out);
}

// Takes the complement when the direct way is the short one: 0.3 to 0.5 becomes -0.8 and reaches
// 0.9 at t = 0.5. Equal hues, as guard_hue returns for a grey, sweep a full turn backwards.
float lerp_hue_long(float h, float g, float t) {
  const float d = g - h;
  float out = h;
  if (std::fabs(d) < 0.5f)
    out += (d >= 0.0f ? d - 1.0f : d + 1.0f) * t;
  else
    out += d * t;
  return fract(out);
}

// Hue is in z and chroma in y here, whereas the HSL and HSV mixes keep hue in x and saturation in
// y; the arguments of guard_hue follow that.
Vec3 mix_oklch(Vec3 a, Vec3 b, float t) {
  const Vec2 hg = guard_hue(a.z, a.y, b.z, b.y);
  return {mix(a.x, b.x, t), mix(a.y, b.y, t), lerp_hue_short(hg.x, hg.y, t)};
}

Vec3 mix_oklch_long(Vec3 a, Vec3 b, float t) {
  const Vec2 hg = guard_hue(a.z, a.y, b.z, b.y);
  return {mix(a.x, b.x, t), mix(a.y, b.y, t), lerp_hue_long(hg.x, hg.y, t)};
}

Vec3 mix_hsv_long(Vec3 a, Vec3 b, float t) {
  const Vec2 hg = guard_hue(a.x, a.y, b.x, b.y);
  return {lerp_hue_long(hg.x, hg.y, t), mix(a.y, b.y, t), mix(a.z, b.z, t)};
}

Vec3 mix_hsv(Vec3 a, Vec3 b, float t) {
  const Vec2 hg = guard_hue(a.x, a.y, b.x, b.y);
  return {lerp_hue_short(hg.x, hg.y, t), mix(a.y, b.y, t), mix(a.z, b.z, t)};
}

Vec3 mix_hsl(Vec3 a, Vec3 b, float t) {
  const Vec2 hg = guard_hue(a.x, a.y, b.x, b.y);
  // The inner expression is the signed shortest difference, from -0.5 up to but not including 0.5.
  // For 0.9 to 0.1 it is 0.2. Exactly half a turn goes backwards, unlike in lerp_hue_short when
  // the second hue is the larger.
  const float hue = fract(hg.x + (fract(hg.y - hg.x + 0.5f) - 0.5f) * t);
  return {hue, mix(a.y, b.y, t), mix(a.z, b.z, t)};
}

Vec3 mix_hsl_long(Vec3 a, Vec3 b, float t) {
  const Vec2 hg = guard_hue(a.x, a.y, b.x, b.y);
  const float d = fract(hg.y - hg.x + 0.5f) - 0.5f;
  // Replaces the short step with its complement in the other direction. A zero difference takes
  // the + 1 side, so equal hues sweep a full turn forwards, opposite to lerp_hue_long.
  const float hue = fract(hg.x + (d > 0.0f ? d - 1.0f : d + 1.0f) * t);
  return {hue, mix(a.y, b.y, t), mix(a.z, b.z, t)};
}

// Works unchanged because hue and saturation sit in the same components as in HSL.
Vec3 mix_okhsl(Vec3 a, Vec3 b, float t) { return mix_hsl(a, b, t); }
Vec3 mix_okhsl_long(Vec3 a, Vec3 b, float t) { return mix_hsl_long(a, b, t); }

// Takes the hue in radians and returns the channels without decoding them. The three offsets shift
// one trapezoid curve for red, green and blue: hue 0 gives k = 5, 3, 1 and reductions of 0, 1, 1,
// which is red at full saturation.
Vec3 hsv_to_rgb(Vec3 hsv) {
  const float n[3] = {5.0f, 3.0f, 1.0f};
  float out[3];
  const float h = hsv.x / kFracPi3;
  for (int i = 0; i < 3; ++i) {
    const float k = std::fmod(n[i] + h, 6.0f);
    out[i] = hsv.z - hsv.z * hsv.y * std::max(0.0f, std::min(k, std::min(4.0f - k, 1.0f)));
  }
  return {out[0], out[1], out[2]};
}

Vec3 rgb_to_hsv(Vec3 rgb) {
  const float x_max = std::max(rgb.x, std::max(rgb.y, rgb.z));
  const float x_min = std::min(rgb.x, std::min(rgb.y, rgb.z));
  const float c = x_max - x_min;
  Vec3 swizzle;
  // The first match wins on a tie, in the order red, green, blue. The third entry is the sector
  // where that channel peaks: 0, 2 or 4.
  if (x_max == rgb.x)
    swizzle = {rgb.y, rgb.z, 0.0f};
  else if (x_max == rgb.y)
    swizzle = {rgb.z, rgb.x, 2.0f};
  else
    swizzle = {rgb.x, rgb.y, 4.0f};
  // fract wraps the negative sectors next to red: (1, 0, 0.5) gives -0.5, which becomes 5.5 sixths
  // of a turn, about 5.76 radians.
  const float h = kFracPi3 * fract(((swizzle.x - swizzle.y) / c + swizzle.z) / 6.0f) * 6.0f;
  // Black has a maximum of 0, so its saturation is set rather than divided.
  const float s = x_max == 0.0f ? 0.0f : c / x_max;
  return {h, s, x_max};
}

Vec4 mat4_mul(const Mat4& m, Vec4 v) {
  // Sums one row across the four columns, from left to right; pick chooses the component and
  // thereby the row.
  const auto row = [&](auto pick) {
    return pick(m.c[0]) * v.x + pick(m.c[1]) * v.y + pick(m.c[2]) * v.z + pick(m.c[3]) * v.w;
  };
  return {row([](Vec4 c) { return c.x; }), row([](Vec4 c) { return c.y; }), row([](Vec4 c) { return c.z; }),
          row([](Vec4 c) { return c.w; })};
}

Vec3 position_to_ndc(const Mat4& clip_from, Vec3 pos) {
  const Vec4 clip = mat4_mul(clip_from, {pos.x, pos.y, pos.z, 1.0f});
  // The divide needs a clip w other than zero; a w below zero mirrors the point.
  return {clip.x / clip.w, clip.y / clip.w, clip.z / clip.w};
}

float depth_ndc_to_view_z_general(float ndc_depth, const Mat4& view_from_clip) {
  // x and y are set to 0, so the result fits projections whose depth does not depend on them.
  // Dividing by w lets one function serve perspective and orthographic matrices.
  const Vec4 view = mat4_mul(view_from_clip, {0.0f, 0.0f, ndc_depth, 1.0f});
  return view.z / view.w;
}

float view_z_to_depth_ndc_general(float view_z, const Mat4& clip_from_view) {
  const Vec4 ndc = mat4_mul(clip_from_view, {0.0f, 0.0f, view_z, 1.0f});
  return ndc.z / ndc.w;
}

// Reversed depth with no far plane: the near plane has depth 1, and depth 0 lies at infinity. View
// z is negative in front of the camera, hence the minus sign.
float perspective_depth_ndc_to_view_z(float ndc_depth, float near) { return -near / ndc_depth; }
float perspective_view_z_to_depth_ndc(float view_z, float near) { return -near / view_z; }
// Solves depth = m32 + view_z * m22 for view_z, so it undoes the function below as long as m22 is
// not zero.
float orthographic_depth_ndc_to_view_z(float ndc_depth, float m22, float m32) { return -(m32 - ndc_depth) / m22; }
float orthographic_view_z_to_depth_ndc(float view_z, float m22, float m32) { return m32 + view_z * m22; }

// The y axis flips, as NDC points up and uv down: (-1, 1) is the uv origin.
Vec2 ndc_to_uv(Vec2 ndc) { return {ndc.x * 0.5f + 0.5f, ndc.y * -0.5f + 0.5f}; }
Vec2 uv_to_ndc(Vec2 uv) { return {uv.x * 2.0f + -1.0f, uv.y * -2.0f + 1.0f}; }

Vec2 frag_coord_to_uv(Vec2 f, Vec4 viewport) { return {(f.x - viewport.x) / viewport.z, (f.y - viewport.y) / viewport.w}; }

// Depth passes through unchanged and f.w is ignored.
Vec3 frag_coord_to_ndc(Vec4 f, Vec4 viewport) {
  const Vec2 ndc = uv_to_ndc(frag_coord_to_uv({f.x, f.y}, viewport));
  return {ndc.x, ndc.y, f.z};
}

Vec2 ndc_to_frag_coord(Vec2 ndc, Vec4 viewport) {
  const Vec2 uv = ndc_to_uv(ndc);
  // The viewport's origin is not added, so the result is measured from the viewport's own corner.
  return {uv.x * viewport.z, uv.y * viewport.w};
}

}  // namespace kelvo::render::shader_reference
