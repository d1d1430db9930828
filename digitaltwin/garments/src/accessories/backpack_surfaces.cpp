// The backpack's centre line, body surface, zip line and shoulder strap
// path.

#include "kelvo/digitaltwin/garments/backpack_surfaces.hpp"

#include <algorithm>
#include <cmath>

#include "../surface_math.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"

namespace kelvo::garments::accessories {

using garments::detail::clampf;
using garments::detail::PI;
using garments::detail::signed_pow;
using garments::detail::TWO_PI;

namespace {

float shape_factor(std::string_view shape, float b) noexcept {
  // High powers of b act only near the top and high powers of d only near the bottom. A roll pack,
  // for example, is 0.80 wide at the very bottom but already about 0.97 at mid height.
  const float d = 1.0f - b;
  if (shape == "trek" || shape == "trail")
    return 1.0f - 0.21f * (b - 0.36f) * (b - 0.36f) - 0.2f * std::pow(b, 11.0f) - 0.21f * std::pow(d, 9.0f);
  if (shape == "sack") return 0.99f - 0.45f * std::pow(b, 7.0f);
  if (shape == "vest") return 0.84f + 0.24f * std::sin(PI * b);
  if (shape == "roll") return 0.97f - 0.17f * std::pow(d, 8.0f);
  if (shape == "round") return 0.95f - 0.39f * std::pow(b, 6.0f) - 0.27f * std::pow(d, 8.0f);
  if (shape == "duffel") return std::sqrt(0.35f + 0.65f * std::sin(PI * b));
  if (shape == "crescent") return 0.62f + 0.48f * std::pow(b, 0.55f);
  return 1.0f;
}

// Multiplied onto the shape's factor, so a row can taper further whatever its shape: row 41 falls
// from 1.05 at the bottom to 0.25 at the top.
float row_factor(std::string_view number, float b) noexcept {
  if (number == "10") return 0.82f + 0.17f * std::sin(PI * b);
  if (number == "27") return 1.1f - 0.52f * b;
  if (number == "41") return 1.05f - 0.8f * std::pow(b, 1.7f);
  if (number == "44") return 1.0f - 0.48f * std::pow(b, 5.0f);
  if (number == "47") return 1.09f - 0.28f * b;
  return 1.0f;
}

// v is the fraction up the pack and u the fraction around it. They are stored in the opposite
// order to the sampler's arguments, which matters for the brace initialisers below.
struct ZipLine {
  float v, u;
};

ZipLine zip_line(std::string_view n, float t) noexcept {
  if (row_is(n, {"04", "48"})) return {0.57f + 0.24f * t, 0.32f + 0.36f * t};
  if (row_is(n, {"14", "28"})) return {0.17f + 0.78f * t, 0.5f};
  if (row_is(n, {"26", "45", "47"})) return {0.66f, 0.29f + 0.42f * t};
  if (row_is(n, {"31", "34"})) return {0.13f + 0.75f * t, 0.28f + 0.035f * std::sin(PI * t)};
  if (n == "41") return {0.2f + 0.65f * t, 0.38f + 0.3f * t};
  // The clamp is needed because the sine can come out slightly negative at t = 1, and a negative
  // base with a fractional power gives NaN. The small exponent makes the sides steep: at t = 0.1
  // the zip is already at about 0.62.
  if (row_is(n, {"02", "12", "21", "22", "25", "32", "44"}))
    return {0.19f + 0.72f * std::pow(std::max(std::sin(PI * t), 0.0f), 0.44f), 0.28f + 0.44f * t};
  return {0.77f + 0.16f * std::sin(PI * t), 0.3f + 0.4f * t};
}

}  // namespace

fw::Vec3 backpack_back_point(const BackpackBackContext& cx, float t) {
  // t runs from 0 at the pack's bottom to 1 at its top. h stays at male scale for the outline
  // lookup and is converted only in the returned point.
  const float h = cx.top - cx.height * (1.0f - t);
  const float back = fit::body_outline_at(cx.body, h).back_z;
  AccessoryWords scratch;
  float x = 0.0f;
  // The sling's axis leans across the back: for row 41, x goes from 0.027 at the bottom to -0.081
  // at the top.
  if (words_or(cx.words, *cx.spec, scratch).sling) x = cx.number == "41" ? 0.108f * (0.25f - t) : 0.06f * (0.45f - t);
  const float arch = row_is(cx.number, {"11", "15", "16"}) ? 0.026f * std::sin(PI * t) : 0.0f;
  return {x, cx.body.is_female() ? h * FEMALE_HEIGHT_SCALE : h,
          std::min(back, -0.11f) - cx.coat_layer - cx.back_offset - arch};
}

BackpackRing backpack_body_ring(const BackpackBodyContext& cx, float b) {
  // Everything in the ring depends on b alone, so a caller sampling a whole row can compute it
  // once and pass it to the longer overload.
  const float g = shape_factor(cx.shape, b) * row_factor(cx.number, b);
  const GarmentDataRow row = garment_data_row(cx.spec->row_index);
  const float wf = GarmentDataRow::profile_at(row.width_profile(), 1.0f - b);
  const float df = GarmentDataRow::profile_at(row.depth_profile(), 1.0f - b);
  // The row's profile can move the width by -0.12 to +0.16 only, and the sine fades that out at
  // both ends. With g = 1 and a profile of 1.3, mid height gets 1.16. Depth stays between 0.92 and
  // 1.16.
  return {.centre = backpack_back_point(*cx.back, b),
          .width_factor = g + clampf(wf - g, -0.12f, 0.16f) * std::max(std::sin(PI * b), 0.0f),
          .depth_factor = 1.0f + 0.32f * clampf(df - 1.0f, -0.25f, 0.5f)};
}

patterns::SurfaceSample backpack_body_sample(const BackpackBodyContext& cx, float a, float b) {
  return backpack_body_sample(cx, a, b, backpack_body_ring(cx, b));
}

patterns::SurfaceSample backpack_body_sample(const BackpackBodyContext& cx, float a, float b,
                                             const BackpackRing& ring) {
  const GarmentSpec& spec = *cx.spec;
  AccessoryWords scratch;
  const AccessoryWords& w = words_or(cx.words, spec, scratch);
  const std::string_view num = cx.number;
  // Fraction 0 faces the wearer (+z), 0.25 is +x and 0.5 the outer face (-z).
  const float s = std::sin(TWO_PI * a), c = std::cos(TWO_PI * a);
  float h = ring.width_factor;
  if (w.asym) h *= 0.86f + 0.12f * s * b;
  const float q_depth = ring.depth_factor;
  float baffle = 0.0f;
  // Puffers get horizontal baffles; other quilts get a diamond grid from two crossing diagonals.
  // The whole number 9 with the absolute values makes a = 0 and a = 1 agree, so no step shows
  // where the surface closes.
  if (w.quilt) {
    baffle = w.puffer
                 ? 0.007f + 0.011f * std::abs(std::sin(7.0f * PI * b))
                 : 0.0035f * std::abs(std::sin((9.0f * a + 8.0f * b) * PI)) *
                       std::abs(std::sin((9.0f * a - 8.0f * b) * PI));
  }
  // Eight folds around the mouth, and b to the fourth power keeps them near the top.
  const float gather =
      cx.shape == "sack" && w.draw ? 0.014f * std::pow(b, 4.0f) * std::cos(16.0f * PI * a) : 0.0f;
  const float swell22 = num == "22" ? 0.017f * c * c * std::sin(PI * b) : 0.0f;
  // Limited to the outer half, where c is negative. The ridge vanishes along the slanted line b =
  // 0.54 + 0.63 s and grows away from it.
  const float ridge48 =
      num == "48" ? 0.039f * std::max(-c, 0.0f) * std::min(std::abs(b - 0.54f - 0.63f * s), 0.46f) : 0.0f;
  const float dip = cx.shape == "crescent" ? -0.058f * b * b * b * (1.0f - std::abs(s)) : 0.0f;
  const fw::Vec3 p = ring.centre;
  const float e = cx.exponent;
  const fw::Vec3 pos{p.x + signed_pow(s, e) * (0.5f * cx.width * h + gather), p.y + dip,
                     p.z + signed_pow(c, e) * h * (0.5f * cx.depth * q_depth + baffle + gather + swell22 + ridge48)};
  fw::Vec3 colour;
  if (row_is(num, {"01", "03", "14", "24", "33", "38", "43", "44", "45", "50"}) && b < 0.17f) {
    colour = spec.accent;
  } else if (num == "48" && c < -0.05f && b < 0.43f * s + 0.45f) {
    colour = spec.accent;
  } else if (num == "46" && ((s > -0.12f) != (b > 0.24f * s + 0.43f))) {
    // Accent appears where exactly one of the two tests holds, which colours diagonally opposite
    // fields split by an upright and a slanted line.
    colour = spec.accent;
  } else {
    colour = patterns::surface_colour(spec, w.pattern, a, b, cx.detail.smooth);
  }
  // Soft packs hang from the top, so their sway grows to 0.42 at the bottom; the others move
  // evenly.
  const bool soft = cx.shape == "sack" || cx.shape == "vest";
  return {.position = pos,
          .color = colour,
          .sway = soft ? 0.42f * (1.0f - b) : 0.07f,
          .alpha = num == "44" && b >= 0.17f ? 0.24f : 1.0f,
          .sway_aux = 0.0f};
}

fw::Vec3 backpack_zip_point(std::string_view number, const BackpackBodyContext& cx, float t) {
  const ZipLine z = zip_line(number, t);
  const fw::Vec3 s = backpack_body_sample(cx, z.u, z.v).position;
  return {s.x + 0.006f * std::sin(TWO_PI * z.u), s.y, s.z + 0.006f * std::cos(TWO_PI * z.u)};
}

fw::Vec3 strap_path_point(const StrapPathContext& cx, float x) {
  const float f = 5.0f * x;
  // Six points make five spans, so x = 0.5 lies halfway between points 2 and 3. The cap lets x = 1
  // use the last span with o = 1. There is no lower cap, so x must not be negative.
  const std::int32_t i = std::min(static_cast<std::int32_t>(std::floor(f)), 4);
  const float o = clampf(f - static_cast<float>(i), 0.0f, 1.0f);
  const auto& pts = cx.points;
  // At either end the missing neighbour is replaced by the end point itself.
  const fw::Vec3 a = pts[static_cast<std::size_t>(std::max(i - 1, 0))], b = pts[static_cast<std::size_t>(i)],
                 c = pts[static_cast<std::size_t>(i + 1)], d = pts[static_cast<std::size_t>(std::min(i, 3) + 2)];
  const float o2 = o * o, o3 = o2 * o;
  // At o = 1 the spline is C; summed in float the four terms miss it by a
  // rounding, and the strap's end must sit exactly on its last point.
  const fw::Vec3 k = o == 1.0f ? c : (b * 2.0f + (c - a) * o + (a * 2.0f - b * 5.0f + c * 4.0f - d) * o2 +
                      (b * 3.0f - a - c * 3.0f + d) * o3) *
                     0.5f;
  // Outside this range the strap is left on the free spline, so both ends keep their anchors on
  // the pack.
  if (!(x >= 0.37f && x < 0.96f)) return k;
  const float h = cx.body.is_female() ? k.y / FEMALE_HEIGHT_SCALE : k.y;
  const BodyOutline outline = fit::body_outline_at(cx.body, h);
  const float mid = (outline.back_z + outline.front_z) / 2.0f;
  const float half_depth = outline.front_z - mid;
  const float theta = std::atan2(k.x / outline.half_width, (k.z - mid) / half_depth);
  const float m = cx.margin + 0.015f;
  const fw::Vec3 target{signed_pow(std::sin(theta), 0.88f) * (outline.half_width + m), k.y,
                        mid + signed_pow(std::cos(theta), 0.88f) * (half_depth + m)};
  const fw::Vec3 r = fit::clear_torso(cx.body, target, h, theta, 0.62f);
  // If r lies on the torso's axis the fallback direction is zero, and the point is returned
  // unmoved.
  const fw::Vec3 n = garments::detail::normalise_or({r.x, 0.0f, r.z - mid}, {0.0f, 0.0f, 0.0f});
  const float dist = (k.x - r.x) * n.x + (k.z - r.z) * n.z;
  // The point may lie 0 to 0.011 outside the cleared surface. At 0.03 it is pulled in by 0.019, at
  // -0.02 it is pushed out by 0.02, and at 0.005 it stays.
  const float corr = std::min(std::max(dist, 0.0f), 0.011f) - dist;
  return {k.x + corr * n.x, k.y, k.z + corr * n.z};
}

}  // namespace kelvo::garments::accessories
