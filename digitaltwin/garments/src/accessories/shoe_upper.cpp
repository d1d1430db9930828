// The upper (closed, or over the front only), the boot shaft and the ankle
// strap with its back strap and buckle.

#include <cmath>
#include <vector>

#include "../surface_math.hpp"
#include "../top_coat_pieces.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "shoe_pieces.hpp"

namespace kelvo::garments::accessories {

using garments::detail::frac;
using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

using apparel::detail::sample_vertex;

// A straight rod of four segments and one row between two points.
void buckle_rod(GarmentMeshBuilder& builder, fw::Vec3 from, fw::Vec3 to, fw::Vec3 colour) {
  builder.add_cord_tube([&](float t) { return from + (to - from) * t; }, 1, 4, 0.0016f, 0.03f,
                        [&](std::uint32_t r, std::uint32_t j) {
                          return CordVertexStyle{.color = colour,
                                                 .uv = {4.0f * static_cast<float>(j) / 4.0f,
                                                        3.5f * (1.0f - static_cast<float>(r))}};
                        });
}

}  // namespace

// Builds either a front-only patch or a closed ring. Both first compute one ShoeUpperColumn per
// grid column, so the outline, opening and profile work is done once rather than again for each
// ring.
void build_upper(GarmentMeshBuilder& builder, const ShoeFrame& fr, const ShoeFoot& foot) {
  const std::uint32_t r_count = fr.rings;
  const auto fr_count = static_cast<float>(r_count);
  const float s = foot.side;
  if (fr.shape == "mule" || fr.number == "23") {
    // The front 56 % of the outline, from u = 0.72 past the toe to 0.28.
    const std::uint32_t t = fr.two_thirds;
    const auto ft = static_cast<float>(t);
    // Wraps past the toe: the first column is at 0.72, the middle one at 0 and the last at 0.28.
    const auto around = [&](std::uint32_t i) { return frac(0.56f * (static_cast<float>(i) / ft) + 0.72f); };
    std::vector<ShoeUpperColumn> columns(t + 1);
    for (std::uint32_t i = 0; i <= t; ++i) columns[i] = shoe_upper_column(foot.upper, around(i));
    const GarmentPart part =
        builder.add_grid_patch(t, r_count, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t i) {
          const float v = static_cast<float>(r) / fr_count, w = static_cast<float>(i) / ft;
          // The texture uses w rather than the wrapped outline position, which jumps from near 1
          // to 0 at the toe and would tear the mapping there.
          return sample_vertex(shoe_upper_sample(foot.upper, around(i), v, columns[i]),
                               {10.5f * w, 7.0f * (1.0f - v)});
        });
    // The swatch position is left unwrapped for the same reason, running from 0.72 to 1.28, and is
    // mirrored by the side.
    swatch_pass(builder, part, fr.textured, fr.data, [&](std::uint32_t r, std::uint32_t i) {
      return SwatchPoint{s * (0.56f * static_cast<float>(i) / ft + 0.72f), 1.0f - static_cast<float>(r) / fr_count};
    });
    return;
  }
  const std::uint32_t n = fr.segments;
  const auto fn = static_cast<float>(n);
  // One column more than there are segments: the last repeats the first position but carries u =
  // 1, so the texture closes at the seam.
  std::vector<ShoeUpperColumn> columns(n + 1);
  for (std::uint32_t i = 0; i <= n; ++i) columns[i] = shoe_upper_column(foot.upper, static_cast<float>(i) / fn);
  const GarmentPart part =
      builder.add_grid_patch(n, r_count, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t i) {
        const float v = static_cast<float>(r) / fr_count, u = static_cast<float>(i) / fn;
        return sample_vertex(shoe_upper_sample(foot.upper, u, v, columns[i]), {16.0f * u, 8.75f * (1.0f - v)});
      });
  // A tall shoe's upper covers swatch heights 1 down to 0.65; the shaft
  // continues from there.
  const float k = fr.tall ? 0.35f : 1.0f;
  swatch_pass(builder, part, fr.textured, fr.data, [&](std::uint32_t r, std::uint32_t i) {
    return SwatchPoint{s * static_cast<float>(i) / fn, 1.0f - k * static_cast<float>(r) / fr_count};
  });
}

