// The sleeve of a top or coat: a tube around the arm axis that bends onto
// the armhole rim cut into the body shell.

#include <cmath>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"
#include "surface_math.hpp"

namespace kelvo::garments::patterns {

using detail::clamp01;
using detail::PI;
using detail::TWO_PI;

namespace {

// Centre of the arm section at fraction t along the arm. Two of these, a little apart, give
// sleeve_ring the local arm direction.
fw::Vec3 arm_centre(const FitBody& body, float t, float side) {
  const ArmSection a = fit::arm_section_at(body, t, side);
  return {a.centre_x, a.centre_y, a.centre_z};
}

// Returns the distance added to both arm radii. p runs from 0 at the sleeve end to 1 at the
// armhole, so the sine term vanishes at both ends and adds 0.034 halfway. The first matching
// branch sets the share of the ease, so the order matters: a tailored coat worn open takes the
// open-coat share unless it is also a shrug or puffer.
float sleeve_radial_offset(const SleeveSampleContext& ctx, float u, float p, float along, float theta) {
  const UpperWords& w = ctx.words;
  const float o = 1.0f - p;
  float r = 0.034f * std::sin(PI * p);
  float g;
  if (w.shrug)
    g = 0.36f + 0.24f * p;
  else if (ctx.coat_open && !w.puffer)
    g = 0.27f + 0.34f * p;
  else if (w.tailored)
    g = 0.25f + 0.55f * p;
  else if (ctx.is_coat)
    g = 0.44f + 0.29f * p;
  else
    g = 0.65f;
  r += g * ctx.ease;
  if (ctx.boxy_rib_crew) r += 0.005f * std::cos(3.0f * std::sin(theta) + p) * o + 0.016f * o * o;
  // Extra fullness over the upper arm: nothing up to 0.045 along, the full 0.031 from 0.12 to
  // 0.31, and nothing from 0.44 on. At 0.375 the second ramp gives 0.065 / 0.13, so half.
  if (w.shrug) r += 0.031f * clamp01(std::min((along - 0.045f) / 0.075f, (0.44f - along) / 0.13f));
  if (w.boxy) r += 0.006f;
  if (w.puffer)
    r += 0.007f + 0.011f * std::abs(std::sin(7.0f * PI * p));
  else if (w.quilt)
    r += 0.0035f * std::abs(std::sin((9.0f * u + 8.0f * p) * PI)) * std::abs(std::sin((9.0f * u - 8.0f * p) * PI));
  if (w.rib && p < 0.13f) r -= 0.004f;
  return r;
}

}  // namespace

// Everything here depends on p alone, so one ring can serve a whole row of u. A coat of sleeve
// length 1.0 is capped at 0.85, and p = 0.5 then gives 0.0275 + 0.425 = 0.4525 along the arm.
SleeveRing sleeve_ring(const SleeveSampleContext& ctx, float p) {
  const float o = 1.0f - p;
  float end = ctx.sleeve_length;
  if (ctx.is_coat)
    end = std::min(end, 0.85f);
  else if (ctx.words.shrug)
    end = std::min(end, 0.87f);
  const float along = 0.055f * p + end * o;
  const fw::Vec3 axis = detail::normalise_or(arm_centre(ctx.body, std::min(along + 0.04f, 1.05f), ctx.side) -
                                                 arm_centre(ctx.body, std::max(along - 0.04f, 0.0f), ctx.side),
                                             {0.0f, 0.0f, 0.0f});
  // The axis turned by a quarter in the xy plane and mirrored by side. It is not normalised again,
  // so an axis with a z part leaves it shorter than 1.
  return {.along = along,
          .section = fit::arm_section_at(ctx.body, along, ctx.side),
          .side_dir = {ctx.side * -axis.y, ctx.side * axis.x, 0.0f}};
}

SurfaceSample sleeve_sample(const SleeveSampleContext& ctx, float u, float p) {
  return sleeve_sample(ctx, sleeve_ring(ctx, p), u, p);
}

SurfaceSample sleeve_sample(const SleeveSampleContext& ctx, const SleeveRing& ring, float u, float p) {
  const float o = 1.0f - p;
  const auto n = static_cast<std::uint32_t>(ctx.rim.size());
  const float nf = static_cast<float>(n);

  // Rim position; near-integers snap so that u = k/N lands on vertex k.
  float w = nf * u;
  const float wr = std::round(w);
  if (std::abs(w - wr) < 0.0001f) w = wr;
  const float wt = std::trunc(w);
  // u = 1 gives N, which wraps to index 0, so the closing column repeats the first. The rim must
  // not be empty, since N is the divisor.
  const std::uint32_t i0 = static_cast<std::uint32_t>(wt) % n;
  const std::uint32_t i1 = i0 + 1 == n ? 0 : i0 + 1;
  const float f = w - wt;

  const float along = ring.along;
  const ArmSection& sec = ring.section;
  const fw::Vec3 centre{sec.centre_x, sec.centre_y, sec.centre_z};
  const fw::Vec3 side_dir = ring.side_dir;

  const float t0 = ctx.rim_angles[i0], t1 = ctx.rim_angles[i1];
  // Shortest signed step between the two rim angles, so that interpolation does not run the long
  // way round where atan2 jumps. From 3.0 to -3.0 the plain difference is -6.0, but d comes out
  // near 0.283.
  float d = std::fmod(t1 - t0 + PI, TWO_PI);
  if (d < 0.0f) d += TWO_PI;
  d -= PI;
  const float theta = t0 + d * f;

  const float r = sleeve_radial_offset(ctx, u, p, along, theta);
  const fw::Vec3 ring_point = centre + side_dir * ((sec.radius_a + r) * std::sin(theta)) +
                        fw::Vec3{0.0f, 0.0f, 1.0f} * ((sec.radius_b + r) * std::cos(theta));
  // The cube keeps most of the tube round and bends it late: halfway up, the rim has a weight of
  // only 0.125, and at p = 1 the point is the rim itself.
  const float k = p * p * p;
  const fw::Vec3 rim = ctx.rim_points[i0] * (1.0f - f) + ctx.rim_points[i1] * f;
  fw::Vec3 pt = rim * k + ring_point * (1.0f - k);

  if (!ctx.is_coat) {
    const float h = ctx.body.is_female() ? pt.y / FEMALE_HEIGHT_SCALE : pt.y;
    pt = fit::clear_arm(ctx.body, pt, h, 1.0f - k);
  }
  // The last third towards the armhole keeps the unfitted point so that it
  // meets the rim exactly.
  const fw::Vec3 fitted = fit::clear_back(ctx.body, pt, 0.01f);
  const float wf = std::min(3.0f * o, 1.0f);
  pt = fitted * wf + pt * (1.0f - wf);

  fw::Vec3 color;
  const UpperWords& words = ctx.words;
  if (words.raglan && !words.storm)
    color = ctx.spec->accent;
  else if (p < 0.12f && (words.rib || words.ringer))
    color = ctx.spec->accent;
  else
    color = surface_colour(*ctx.spec, words.pattern, u, p, ctx.detail.smooth);
  // Sway grows with the square of the distance from the armhole and is zero there, matching the
  // zero that build_sleeve sets on the shell's rim. On long coat sleeves it also fades back to
  // zero over the last fifth before the sleeve end.
  float sway = o * o * (words.puff ? 0.41f : 0.21f);
  if (ctx.is_coat && ctx.sleeve_length >= 0.85f) sway *= clamp01(p / 0.2f);
  return {.position = pt, .color = color, .sway = sway, .alpha = 1.0f, .sway_aux = clamp01(o / 0.3f)};
}

}  // namespace kelvo::garments::patterns
