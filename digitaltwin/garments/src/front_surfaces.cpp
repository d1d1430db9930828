// Surfaces lying over the front of a top or coat: lapels, the turned-down
// collar leaf and the inner inset panel.

#include <cmath>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"
#include "surface_math.hpp"

namespace kelvo::garments::patterns {

using detail::clamp01;
using detail::frac;
using detail::PI;
using detail::signed_pow;
using detail::tent;
using detail::TWO_PI;

SurfaceSample lapel_sample(const LapelContext& ctx, float a, float b) {
  const UpperWords& words = ctx.torso->words;
  const float v = ctx.double_tailored ? 0.635f + 0.365f * b : 0.58f + 0.4f * b;
  const float notch = words.shawl ? 0.0f : tent((b - 0.85f) / 0.085f);
  float width = ctx.double_tailored ? 0.135f * std::sin(0.8f * PI * b) + 0.004f - 0.042f * notch
                                    : 0.105f * std::pow(b, 0.82f) + 0.012f - 0.035f * notch;
  if (words.broadlapel)
    width *= 1.28f;
  else if (words.slimlapel)
    width *= 0.64f;
  const float u0 = ctx.open ? ctx.start : frac(ctx.start + 0.018f * ctx.span);
  float u = frac(u0 + width * ctx.span * a);
  // An open lapel starting exactly at the seam stays on its own side.
  if (ctx.open && a == 0.0f && ctx.start == 1.0f) u = 1.0f;
  SurfaceSample s = torso_sample(*ctx.torso, u, v);
  const float peak = words.peak ? 0.036f * tent((b - 0.77f) / 0.12f) : 0.0f;
  // The roll peaks near a = 0.58 and grows with b; the constant 3 mm keeps even the front edge off
  // the cloth below.
  s.position.z += 0.02f * b * std::sin(0.86f * PI * a) + 0.003f;
  s.position.y += b * a * (0.018f - 0.026f * notch + peak);
  s.color = ctx.spec->color * (0.84f + 0.23f * a);
  return s;
}

// Takes b before a, the reverse of lapel_sample. b goes round the neck from near the front to the
// back, a from the neckline down to the leaf's edge. The sideways shift f fades to zero at the
// back, where the lower edge has risen to level 0.92.
fw::Vec3 collar_leaf_sample(const CollarLeafContext& ctx, float b, float a) {
  const float t = frac((0.02f + 0.48f * b) * ctx.side);
  const fw::Vec3 neck = neckline_point(*ctx.neckline, t);
  const fw::Vec3 upper = neck + fw::Vec3{0.0f, 0.011f + 0.007f * b, 0.0f};
  const float f = ctx.side * ctx.spread * (1.0f - b);
  const fw::Vec3 lower =
      torso_sample(*ctx.torso, frac(t + f), ctx.low_level + (0.92f - ctx.low_level) * std::pow(b, 0.55f)).position;
  fw::Vec3 w = upper * (1.0f - a) + lower * a;
  w.y += 0.004f + 0.009f * std::sin(PI * a);

  // Height search: nine halvings of [0, 0.8] for the torso row at w's height.
  const float up = frac(t + f * a);
  // The bisection relies on the torso's height rising with v. Nine steps leave an interval of 0.8
  // / 512, about 0.0016.
  float lo = 0.0f, hi = 0.8f;
  for (int i = 0; i < 9; ++i) {
    const float mid = (lo + hi) / 2.0f;
    if (torso_sample(*ctx.torso_probe, up, mid).position.y < w.y)
      lo = mid;
    else
      hi = mid;
  }
  const fw::Vec3 torso = torso_sample(*ctx.torso_probe, up, (lo + hi) / 2.0f).position;
  const float alpha = TWO_PI * up;
  const float sa = std::sin(alpha), ca = std::cos(alpha);
  // d is how far w must move outwards to clear the torso by 6 mm, and never pulls it in: a point 2
  // mm inside gives 8 mm. k keeps the neckline edge in place and reaches full strength at a = 0.4.
  const float d = std::max((torso.x - w.x) * sa + (torso.z - w.z) * ca + 0.006f, 0.0f);
  const float k = std::min(2.5f * a, 1.0f);
  return {w.x + k * d * sa, w.y, w.z + k * d * ca};
}

// u = 0.5 is the front centre, and the panel reaches about 103 degrees to either side. The outline
// and clearance lookups take the unscaled height h; only the y coordinate is scaled for a female
// body.
SurfaceSample inset_sample(const InsetContext& ctx, float u, float v) {
  const float alpha = (u - 0.5f) * PI * 1.14f;
  const float s = std::sin(alpha), c = std::cos(alpha);
  const float h = (1.388f - 0.122f * std::pow(std::abs(s), 1.7f)) * v + (ctx.hem_height - 0.005f) * (1.0f - v);
  const BodyOutline o = fit::body_outline_at(ctx.body, h);
  const float m = (o.back_z + o.front_z) / 2.0f, g = o.front_z - m;
  fw::Vec3 p{signed_pow(s, 0.93f) * (o.half_width + 0.021f), ctx.body.is_female() ? h * FEMALE_HEIGHT_SCALE : h,
             m + signed_pow(c, 0.93f) * (g + 0.021f)};
  p = fit::clear_torso(ctx.body, p, h, alpha, 0.94f, o);
  // 2 / 0.93, the exponent that belongs to the signed_pow curve above; 0.46499997 is its
  // reciprocal. r is therefore 1 on that curve drawn 19 mm outside the body.
  const float n = 2.1505377f;
  const float r = std::pow(std::pow(std::abs(p.x / (o.half_width + 0.019f)), n) + std::pow(std::abs((p.z - m) / (g + 0.019f)), n),
                           0.46499997f);
  // Points inside the curve are scaled out onto it, those outside stay. The lower bound avoids
  // dividing by almost nothing.
  if (r >= 0.001f && r < 1.0f) {
    p.x = p.x / r;
    p.z = m + (p.z - m) / r;
  }
  return {.position = p, .color = ctx.spec->color * 0.75f, .sway = 0.065f * (1.0f - v), .alpha = 1.0f, .sway_aux = 0.0f};
}

}  // namespace kelvo::garments::patterns