// Fills the grid by hand so that the leg section is looked up once per ring. Vertices must be
// pushed ring by ring, n + 1 in each, before close_grid joins them, and the swatch pass follows on
// the finished part.
void build_boot_shaft(GarmentMeshBuilder& builder, const ShoeFrame& fr, const ShoeFoot& foot) {
  const GarmentSpec& spec = *fr.spec;
  const std::uint32_t n = fr.segments, rings = fr.rings;
  const auto fn = static_cast<float>(n), frings = static_cast<float>(rings);
  const bool gored = row_is(fr.number, {"31", "40"});
  const bool puffer = spec.has_feature("puffer"), quilt = spec.has_feature("quilt");
  const bool stripe = spec.has_feature("stripe"), panel = spec.has_feature("panel");
  const fw::Vec3 c = spec.color, acc = spec.accent;
  const fw::Vec3 mix90 = c + (acc - c) * 0.9f, mix37 = c + (acc - c) * 0.37f;
  const GarmentPart part = builder.begin_part(n, rings, true);
  for (std::uint32_t r = 0; r <= rings; ++r) {
    const float v = static_cast<float>(r) / frings;
    // Rings run from 0.126, where a boot's upper opens, to 26 mm above collar_height.
    const float h = (fr.collar_height + 0.026f) * v + 0.126f * (1.0f - v);
    const LegSection leg = fit::body_section_at(fr.body, h, foot.side);
    // Zero at the bottom and top rings, so the swell shapes the middle and leaves the ends where
    // they are. A negative swell draws the shaft in: row 40 is 7 mm closer to the leg at
    // mid-height.
    const float bulge = std::sin(PI * v);
    const float band = frac(34.0f * v) > 0.5f ? 0.83f : 1.0f;
    for (std::uint32_t i = 0; i <= n; ++i) {
      const float u = static_cast<float>(i) / fn, a = TWO_PI * u;
      float swell = 0.0f, e = 0.0f;
      if (fr.number == "35") {
        swell = -0.007f;
        // The number of ripples must be whole, or the first and last columns would not meet.
        e = 0.0015f * std::cos(23.0f * a);
      } else {
        swell = fr.number == "40" ? -0.007f : 0.005f;
        if (puffer) {
          // Seven puffs up the shaft, standing out by 7 mm in the grooves and 18 mm at the crests.
          // Puffer takes precedence over quilt when a spec has both.
          e = std::abs(std::sin(7.0f * PI * v)) * 0.011f + 0.007f;
        } else if (quilt) {
          // Two families of diagonal lines form diamonds: the product is zero on either family and
          // at most 3.5 mm between them. Going once round adds 9 half waves, which the absolute
          // values hide, so the seam closes.
          e = 0.0035f * std::abs(std::sin((9.0f * u + 8.0f * v) * PI)) * std::abs(std::sin((9.0f * u - 8.0f * v) * PI));
        }
      }
      const float out = swell * bulge + e;
      fw::Vec3 colour;
      // The order sets priority: side gores first, then the collar band, stripes, and last the
      // panel or plain colour. The ribs in the gores stop at v = 0.92, where the collar band
      // starts.
      if (gored && std::abs(std::sin(a)) > 0.78f && v > 0.13f) {
        colour = v < 0.92f ? acc * band : acc;
      } else if (v > 0.92f) {
        colour = acc;
      } else if (stripe && (frac(8.0f * v) < 0.24f || std::abs(u - 0.25f) < 0.026f || std::abs(u - 0.75f) < 0.026f)) {
        // Eight level bands, each filling 24 % of its pitch, plus an upright band on either side
        // of the leg.
        colour = mix90;
      } else {
        // Adding both cell indices staggers the panels from row to row: u = 0.35 and v = 0.3 give
        // 2 + 1 = 3, so that cell is tinted.
        colour = panel && static_cast<std::int32_t>(std::floor(6.0f * u) + std::floor(4.0f * v)) % 3 == 0 ? mix37 : c;
        if (fr.detail.smooth && quilt) {
          // Uses the same lines as the quilt relief above, so keep the factors equal. The shade is
          // 0.81 on a seam and back to full once the smaller sine reaches 0.2.
          const float seam = std::min(std::abs(std::sin((9.0f * u + 8.0f * v) * PI)),
                                      std::abs(std::sin((9.0f * u - 8.0f * v) * PI)));
          colour = colour * (0.81f + 0.19f * std::min(1.0f, 5.0f * seam));
        }
      }
      builder.push_vertex({.position = {leg.centre_x + std::sin(a) * (leg.radius_x + 0.015f + out), leg.height,
                                        leg.centre_z + std::cos(a) * (leg.radius_z + 0.016f + out)},
                           .color = colour,
                           .uv = {15.0f * u, 13.3f * (1.0f - v)}});
    }
  }
  builder.close_grid(part, GridFacing::Outward);
  swatch_pass(builder, part, fr.textured, fr.data, [&](std::uint32_t r, std::uint32_t i) {
    // Continues from 0.65, where the tall upper's swatch ends, down to 0 at the collar.
    return SwatchPoint{foot.side * static_cast<float>(i) / fn, 0.65f * (1.0f - static_cast<float>(r) / frings)};
  });
}

