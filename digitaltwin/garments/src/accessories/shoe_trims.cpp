// Straps over the foot with their buckles, the toe loop and the small
// trims: laces, zip and puller, bow, pull tab, lugs, welt stitches and
// tread bars.

#include <algorithm>
#include <cmath>

#include "../surface_math.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "shoe_pieces.hpp"

namespace kelvo::garments::accessories {

using garments::detail::frac;
using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

// Adds the pieces that sit on top of the finished shoe shape, appending each to the mesh builder.
// The row number and the spec's features choose which pieces appear and their measures, and the
// foot's side mirrors their placement. Straps are arched over the foot and then cleared against
// it, while laces, lugs and stitches sample the upper or sole surface again and add a small
// offset, so they follow changes to those surfaces. The build functions do not read each other's
// output; only the swatch pass needs the strap part made just before it.
struct StrapRow {
  float depth0, depth_step, width;
};

// Gives the z of the first strap's centre, the distance each further strap moves back, and the
// width along the foot. Rows not listed take the last line.
StrapRow strap_row(std::string_view n) noexcept {
  if (row_is(n, {"14", "16", "20", "41", "45"})) return {0.033f, 0.0f, 0.038f};
  if (n == "22") return {0.033f, 0.0f, 0.022f};
  if (n == "23") return {-0.083f, 0.0f, 0.014f};
  if (row_is(n, {"25", "27", "30"})) return {0.105f, 0.046f, 0.022f};
  if (row_is(n, {"28", "43"})) return {0.07f, 0.0f, 0.064f};
  if (n == "29") return {0.054f, 0.0f, 0.038f};
  if (n == "34") return {-0.043f, 0.0f, 0.038f};
  if (n == "42") return {0.105f, 0.046f, 0.017f};
  return {0.105f, 0.046f, 0.038f};
}

// A row with more than one strap needs a non-zero depth_step in strap_row, or its straps would
// coincide. Row 42 gets centres at z = 0.105, 0.059 and 0.013.
std::uint32_t strap_count(std::string_view n) noexcept {
  if (n == "42") return 3;
  return row_is(n, {"26", "27", "30"}) ? 2 : 1;
}

fw::Vec3 mix(fw::Vec3 x, fw::Vec3 y, float t) noexcept { return x + (y - x) * t; }

}  // namespace

void build_shoe_straps(GarmentMeshBuilder& builder, const ShoeFrame& fr, const ShoeFoot& foot) {
  const GarmentSpec& spec = *fr.spec;
  const StrapRow row = strap_row(fr.number);
  const std::uint32_t count = strap_count(fr.number);
  const float span = fr.number == "23" ? 0.72f : 0.92f;
  // Slanted straps shift by 72 mm in z from one end to the other. The sign flips with the side of
  // the foot and again for the second strap, so row 30's two straps cross when seen from above.
  const bool slanted = row_is(fr.number, {"14", "29", "30"});
  const bool low_arch = row_is(fr.number, {"29", "42"});
  const bool buckles = fr.detail.smooth && (spec.has_feature("buckle") || row_is(fr.number, {"14", "30"}));
  const float s = foot.side;
  const std::uint32_t h = fr.half;
  const auto fh = static_cast<float>(h);
  for (std::uint32_t i = 0; i < count; ++i) {
    const float z = row.depth0 - row.depth_step * static_cast<float>(i);
    // The same toe-out ramp as in shoe_last_outline, so a strap moves sideways with the part of
    // the shoe beneath it: at z = 0.105 it takes 74 % of toe_out.
    const float shift = fr.toe_out * std::min(1.0f, std::max(0.0f, (z + 0.058f) / 0.22f));
    // Straps after the first lie further back, where the instep is higher, and so get a taller
    // arch. Low-arch rows use 46 mm for each strap instead.
    const float arch = i == 0 ? 0.059f : 0.077f;
    const float slant = slanted ? (i == 0 ? s : -s) : 0.0f;
    const GarmentPart part =
        builder.add_grid_patch(h, 4, false, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t j) {
          // k runs across the strap's width and j along the half circle from the +x end to the -x
          // end; both ends stand at 13 mm.
          const float f = 0.25f * static_cast<float>(k), t = static_cast<float>(j) / fh, b = PI * t;
          const fw::Vec3 p{s * (shift + fr.foot_offset) + std::cos(b) * fr.half_width_factor * fr.width_scale * span,
                           std::sin(b) * (low_arch ? 0.046f : arch) + 0.013f,
                           z + (f - 0.5f) * row.width + (t - 0.5f) * 0.072f * slant};
          fw::Vec3 colour = spec.accent;
          if (i == 0) {
            // The check darkens cells whose indices add up to an even number: t = 0.1 and f = 0.25
            // give 1 + 1 = 2, so the colour drops to 0.73.
            const bool check = fr.number == "43" &&
                               static_cast<std::int32_t>(std::floor(16.0f * t) + std::floor(7.0f * f)) % 2 == 0;
            colour = spec.color * (check ? 0.73f : 1.0f);
          }
          return GarmentVertex{.position = fit::clear_foot(fr.body.female, p),
                               .color = colour,
                               .uv = {7.0f * t, 1.75f * (1.0f - f)}};
        });
    // Only the first strap carries the swatch, and only from a window of it: 0.12 to 0.38 along
    // the strap and 0.32 to 0.54 across.
    if (i == 0 && fr.open) {
      swatch_pass(builder, part, fr.textured, fr.data, [&](std::uint32_t k, std::uint32_t j) {
        return SwatchPoint{0.26f * static_cast<float>(j) / fh + 0.12f, 0.32f + 0.055f * static_cast<float>(k)};
      });
    }
    if (!buckles) continue;
    // Multiplying by s puts the buckle towards the outer side of either foot, moved by the same
    // shift as the strap.
    const float x = s * (0.64f * fr.half_width_factor + shift + fr.foot_offset);
    const fw::Vec3 metal{0.41f, 0.34f, 0.21f};
    // Two rods along the foot and two across it close a frame of 18 by 20 mm around (x, z).
    for (const float e : {-1.0f, 1.0f}) {
      const fw::Vec3 a{x + 0.009f * e, 0.062f, z - 0.01f}, b{x + 0.009f * e, 0.062f, z + 0.01f};
      accessory_tube(
builder, [&](float t) { return a + (b - a) * t; }, 1, 5, 0.002f, metal, 0.0f);
    }
    for (const float e : {-1.0f, 1.0f}) {
      const fw::Vec3 a{x - 0.009f, 0.062f, z + 0.01f * e}, b{x + 0.009f, 0.062f, z + 0.01f * e};
      accessory_tube(
builder, [&](float t) { return a + (b - a) * t; }, 1, 5, 0.002f, metal, 0.0f);
    }
  }
}

