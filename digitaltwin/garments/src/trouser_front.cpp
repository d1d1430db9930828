// The last details of each leg pass (zip ring, leg topstitching) and the
// front stage: fly strip, belt loops, fly topstitching and waistband button,
// or the drawstring cords.

#include <array>
#include <cmath>
#include <vector>

#include "surface_math.hpp"
#include "trouser_pieces.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

std::vector<float> ribbon_rows() {
  std::vector<float> rows(13);
  for (std::uint32_t r = 0; r <= 12; ++r) rows[r] = static_cast<float>(r) / 12.0f;
  return rows;
}

// Loop turn fractions: the first five for other fabrics with "loops", the
// last six for denim.
constexpr std::array<float, 11> LOOP_TURNS = {0.11f, 0.25f, 0.5f,  0.75f, 0.89f, 0.11f,
                                              0.24f, 0.42f, 0.58f, 0.76f, 0.89f};

void build_belt_loop(GarmentMeshBuilder& builder, const TrouserFrame& fr, float a0) {
  const float theta0 = TWO_PI * a0;
  const fw::Vec3 out{std::sin(theta0), 0.0f, std::cos(theta0)};
  const fw::Vec3 colour = fr.spec->color * 0.83f;
  builder.add_grid_patch(3, 3, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    const float u = static_cast<float>(r) / 3.0f;
    const float f = 0.7f + 0.27f * u;
    const float b = 0.006f + 0.003f * std::sin(PI * u);
    const float a = a0 + (static_cast<float>(c) / 3.0f - 0.5f) * 0.014f;
    return GarmentVertex{.position = hip_point_at(fr, a, f) + out * b,
                         .color = colour,
                         .alpha = 1.0f,
                         .sway = 0.0f,
                         .sway_aux = 0.0f,
                         .uv = {3.5f * static_cast<float>(c) / 3.0f, 3.5f * (1.0f - u)}};
  });
}

// The fly's centre line: from 0.008 of a turn off the front centre, out to
// 0.035 and back, from 0.17 to 0.87 of the way from crotch to waist.
fw::Vec3 fly_point(const TrouserFrame& fr, float s) {
  return hip_point_at(fr, 0.008f + 0.027f * std::sin(2.8f * s), 0.17f + 0.7f * s);
}

}  // namespace

void build_zip_ring(GarmentMeshBuilder& builder, const TrouserFrame& fr, const patterns::TrouserLegContext& leg) {
  // Lifted 3 mm radially at its own turn, so the ring stands out of the
  // leg all round (the front, s = 0, is a plain +z lift).
  const patterns::TrouserLegRow row = patterns::trouser_leg_row(leg, 0.48f);
  builder.add_ribbon(
      [&](float s) {
        const float a = TWO_PI * s;
        return patterns::trouser_leg_sample(leg, row, s).position +
               fw::Vec3{0.003f * std::sin(a), 0.0f, 0.003f * std::cos(a)};
      },
      ribbon_rows(), 0.005f, fr.spec->accent, 1.0f, 0.3f);
}

void build_leg_topstitching(GarmentMeshBuilder& builder, const TrouserFrame& fr,
                            const patterns::TrouserLegContext& leg) {
  // The side seam runs down one column: its sine, cosine and powers are
  // worked out once (the powers again only when the row's exponent changes).
  // Near the crotch the seam blends into the hip point of its own turn,
  // which is also worked out once.
  patterns::TrouserLegColumn outer = patterns::trouser_leg_column(leg, leg.side > 0.0f ? 0.25f : 0.75f);
  outer.turn = fit::TorsoTurn::of(outer.a);
  outer.has_turn = true;
  const CurveFn side_seam = [&](float q) {
    const patterns::TrouserLegRow row = patterns::trouser_leg_row(leg, 0.91f * q, false);
    patterns::raise_trouser_leg_column(outer, row);
    return patterns::trouser_leg_sample(leg, row, outer).position + fw::Vec3{0.0018f * leg.side, 0.0f, 0.0f};
  };
  for (std::uint32_t k = 0; k < 48; ++k)
    builder.add_stitch_dash(side_seam, k, 48, 0.0014f, fr.thread_colour, 1.0f, 0.22f);
  const patterns::TrouserLegRow hem_row = patterns::trouser_leg_row(leg, 0.032f);
  // Only positions are taken here; without a crotch blend on the hem row
  // the column's shading and crotch drop are never read.
  const bool position_only = !(hem_row.blend > 0.0f);
  const CurveFn hem = [&](float q) {
    patterns::TrouserLegColumn column = position_only ? patterns::trouser_leg_position_column(leg, q)
                                                      : patterns::trouser_leg_column(leg, q);
    patterns::raise_trouser_leg_column(column, hem_row);
    return patterns::trouser_leg_sample(leg, hem_row, column).position +
           fw::Vec3{column.s, 0.0f, column.c} * 0.0019f;
  };
  for (std::uint32_t k = 0; k < 30; ++k) builder.add_stitch_dash(hem, k, 30, 0.0014f, fr.thread_colour, 1.0f, 0.34f);
}

void build_trouser_front(GarmentMeshBuilder& builder, const TrouserFrame& fr) {
  const fw::Vec3 p0 =
      patterns::trouser_hip_point(fr.hip, 0.0f, patterns::trouser_height_at(0.904f, fr.waist), 0.0f);
  const fw::Vec3 button{p0.x, p0.y, p0.z + 0.004f};

  if (fr.words.fly) {
    builder.add_ribbon([&](float s) { return fly_point(fr, s) + fw::Vec3{0.0f, 0.0f, 0.003f}; }, ribbon_rows(),
                       0.0045f, fr.spec->color * 0.7f, 1.0f, 0.0f);
    if (fr.detail.smooth) {
      if (fr.denim) {
        for (std::size_t i = 5; i < 11; ++i) build_belt_loop(builder, fr, LOOP_TURNS[i]);
      } else if (fr.words.loops) {
        for (std::size_t i = 0; i < 5; ++i) build_belt_loop(builder, fr, LOOP_TURNS[i]);
      }
    }
    if (fr.detail.finest && fr.denim) {
      const CurveFn stitch = [&](float q) { return fly_point(fr, q) + fw::Vec3{0.0038f, 0.0f, 0.0044f}; };
      for (std::uint32_t k = 0; k < 21; ++k)
        builder.add_stitch_dash(stitch, k, 21, 0.0013f, {0.36f, 0.23f, 0.12f}, 1.0f, 0.0f);
    }
    builder.add_ellipsoid(button, {0.005f, 0.005f, 0.0029f}, {0.23f, 0.21f, 0.18f}, 7, 0.0f);
    return;
  }

  // Drawstring cords, first on the -x side, hanging from the button point.
  const fw::Vec3 accent = fr.spec->accent;
  for (const float s : {-1.0f, 1.0f}) {
    builder.add_cord_tube(
        [&](float t) {
          return fw::Vec3{button.x + s * (0.012f + 0.021f * t), button.y - 0.066f * t,
                          button.z + 0.012f * std::sin(PI * t)};
        },
        6, 5, 0.0024f, [&](std::uint32_t r, std::uint32_t j) {
          const float t = static_cast<float>(r) / 6.0f;
          return CordVertexStyle{.color = accent, .alpha = 1.0f, .sway = 0.18f, .sway_aux = 0.0f,
                                 .uv = {4.0f * static_cast<float>(j) / 5.0f, 3.5f * (1.0f - t)}};
        });
  }
}

}  // namespace kelvo::garments::apparel::detail