void build_ankle_strap(GarmentMeshBuilder& builder, const ShoeFrame& fr, const ShoeFoot& foot) {
  const GarmentSpec& spec = *fr.spec;
  const float h0 = fr.number == "27" ? 0.087f : 0.076f;
  const float w = fr.number == "42" ? 0.024f : 0.014f;
  const float s = foot.side;
  const std::uint32_t n = fr.segments;
  const auto fn = static_cast<float>(n);
  // The strap, the upper end of the back strap and the buckle take their positions from this one
  // function, so they stay together when the offsets change.
  const auto ring_point = [&](float h, float a) { return clear_leg_at(fr, s, h, leg_point(fr, s, h, a, 0.005f, 0.002f)); };
  builder.add_grid_patch(n, 2, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t i) {
    const float f = 0.5f * static_cast<float>(k);
    const float a = TWO_PI * static_cast<float>(i) / fn;
    // The cosine tilts the strap: 10 mm lower in front and 10 mm higher behind. On row 27 its
    // centre line goes from 77 mm to 97 mm.
    const float h = h0 + (f - 0.5f) * w - 0.01f * std::cos(a);
    return GarmentVertex{.position = ring_point(h, a),
                         .color = spec.color * (0.82f + 0.18f * std::sin(PI * f)),
                         .uv = {6.0f * static_cast<float>(i) / fn, 0.875f * (1.0f - f)}};
  });

  // Back strap: a straight ribbon from the back of the upper to the back of
  // the ankle strap, so its direction is the one chord P1 - P0.
  const fw::Vec3 p0 = shoe_upper_sample(foot.upper, 0.5f, 0.97f).position;
  // The 10 mm is the strap's rise at the back, and 0.45 w brings the point down to just above its
  // lower edge: 79.7 mm for the usual 14 mm strap.
  const float h1 = h0 + 0.01f - 0.45f * w;
  const fw::Vec3 p1 = ring_point(h1, PI);
  const float half = 0.69f * w / 2.0f;
  const fw::Vec3 dir = garments::detail::normalise_or(p1 - p0, {0.0f, 0.0f, 0.0f});
  // Turns the chord a quarter turn in the x-y plane to get the ribbon's width direction. A chord
  // along z, or of no length, has no such turn, and the fallback then lays the width along x.
  const fw::Vec3 across = garments::detail::normalise_or({dir.y, -dir.x, 0.0f}, {1.0f, 0.0f, 0.0f});
  builder.add_grid_patch(1, 5, false, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t e) {
    const float t = static_cast<float>(k) / 5.0f;
    const fw::Vec3 centre = p0 + (p1 - p0) * t;
    const fw::Vec3 p = centre + across * (e == 0 ? -half : half);
    return GarmentVertex{.position = clear_leg_at(fr, s, h1, p),
                         .color = spec.color,
                         .uv = {3.5f * static_cast<float>(e), 3.5f * (1.0f - t)}};
  });

  if (!fr.detail.smooth) return;
  // Picks the outer side of the foot. The cosine is zero there, so the tilt does not change the
  // buckle's height.
  const float a = s < 0.0f ? 1.5f * PI : 0.5f * PI;
  const fw::Vec3 q = ring_point(h0 + (0.52f - 0.5f) * w - 0.01f * std::cos(a), a) + fw::Vec3{s * 0.003f, 0.0f, 0.0f};
  const fw::Vec3 brass{0.44f, 0.3f, 0.16f};
  // Level rods near the strap's edges, then upright ones across its full width, close a frame that
  // grows with w and stays 18 mm long.
  for (const float e : {-1.0f, 1.0f})
    buckle_rod(builder, {q.x, q.y + 0.46f * e * w, q.z - 0.009f}, {q.x, q.y + 0.46f * e * w, q.z + 0.009f}, brass);
  for (const float e : {-1.0f, 1.0f})
    buckle_rod(builder, {q.x, q.y - w / 2.0f, q.z + 0.009f * e}, {q.x, q.y + w / 2.0f, q.z + 0.009f * e}, brass);
}

}  // namespace kelvo::garments::accessories