void build_toe_loop(GarmentMeshBuilder& builder, const ShoeFrame& fr, const ShoeFoot& foot) {
  // The 26 mm offset is inside the mirrored term, so the loop moves towards the inner side on both
  // feet.
  const float cx = foot.side * (0.69f * fr.toe_out + fr.foot_offset - 0.026f);
  accessory_ribbon(
      builder,
      [&](float t) {
        const float b = PI * t;
        return fw::Vec3{cx + 0.018f * std::cos(b), 0.013f + 0.024f * std::sin(b), 0.121f};
      },
      8, 0.013f, fr.spec->color, 0.0f);
}

void build_shoe_trims(GarmentMeshBuilder& builder, const ShoeFrame& fr, const ShoeFoot& foot) {
  const GarmentSpec& spec = *fr.spec;
  const fw::Vec3 acc = spec.accent;
  const float s = foot.side;
  if (spec.has_feature("lace")) {
    // n must stay at 2 or more, because the spacing below divides by n - 1.
    const std::uint32_t n = fr.number == "15" ? 2 : (fr.number == "32" ? 8 : (fr.tall ? 6 : 5));
    const fw::Vec3 light = mix(fw::Vec3{0.53f, 0.53f, 0.53f}, acc, 0.77f);
    for (std::uint32_t k = 0; k < n; ++k) {
      const float f = static_cast<float>(k) / static_cast<float>(n - 1);
      const float v = 0.45f * (1.0f - f) + f * (fr.tall ? 0.88f : 0.78f);
      // Alternate laces tilt up and down, which gives the row a zigzag look.
      const float slant = k % 2 == 0 ? 0.04f : -0.04f;
      accessory_tube(
          builder,
          [&](float t) {
            // Each lace spans 15 % of the outline, centred on the toe line: a runs from 0.925
            // through 0 to 0.075, with frac handling the wrap. The offset lifts the tube off the
            // upper, most at its middle.
            return shoe_upper_sample(foot.upper, frac((t - 0.5f) * 0.15f), v + (t - 0.5f) * slant).position +
                   fw::Vec3{0.0f, 0.002f + 0.002f * std::sin(PI * t), 0.0015f};
          },
          7, 5, 0.0019f, light, 0.0f);
    }
  }
  if (spec.has_feature("zip")) {
    const auto centre = [&](float t) {
      const float h = t * (fr.collar_height + 0.017f) + 0.126f * (1.0f - t);
      const LegSection leg = fit::body_section_at(fr.body, h, s);
      if (fr.number == "50") return fw::Vec3{leg.centre_x, leg.height, leg.centre_z + leg.radius_z + 0.023f};
      // Runs up the inner side, 21 mm off the leg, just outside a plain shaft, whose offset there
      // peaks at 20 mm. Row 50 has its zip at the front instead.
      return fw::Vec3{leg.centre_x - s * (leg.radius_x + 0.021f), leg.height, leg.centre_z};
    };
    accessory_ribbon(builder, centre, 9, 0.005f, acc, 0.0f);
    builder.add_ellipsoid(centre(0.9f), {0.003f, 0.01f, 0.005f}, mix(fw::Vec3{0.55f, 0.55f, 0.55f}, acc, 0.72f), 5,
                          0.0f);
  }
  if (row_is(fr.number, {"17", "21"})) {
    const fw::Vec3 p = shoe_upper_sample(foot.upper, 0.0f, 0.6f).position + fw::Vec3{0.0f, 0.004f, 0.0f};
    // Both halves start at the same knot point p and reach 19 mm to either side; the sine terms
    // are zero at their ends.
    for (const float e : {-1.0f, 1.0f}) {
      accessory_tube(
          builder,
          [&](float t) {
            return fw::Vec3{p.x + 0.019f * e * t, p.y + 0.004f * std::sin(PI * t), p.z + 0.006f * std::sin(TWO_PI * t)};
          },
          8, 5, 0.002f, acc, 0.0f);
    }
  }
  if (row_is(fr.number, {"03", "06", "31", "36", "37", "38", "39"})) {
    fw::Vec3 q;
    // A tall shoe hangs the tab behind the shaft near the collar, so it needs the leg section; a
    // low one takes the back of the upper, a = 0.5, close to the opening.
    if (fr.tall) {
      const LegSection leg = fit::body_section_at(fr.body, fr.collar_height + 0.009f, s);
      q = {leg.centre_x, leg.height, leg.centre_z - (leg.radius_z + 0.02f)};
    } else {
      q = shoe_upper_sample(foot.upper, 0.5f, 0.94f).position - fw::Vec3{0.0f, 0.0f, 0.003f};
    }
    const fw::Vec3 colour = fr.number == "06" ? fw::Vec3{0.48f, 0.2f, 0.085f} : acc;
    accessory_tube(
        builder,
        [&](float t) {
          return fw::Vec3{q.x + (t - 0.5f) * 0.013f, q.y + 0.019f * std::sin(PI * t), q.z - 0.008f * std::sin(PI * t)};
        },
        9, 5, 0.003f, colour, 0.0f);
  }
  if (row_is(fr.number, {"06", "08", "18", "20", "27", "32", "36", "37", "38", "39", "42", "49"})) {
    const std::uint32_t n = fr.detail.finest ? 18 : 10;
    for (std::uint32_t p = 0; p < n; ++p) {
      // The half step centres each lug in its share of the outline.
      const float u = (static_cast<float>(p) + 0.5f) / static_cast<float>(n);
      const float a = TWO_PI * u;
      const fw::Vec3 c = shoe_sole_sample(foot.sole, u, 0.12f).position +
                         fw::Vec3{0.001f * std::sin(a), 0.0f, 0.001f * std::cos(a)};
      // Lugs stretch along the wall: wider in x at toe and heel, longer in z at the sides. The
      // height follows thin soles, so a 30 mm sole gives 2.4 mm, and stops at 5 mm.
      builder.add_ellipsoid(c,
                            {0.008f + 0.003f * std::abs(std::cos(a)), std::min(0.005f, 0.08f * fr.sole_height),
                             0.008f + 0.004f * std::abs(std::sin(a))},
                            fr.sole_colour * 0.47f, 5, 0.0f);
    }
  }
}

