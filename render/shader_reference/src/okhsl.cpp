// OkHSL to Oklab in f32, in the shader's order of operations: the gamut cusp
// and the gamut intersection each take one Halley step, so the result sits on
// the sRGB gamut only to about 1e-3 at full saturation.
#include <algorithm>
#include <cmath>

#include "kelvo/render/shader_reference/functions.hpp"

namespace kelvo::render::shader_reference {
namespace {

// Turns hue, saturation and lightness into an Oklab colour by choosing a chroma for the given hue
// and lightness. okhsl_to_oklab first undoes the lightness toe, then get_cs supplies three anchor
// chromas, and saturation interpolates between them. Those anchors rest on the cusp, the point of
// greatest chroma for the hue, which must be known before the gamut boundary can be intersected.
// The functions share no mutable state, and the helpers expect (a, b) to be a unit hue direction.
constexpr float kPi2 = 6.283185307179586f;
constexpr float kFloatMax = 3.40282346e38f;

struct Lms {
  float l, m, s;
};

// k_3 is chosen so that 0 maps to 0 and 1 to 1; in between, 0.5 gives 0.353 / 0.62056, about
// 0.5688.
float toe_inv(float x) {
  const float k_1 = 0.206f;
  const float k_2 = 0.03f;
  const float k_3 = (1.0f + k_1) / (1.0f + k_2);
  return (x * x + k_1 * x) / (k_3 * (x + k_2));
}

// Slopes of the gamut triangle's two sides, from black and from white, so its chroma at lightness
// L is min(L * x, (1 - L) * y).
Vec2 to_st(Vec2 cusp) { return {cusp.y / cusp.x, cusp.y / (1.0f - cusp.x)}; }

Vec2 get_st_mid(float a_, float b_) {
  const float s = 0.11516993f +
                  1.0f / (7.44778970f + 4.15901240f * b_ +
                          a_ * (-2.19557347f + 1.75198401f * b_ +
                                a_ * (-2.13704948f - 10.02301043f * b_ +
                                      a_ * (-4.24894561f + 5.38770819f * b_ + 4.69891013f * a_))));
  const float t = 0.11239642f +
                  1.0f / (1.61320320f - 0.68124379f * b_ +
                          a_ * (0.40370612f + 0.90148123f * b_ +
                                a_ * (-0.27087943f + 0.61223990f * b_ +
                                      a_ * (0.00299215f - 0.45399568f * b_ - 0.14661872f * a_))));
  return {s, t};
}

// Change of the cube-root LMS values per unit of chroma along the hue; lightness adds equally to
// all three.
Lms hue_lms(float a, float b) {
  return {0.3963377774f * a + 0.2158037573f * b, -0.1055613458f * a - 0.0638541728f * b,
          -0.0894841775f * a - 1.2914855480f * b};
}

float compute_max_saturation(float a, float b) {
  float k0, k1, k2, k3, k4, wl, wm, ws;
  // Picks the channel that falls to 0 first as saturation grows: (-1, 0) gives red, (1, 0) green
  // and (0, 1) blue.
  if (-1.88170328f * a - 0.80936493f * b > 1.0f) {  // red
    k0 = 1.19086277f, k1 = 1.76576728f, k2 = 0.59662641f, k3 = 0.75515197f, k4 = 0.56771245f;
    wl = 4.0767416621f, wm = -3.3077115913f, ws = 0.2309699292f;
  } else if (1.81444104f * a - 1.19445276f * b > 1.0f) {  // green
    k0 = 0.73956515f, k1 = -0.45954404f, k2 = 0.08285427f, k3 = 0.12541070f, k4 = 0.14503204f;
    wl = -1.2684380046f, wm = 2.6097574011f, ws = -0.3413193965f;
  } else {  // blue
    k0 = 1.35733652f, k1 = -0.00915799f, k2 = -1.15130210f, k3 = -0.50559606f, k4 = 0.00692167f;
    wl = -0.0041960863f, wm = -0.7034186147f, ws = 1.7076147010f;
  }
  float sat = k0 + k1 * a + k2 * b + k3 * a * a + k4 * a * b;
  const Lms k = hue_lms(a, b);
  // Lightness is fixed at 1 because scaling it scales every channel alike and does not move the
  // zero.
  const float l_ = 1.0f + sat * k.l, m_ = 1.0f + sat * k.m, s_ = 1.0f + sat * k.s;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  const float l_ds = 3.0f * k.l * l_ * l_, m_ds = 3.0f * k.m * m_ * m_, s_ds = 3.0f * k.s * s_ * s_;
  const float l_ds2 = 6.0f * k.l * k.l * l_, m_ds2 = 6.0f * k.m * k.m * m_, s_ds2 = 6.0f * k.s * k.s * s_;
  const float f = wl * l + wm * m + ws * s;
  const float f1 = wl * l_ds + wm * m_ds + ws * s_ds;
  const float f2 = wl * l_ds2 + wm * m_ds2 + ws * s_ds2;
  sat = sat - f * f1 / (f1 * f1 - 0.5f * f * f2);
  return sat;
}

Vec2 find_cusp(float a, float b) {
  const float s_cusp = compute_max_saturation(a, b);
  const Vec3 rgb = oklab_to_linear_rgb({1.0f, s_cusp * a, s_cusp * b});
  // Linear RGB grows with the cube of lightness, so a largest channel of 8 gives a cusp lightness
  // of 0.5.
  const float l_cusp = std::pow(1.0f / std::max(std::max(rgb.x, rgb.y), rgb.z), 1.0f / 3.0f);
  return {l_cusp, l_cusp * s_cusp};
}

// One Halley step towards where channel (wl, wm, ws) reaches 1; kFloatMax
// when the step points backwards.
float halley_to_one(float wl, float wm, float ws, Lms v, Lms dt, Lms dt2) {
  const float f = wl * v.l + wm * v.m + ws * v.s - 1.0f;
  const float f1 = wl * dt.l + wm * dt.m + ws * dt.s;
  const float f2 = wl * dt2.l + wm * dt2.m + ws * dt2.s;
  const float u = f1 / (f1 * f1 - 0.5f * f * f2);
  const float t = -f * u;
  // The huge value drops this channel out of the caller's minimum.
  return u >= 0.0f ? t : kFloatMax;
}

// Returns t where the line from (l0, 0) to (l1, c1) in lightness and chroma meets the boundary.
// With l1 == l0 and c1 == 1, as get_cs calls it, t is the chroma itself.
float find_gamut_intersection(float a, float b, float l1, float c1, float l0, Vec2 cusp) {
  // Below the cusp the edge is straight: cusp (0.6, 0.25) and l0 = 0.3 give 0.125 with no
  // refinement.
  if ((l1 - l0) * cusp.y - (cusp.x - l0) * c1 <= 0.0f) return cusp.y * l0 / (c1 * cusp.x + cusp.y * (l0 - l1));
  float t = cusp.y * (l0 - 1.0f) / (c1 * (cusp.x - 1.0f) + cusp.y * (l0 - l1));
  const float d_l = l1 - l0, d_c = c1;
  const Lms k = hue_lms(a, b);
  const Lms d{d_l + d_c * k.l, d_l + d_c * k.m, d_l + d_c * k.s};
  const float big_l = l0 * (1.0f - t) + t * l1;
  const float big_c = t * c1;
  const float l_ = big_l + big_c * k.l, m_ = big_l + big_c * k.m, s_ = big_l + big_c * k.s;
  const Lms v{l_ * l_ * l_, m_ * m_ * m_, s_ * s_ * s_};
  const Lms dt{3.0f * d.l * l_ * l_, 3.0f * d.m * m_ * m_, 3.0f * d.s * s_ * s_};
  const Lms dt2{6.0f * d.l * d.l * l_, 6.0f * d.m * d.m * m_, 6.0f * d.s * d.s * s_};
  // These rows repeat the channel weights in compute_max_saturation and must stay equal to them.
  const float t_r = halley_to_one(4.0767416621f, -3.3077115913f, 0.2309699292f, v, dt, dt2);
  const float t_g = halley_to_one(-1.2684380046f, 2.6097574011f, -0.3413193965f, v, dt, dt2);
  const float t_b = halley_to_one(-0.0041960863f, -0.7034186147f, 1.7076147010f, v, dt, dt2);
  // The smallest step belongs to the channel that reaches 1 first.
  t += std::min(t_r, std::min(t_g, t_b));
  return t;
}

Vec3 get_cs(float big_l, float a_, float b_) {
  const Vec2 cusp = find_cusp(a_, b_);
  const float c_max = find_gamut_intersection(a_, b_, big_l, 1.0f, big_l, cusp);
  const Vec2 st_max = to_st(cusp);
  // Ratio of the real boundary to the triangle, about 1 below the cusp; it lets c_mid follow the
  // curved upper edge.
  const float k = c_max / std::min(big_l * st_max.x, (1.0f - big_l) * st_max.y);
  const Vec2 st_mid = get_st_mid(a_, b_);
  const float c_a = big_l * st_mid.x;
  const float c_b = (1.0f - big_l) * st_mid.y;
  // A soft minimum of c_a and c_b, free of the kink a plain min would have at their crossing.
  const float c_mid =
      0.9f * k * std::sqrt(std::sqrt(1.0f / (1.0f / (c_a * c_a * c_a * c_a) + 1.0f / (c_b * c_b * c_b * c_b))));
  const float c_a0 = big_l * 0.4f;
  const float c_b0 = (1.0f - big_l) * 0.8f;
  const float c_0 = std::sqrt(1.0f / (1.0f / (c_a0 * c_a0) + 1.0f / (c_b0 * c_b0)));
  return {c_0, c_mid, c_max};
}

}  // namespace

Vec3 okhsl_to_oklab(Vec3 hsl) {
  const float h = hsl.x, s = hsl.y, l = hsl.z;
  // Both ends return early because get_cs would divide by zero there.
  if (l >= 1.0f) return {1.0f, 0.0f, 0.0f};
  if (l <= 0.0f) return {0.0f, 0.0f, 0.0f};
  const float a_ = std::cos(kPi2 * h);
  const float b_ = std::sin(kPi2 * h);
  const float big_l = toe_inv(l);
  const Vec3 cs = get_cs(big_l, a_, b_);
  const float c_0 = cs.x, c_mid = cs.y, c_max = cs.z;
  const float mid = 0.8f, mid_inv = 1.25f;
  float c;
  if (s < mid) {
    const float t = mid_inv * s;
    // Chroma starts at 0 with slope c_0 in s, and reaches c_mid at t = 1.
    const float k_1 = mid * c_0;
    const float k_2 = 1.0f - k_1 / c_mid;
    c = t * k_1 / (1.0f - k_2 * t);
  } else {
    const float t = (s - mid) / (1.0f - mid);
    const float k_0 = c_mid;
    // Matches the lower curve's slope at s = 0.8, so the join is smooth; t = 1 then lands on
    // c_max.
    const float k_1 = (1.0f - mid) * c_mid * c_mid * mid_inv * mid_inv / c_0;
    const float k_2 = 1.0f - k_1 / (c_max - c_mid);
    c = k_0 + t * k_1 / (1.0f - k_2 * t);
  }
  return {big_l, c * a_, c * b_};
}

Vec3 okhsl_to_linear_rgb(Vec3 hsl) { return oklab_to_linear_rgb(okhsl_to_oklab(hsl)); }

}  // namespace kelvo::render::shader_reference
