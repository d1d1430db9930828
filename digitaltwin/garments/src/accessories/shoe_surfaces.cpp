// The shoe's last outline, upper and sole surfaces.

#include "kelvo/digitaltwin/garments/shoe_surfaces.hpp"

#include <algorithm>
#include <cmath>

#include "../surface_math.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"

namespace kelvo::garments::accessories {

using garments::detail::clampf;
using garments::detail::frac;
using garments::detail::PI;
using garments::detail::signed_pow;
using garments::detail::TWO_PI;

// Maps a position around the shoe, a, and a height fraction, b, to a point and colour on the upper
// or the sole wall. Both surfaces grow from the same last outline, so their lower and upper edges
// agree in plan; a = 0 is the toe and 0.5 the heel. A caller that samples many heights computes
// the outline or column once for its a and passes it to the longer overloads, while the short ones
// rebuild it on each call. Nothing is stored between calls, so the order is free.
fw::Vec3 shoe_last_outline(const ShoeLastContext& context, float a) {
  const float d = std::cos(TWO_PI * a);
  const float s = std::sin(TWO_PI * a);
  float e = 0.0f, t = 0.0f, p = 1.0f, q = 0.81f;
  if (row_is(context.number, {"23", "46"})) {
    e = 0.65f;
    // The clamp confines the extra length to the front: the power is even, so without it the heel
    // would move forward by the same 26 mm. At d = 0.71 the push is down to 1.7 mm.
    t = 0.026f * std::pow(std::max(d, 0.0f), 8.0f);
  } else if (row_is(context.number, {"20", "21", "34", "43", "45"})) {
    e = 1.09f;
    // Exponents below 1 fill out the curve for a blunter toe: d = 0.5 counts as 0.59.
    p = 0.76f;
    q = 0.61f;
  } else {
    e = context.shape == "dress" || context.shape == "heel" ? 0.87f : 0.98f;
  }
  // |d|^1 is d itself: most lasts skip the power.
  const float z = context.length_centre + context.half_length * (p == 1.0f ? d : signed_pow(d, p)) + t;
  // The two pieces of the width factor do not meet: at d = 0.71 it steps
  // from 1.1136 down to 1 and then runs to e at the tip.
  float k = 1.0f + 0.16f * d;
  if (d > 0.71f) {
    const float v = (d - 0.71f) / 0.29f;
    k = e * v + (1.0f - v);
  }
  // Toe-out fades in along the length: none up to z = -0.058, half at 0.052, full from 0.162. The
  // heel stays put while the front swings sideways.
  const float w = clampf((z + 0.058f) / 0.22f, 0.0f, 1.0f);
  const float x = k * signed_pow(s, q) * context.half_width * context.size +
                  (context.toe_out * w + context.foot_x) * context.side;
  if (!context.clears_foot) return {x, 0.0f, z};
  // The centre given to the clearance follows the same toe-out ramp, taken at mid-length, so it
  // shifts along with the outline.
  const float mid_w = clampf((context.length_centre + 0.058f) / 0.22f, 0.0f, 1.0f);
  return fit::clear_foot_plan(context.female, {x, 0.0f, z}, (context.toe_out * mid_w + context.foot_x) * context.side,
                              context.length_centre, context.heel_depth, FOOT_PLAN_MARGIN);
}

ShoeUpperColumn shoe_upper_column(const ShoeUpperContext& context, float a) {
  ShoeUpperColumn col;
  col.outline = shoe_last_outline(*context.last, a);
  const float d = std::cos(TWO_PI * a);
  const float s = std::sin(TWO_PI * a);
  col.d = d;
  col.s = s;
  if (context.boot) {
    // Same height and offsets as the base of the first ring in build_boot_shaft, so upper and
    // shaft meet; change them together.
    const LegSection leg = fit::body_section_at(context.body, 0.126f, context.side);
    col.opening = {leg.centre_x + s * (leg.radius_x + 0.015f), leg.height, leg.centre_z + d * (leg.radius_z + 0.016f)};
    col.exponent = 0.7f;
  } else {
    const bool dips = context.shape == "mule" || context.shape == "flat" || context.shape == "heel" ||
                      context.shape == "loafer";
    // The back edge dips by up to 24 mm: with a shaft of 0.06 the opening lies at 75 mm in front
    // and 51 mm behind.
    const float drop = dips ? 0.024f * std::max(-d, 0.0f) : 0.0f;
    col.opening = {0.67f * context.half_width * s + context.foot_x * context.side,
                   std::min(context.shaft, 0.126f) + 0.015f - drop, 0.079f * d - 0.024f};
    col.exponent = 0.44f;
  }
  const GarmentDataRow row = garment_data_row(context.spec->row_index);
  // Read from heel (0) to toe (1). A profile of 1 is neutral, 1.5 adds 4.5 mm, and the clamp holds
  // extremes to -4 and 10 mm.
  const float profile = GarmentDataRow::profile_at(row.width_profile(), clampf(0.5f * d + 0.5f, 0.0f, 1.0f));
  col.bulge = clampf((profile - 1.0f) * 0.009f, -0.004f, 0.01f);
  return col;
}

patterns::SurfaceSample shoe_upper_sample(const ShoeUpperContext& context, float a, float b) {
  return shoe_upper_sample(context, a, b, shoe_upper_column(context, a));
}

// The column must belong to the same a: the position comes from col, but the pattern colour still
// reads a.
patterns::SurfaceSample shoe_upper_sample(const ShoeUpperContext& context, float a, float b,
                                          const ShoeUpperColumn& col) {
  const fw::Vec3 p = col.outline;
  const float d = col.d, s = col.s;
  const float ox = col.opening.x, oy = col.opening.y, oz = col.opening.z;
  const GarmentSpec& spec = *context.spec;
  // An exponent below 1 makes the wall climb early: at b = 0.5 a low shoe has 74 % of its rise, a
  // boot 62 %. A negative b would give NaN.
  const float big_b = std::pow(b, col.exponent);
  // At b = 0 the height is 12 mm, just under the sole wall's 14 mm top edge, so the two overlap.
  // The sine dome vanishes at both ends and leaves the edges in place.
  fw::Vec3 q{p.x * (1.0f - b) + ox * b,
             std::sin(PI * b) * (0.012f + 0.023f * std::max(d, 0.0f) + col.bulge) + oy * big_b + 0.012f * (1.0f - big_b),
             p.z * (1.0f - b) + oz * b};
  q = fit::clear_foot(context.body.female, q);

  AccessoryWords scratch;
  const AccessoryWords& w = words_or(context.words, spec, scratch);
  const fw::Vec3 c = spec.color, acc = spec.accent;
  const std::string_view num = context.number;
  fw::Vec3 colour;
  const float toe_line = num == "13" ? 0.093f - 0.094f * std::abs(s) : 0.082f;
  // The first match wins, so a toe cap hides the row patterns below it. The test reads z after
  // clear_foot has run.
  if (w.toe && q.z > toe_line) {
    colour = c * (num == "11" || num == "13" ? 0.91f : 0.8f);
  } else if (num == "06") {
    const float g = std::max(d, 0.0f);
    if (b < 0.24f + 0.16f * g * g * g + 0.08f * std::max(-d, 0.0f)) {
      colour = c * 0.74f;
    } else if (b > 0.7f && d > 0.66f) {
      colour = acc * 0.94f;
    } else if (b > 0.35f && std::abs(0.36f * std::sin(TWO_PI * b) + d + 0.08f) < 0.27f) {
      colour = c * 0.87f;
    } else {
      colour = c * 0.82f + acc * 0.18f;
    }
  } else if (row_is(num, {"01", "04", "09", "47", "48"}) && b > 0.15f && d < -0.35f) {
    colour = acc;
  } else if (row_is(num, {"05", "31", "40"}) && b > 0.47f && std::abs(s) > 0.86f) {
    colour = frac(34.0f * b) > 0.5f ? acc * 0.81f : acc;
  } else {
    colour = patterns::surface_colour(spec, w.pattern, a, b, context.detail.smooth);
  }
  return {.position = q, .color = colour, .sway = 0.0f, .alpha = 1.0f, .sway_aux = 0.0f};
}

patterns::SurfaceSample shoe_sole_sample(const ShoeSoleContext& context, float a, float b) {
  return shoe_sole_sample(context, a, b, shoe_last_outline(*context.last, a));
}

patterns::SurfaceSample shoe_sole_sample(const ShoeSoleContext& context, float a, float b, fw::Vec3 outline) {
  const fw::Vec3 p = outline;
  const float d = std::cos(TWO_PI * a);
  const float s = std::sin(TWO_PI * a);
  const std::string_view num = context.number;
  const float spring =
      context.toe_spring ? std::max(p.z - 0.067f, 0.0f) * (row_is(num, {"06", "07", "36"}) ? 0.31f : 0.14f) : 0.0f;
  // Under a heel the sole rises by 82 % of its height up to z = 0.031 and by nothing from 0.136
  // on. The clamp keeps the base of the power from going negative.
  const float lift =
      context.heeled
          ? (1.0f - std::pow(clampf((p.z - 0.031f) / 0.105f, 0.0f, 1.0f), 0.65f)) * 0.82f * context.sole_height
          : 0.0f;
  // Zero at b = 0 and b = 1, so the swelling leaves both rims, which the caps share, on the
  // outline.
  const float bulge = 0.004f * std::sin(PI * b);
  const fw::Vec3 q{p.x + bulge * s, 0.014f * b + (1.0f - b) * (spring + lift - context.sole_height), p.z + bulge * d};
  const GarmentSpec& spec = *context.spec;
  fw::Vec3 colour = context.sole_colour;
  if (row_is(num, {"02", "03"}) && b > 0.58f) {
    colour = context.sole_colour * 0.65f + spec.color * 0.35f;
  } else if (num == "47" && b > 0.58f) {
    colour = spec.accent;
  } else if (b < 0.24f) {
    colour = context.sole_colour * 0.49f;
  }
  return {.position = q, .color = colour, .sway = 0.0f, .alpha = 1.0f, .sway_aux = 0.0f};
}

}  // namespace kelvo::garments::accessories