void build_outsole_details(GarmentMeshBuilder& builder, const ShoeFrame& fr, const ShoeFoot& foot) {
  const GarmentSpec& spec = *fr.spec;
  const fw::Vec3 mix58 = mix(spec.color, spec.accent, 0.58f);
  for (std::uint32_t q = 0; q < 52; ++q) {
    accessory_ribbon(
        builder,
        [&](float t) {
          // Each stitch fills 62 % of its slot and leaves the rest as a gap: the first ends at u =
          // 0.0119 and the next starts at 0.0192.
          const float u = (0.62f * t + static_cast<float>(q)) / 52.0f;
          const float a = TWO_PI * u;
          return shoe_sole_sample(foot.sole, u, 0.85f).position +
                 fw::Vec3{0.004f * std::sin(a), 0.0f, 0.004f * std::cos(a)};
        },
        1, 0.0014f, mix58, 0.0f);
  }
  if (!fr.sporty) return;
  const float x0 = foot.side * (0.41f * fr.toe_out + fr.foot_offset);
  for (std::uint32_t i = 0; i < 10; ++i) {
    // Ten bars start 20 mm ahead of the heel. With 0.262 between heel_z and toe_z the spacing is
    // 22 mm and the last bar lies 44 mm short of the toe.
    const float z = fr.heel_z + 0.02f + static_cast<float>(i) * (fr.toe_z - fr.heel_z - 0.042f) / 10.0f;
    accessory_tube(
        builder,
        [&](float t) {
          // The centre is 2 mm above the sole's lowest level, so a 3 mm tube shows 1 mm below it.
          return fw::Vec3{x0 + (t - 0.5f) * 1.45f * fr.half_width_factor, 0.002f - fr.sole_height,
                          z + (t - 0.5f) * 0.012f};
        },
        1, 4, 0.003f, fr.sole_colour * 0.55f, 0.0f);
  }
}

}  // namespace kelvo::garments::accessories
