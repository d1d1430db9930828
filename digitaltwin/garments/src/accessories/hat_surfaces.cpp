// The hat's crown and brim surfaces.

#include "kelvo/digitaltwin/garments/hat_surfaces.hpp"

#include <algorithm>
#include <cmath>

#include "../surface_math.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

namespace kelvo::garments::accessories {

using garments::detail::clampf;
using garments::detail::frac;
using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

// A flat top: the factor falls to the floor above the line L.
float flat_top(float b, float d, float k, float line) noexcept {
  return (1.0f - k * b) * (b > line ? std::max(d, 0.002f) / (1.0f - line) : 1.0f);
}

}  // namespace

float hat_scalp_margin(std::string_view number, float b) noexcept {
  // Row 01 stands further off towards the top: 0.009 up to b = 0.47, 0.0115 at b = 0.63 and 0.014
  // from b = 0.79.
  return number == "01" ? 0.009f + 0.005f * clampf((b - 0.47f) / 0.32f, 0.0f, 1.0f) : 0.009f;
}

// a runs once around the head, with 0 at the front (+z), 0.25 at +x and 0.5 at the back; b runs
// from the hem at 0 to the top at 1. The brim, cables, eyelets and seams sample this same
// function, so a change of shape here moves them too.
patterns::SurfaceSample hat_crown_sample(const HatCrownContext& cx, float a, float b) {
  const GarmentSpec& spec = *cx.spec;
  AccessoryWords scratch;
  const AccessoryWords& w = words_or(cx.words, spec, scratch);
  const std::string_view num = cx.number, shape = cx.shape;
  const float d = 1.0f - b;
  const float panels = num == "01" ? 5.0f : (row_is(num, {"20", "41"}) ? 4.0f : (num == "29" ? 8.0f : 6.0f));
  float phi = TWO_PI * a;
  if (shape == "mask") {
    // The face opening is a gap centred on the front: its half-angle is 0.54 at the hem, 0.405 at
    // b = 0.23 and 0 from b = 0.46. a = 0 and a = 1 are the two edges of the gap, which meet once
    // it has closed.
    const float t = clampf(b / 0.46f, 0.0f, 1.0f);
    const float h = 0.54f * (1.0f - t * t);
    phi = (TWO_PI - 2.0f * h) * a + h;
  }
  const float s = std::sin(phi), c = std::cos(phi);

  float z_factor = 1.0f, dip = 0.0f;
  if (shape == "beret") {
    // The sine makes the beret bulge over its band: the factor is 0.87 at the hem, about 1.15 at b
    // = 0.5 and about 0.017 at the top, where the 0.0004 floor keeps it above zero.
    z_factor = std::sqrt(std::max(1.0f - std::pow(b, 5.0f), 0.0004f)) * (0.87f + 0.3f * std::sin(PI * b));
  } else if (shape == "visor" || shape == "headband") {
    z_factor = 1.0f;
  } else if (shape == "fedora") {
    z_factor = flat_top(b, d, 0.16f, num == "22" ? 0.83f : 0.74f);
  } else if (shape == "bucket" || shape == "sun" || shape == "pillbox") {
    const bool tall = row_is(num, {"13", "24", "49"});
    z_factor = flat_top(b, d, num == "49" ? 0.025f : 0.13f, tall ? 0.93f : 0.81f);
  } else {
    // A larger exponent keeps the wall upright for longer: at b = 0.5 the factor is 0.87 for p = 2
    // and 0.98 for p = 5.
    const float p = row_is(num, {"03", "04"}) ? 5.0f : (num == "16" ? 2.0f : (num == "17" ? 2.3f : 3.4f));
    z_factor = std::sqrt(std::max(1.0f - std::pow(b, p), 0.0004f));
    // The cosine tilts the crown, lowering the front and raising the back, more so with height.
    if (shape == "flatcap") dip = c * b * (num == "30" ? 0.047f : 0.027f);
  }
  float rise = 0.007f * std::max(-c, 0.0f);
  // Arches the hem at the back for the rows that get a strap in build_hat_trims, so both lists
  // must agree. The arch starts where c falls below -0.7, adds 0.031 at the centre back and fades
  // with the fifth power of d.
  if (row_is(num, {"01", "02", "03", "04", "05", "06", "41"}))
    rise += 0.031f * std::pow(d, 5.0f) * std::sqrt(std::max(-0.7f - c, 0.0f) / 0.3f);
  const float pinch =
      shape == "fedora" && num != "22" ? (num == "25" ? 0.028f : 0.016f) * b * b * b * std::cos(2.0f * phi) : 0.0f;
  const bool band = b < 0.19f && (w.rib || w.stripband ||
                                  w.ringer || row_is(num, {"17", "18"}));
  float ripple = 0.0f;
  if (w.rib || row_is(num, {"16", "17"})) {
    // The rib count is a whole number at either detail level, so the wave meets itself where a
    // wraps from 1 to 0.
    ripple = 0.0017f * std::sin(phi * (cx.detail.smooth ? 24.0f : 10.0f));
  } else if (w.cable) {
    ripple = 0.0018f * std::cos(0.9f * std::sin(34.0f * b) + 8.0f * phi);
  } else if (num == "32") {
    ripple = 0.0045f * std::cos(36.0f * (0.32f * std::abs(s) + b));
  } else if (shape == "cap" || shape == "trap" || shape == "flatcap") {
    // f is 0 in the middle of a panel and reaches 0.5 in size at its edges, so the eighth power
    // leaves the panel smooth and cuts a groove of about 0.00014 at the seams.
    const float f = frac(panels * a) - 0.5f;
    ripple = -0.035f * std::pow(f, 8.0f);
  }
  const float height = shape == "headband" ? 0.7f + 0.36f * std::max(c, 0.0f) : 1.0f;
  float baffle = 0.0f;
  if (w.puffer) {
    baffle = 0.007f + 0.011f * std::abs(std::sin(7.0f * PI * b));
  } else if (w.quilt) {
    // The product is zero along two crossing sets of diagonals, which leaves raised diamonds. Nine
    // half waves go around, and the absolute value is what makes a = 0 and a = 1 agree.
    baffle = 0.0035f * std::abs(std::sin((9.0f * a + 8.0f * b) * PI)) * std::abs(std::sin((9.0f * a - 8.0f * b) * PI));
  }
  const float wb = GarmentDataRow::profile_at(garment_data_row(spec.row_index).width_profile(), d);
  // A profile value of 128 is neutral and 160 widens by 0.005. The change applies to x only, and
  // the sine below fades it out at the hem and the top.
  const float width = clampf((wb / 128.0f - 1.0f) * 0.02f, -0.006f, 0.009f);
  const float lean = shape == "beret" ? 0.019f * b : 0.0f;
  const float drape = w.drape ? 0.033f * b * b : 0.0f;
  fw::Vec3 p{cx.centre.x + (cx.half_width * cx.fit * z_factor + ripple + baffle + width * std::sin(PI * b)) * s + lean,
             cx.centre.y + pinch + rise + height * cx.crown_height * b - dip,
             cx.centre.z + (0.11f * cx.fit * z_factor + ripple + baffle) * c - drape};

  if (shape != "headband" && shape != "visor" && shape != "mask") {
    // Never inside the scalp plus the margin.
    const fw::Vec3 pivot = cx.body.head_pivot;
    // Works along the ray from the head pivot: the direction of p is kept and only its distance
    // can grow, so a point already outside the margin does not move.
    const fw::Vec3 q = p - pivot;
    const float n = q.length();
    const fw::Vec3 e = q * (1.0f / n);
    const auto& chart = digitaltwin::hair::builtin_fits().by_sex(cx.female);
    // The clamp keeps rounding in e.y from taking acos outside its domain.
    const fw::Vec3 surface = chart.radius_at(std::atan2(e.x, e.z), std::acos(clampf(e.y, -1.0f, 1.0f)),
                                             hat_scalp_margin(num, b));
    p = pivot + e * std::max(n, surface.length());
  }

  fw::Vec3 colour;
  if (band) {
    // The band is tested first, so it covers the row patterns below it.
    colour = spec.accent;
  } else if ((num == "04" && c < 0.35f) || (num == "07" && std::abs(s) < 0.18f) || (num == "12" && c * s > 0.0f) ||
             (num == "48" && ((s + 0.62f * c > 0.33f) != (b > 0.58f)))) {
    // For row 48 the inequality of the two tests swaps the accent side above b = 0.58.
    colour = spec.accent;
  } else {
    colour = patterns::surface_colour(spec, w.pattern, a, b, cx.detail.smooth);
  }
  return {.position = p, .color = colour, .sway = b * b * (shape == "beanie" ? 0.58f : 0.12f), .alpha = 1.0f,
          .sway_aux = 0.0f};
}

namespace {

// A peak spans 1.14 pi centred on the front, about 103 degrees to each side; other brims go all
// the way round.
float brim_angle(const HatBrimContext& cx, float a) noexcept { return cx.peak ? (a - 0.5f) * PI * 1.14f : TWO_PI * a; }

}  // namespace

fw::Vec3 hat_brim_band(const HatBrimContext& cx, float a) {
  // The brim's root is taken from the crown just above the hem, so it follows the crown's ripple,
  // arch and scalp clearance. A peak's angles run from -0.285 to 0.285 turns, hence the frac.
  return hat_crown_sample(*cx.crown, frac(brim_angle(cx, a) / TWO_PI), 0.025f).position;
}

fw::Vec3 hat_brim_sample(const HatBrimContext& cx, float a, float b, float drop) {
  return hat_brim_sample(cx, a, b, drop, hat_brim_band(cx, a));
}

// band must be hat_brim_band for the same a. It does not depend on b or drop, so a caller sampling
// several b at one a can compute it once.
fw::Vec3 hat_brim_sample(const HatBrimContext& cx, float a, float b, float drop, fw::Vec3 band) {
  const std::string_view num = cx.number;
  const float phi = brim_angle(cx, a);
  const float s = std::sin(phi), c = std::cos(phi);
  float o = 1.0f;
  if (cx.peak) {
    const float e = std::abs(2.0f * a - 1.0f);
    // The peak's outline is full in the middle, 0.875 at e = 0.5 and 0 at both ends, where it runs
    // into the band.
    o = std::max(1.0f - e * e * e, 0.0f);
  } else if (num == "42") {
    o = 0.87f + 0.29f * std::max(-c, 0.0f);
  }
  AccessoryWords scratch;
  const bool flat = words_or(cx.words, *cx.spec, scratch).flatbrim;
  float droop = 0.0f;
  if (cx.soft) {
    droop = cx.width * b * (num == "46" ? 0.22f : 0.48f);
  } else if (cx.peak && !flat) {
    // The squared sine leaves the centre of the peak level and lowers its sides, which bends it
    // into an arch; a flat brim skips this.
    droop = 0.025f * s * s * b;
  } else if (num == "13") {
    droop = 0.2f * cx.width * b;
  }
  float curl = 0.0f;
  if (num == "22") {
    curl = 0.019f * b * b * b;
  } else if (num == "25") {
    curl = 0.03f * std::pow(std::abs(s), 3.0f) * b * b;
  } else if (num == "23") {
    curl = -0.02f * b * (0.24f * s + c);
  } else if (num == "46") {
    curl = 0.022f * b * b * std::sin(3.0f * phi);
  } else if (num == "50") {
    curl = 0.83f * cx.width * b * std::sin(phi + 0.5f);
  }
  // The droop and curl terms carry a factor of b, so at b = 0 the brim meets the band exactly,
  // lowered only by drop. A negative drop lifts the point.
  return {band.x + cx.width * b * o * s, band.y + curl - droop - drop, band.z + cx.width * b * o * c};
}

}  // namespace kelvo::garments::accessories
