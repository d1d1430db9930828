// The sole wall, its two caps, the heel column and the heel's top lift.

#include <array>
#include <cmath>
#include <vector>

#include "../surface_math.hpp"
#include "../top_coat_pieces.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "shoe_pieces.hpp"

namespace kelvo::garments::accessories {

using garments::detail::signed_pow;
using garments::detail::TWO_PI;

namespace {

fw::Vec3 rgb(const patterns::SurfaceSample& s) noexcept { return s.color; }

struct HeelMeasures {
  float half_width, half_length, exponent;
  bool slim;
  float top_scale;
  float ring_scale(float v) const noexcept {
    return slim ? 0.35f + 0.65f * v * v * v : 0.91f + 0.12f * std::abs(2.0f * v - 1.0f);
  }
};

// Rows 24, 35 and 50 stand on a squarish block; the slim heel of rows 23,
// 25 and 46 serves every other heel-block row too.
HeelMeasures heel_measures(std::string_view number) noexcept {
  if (row_is(number, {"24", "35", "50"})) return {0.04f, 0.041f, 0.38f, false, 1.03f};
  return {0.017f, 0.023f, 0.86f, true, 0.35f};
}

}  // namespace

void build_sole(GarmentMeshBuilder& builder, const ShoeFrame& fr, const ShoeFoot& foot) {
  const std::uint32_t s = fr.segments;
  const auto fs = static_cast<float>(s);
  // The wall's bottom and top rings are the caps' rims: sampled once.
  // So is the last's outline under each column.
  std::vector<fw::Vec3> outline(s + 1);
  for (std::uint32_t i = 0; i <= s; ++i) outline[i] = shoe_last_outline(foot.last, static_cast<float>(i) / fs);
  std::array<std::vector<patterns::SurfaceSample>, 2> rims;
  for (std::size_t e = 0; e < 2; ++e) {
    rims[e].resize(s + 1);
    for (std::uint32_t i = 0; i <= s; ++i)
      rims[e][i] = shoe_sole_sample(foot.sole, static_cast<float>(i) / fs, static_cast<float>(e), outline[i]);
  }
  builder.add_grid_patch(s, 4, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t i) {
    const float u = static_cast<float>(i) / fs, v = 0.25f * static_cast<float>(k);
    const patterns::SurfaceSample wall =
        k == 0 ? rims[0][i] : (k == 4 ? rims[1][i] : shoe_sole_sample(foot.sole, u, v, outline[i]));
    return apparel::detail::sample_vertex(wall, {14.0f * u, 2.2749999f * (1.0f - v)});
  });
  const float cx = foot.side * (0.42f * fr.toe_out + fr.foot_offset);
  for (const float v : {0.0f, 1.0f}) {
    // Bottom cap faces down with the plain rule, the top cap up with the
    // opposite sign.
    const GridFacing facing = v == 0.0f ? GridFacing::Outward : GridFacing::Inward;
    builder.add_grid_patch(s, 3, true, facing, [&](std::uint32_t k, std::uint32_t i) {
      const float f = static_cast<float>(k) / 3.0f;
      const float g = 0.998f * f + 0.002f;
      const float u = static_cast<float>(i) / fs;
      const patterns::SurfaceSample& rim = rims[v == 0.0f ? 0 : 1][i];
      // Inside its rim the top cap lies on the last's underside (y = 0),
      // where the foot stands: at the rim's 14 mm it would lie 12 mm up
      // inside the foot.
      const float y = v == 0.0f || k == 3 ? rim.position.y : 0.0f;
      return GarmentVertex{.position = {g * rim.position.x + (1.0f - g) * cx, y,
                                        g * rim.position.z + (1.0f - g) * fr.foot_mid_z},
                           .color = rgb(rim),
                           .uv = {7.0f * u, 7.0f * (1.0f - f)}};
    });
  }
}

void build_heel(GarmentMeshBuilder& builder, const ShoeFrame& fr, const ShoeFoot& foot) {
  const HeelMeasures m = heel_measures(fr.number);
  const std::uint32_t h = fr.half;
  const auto fh = static_cast<float>(h);
  const float x0 = foot.side * fr.foot_offset;
  builder.add_grid_patch(h, 4, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t i) {
    const float v = static_cast<float>(k) / 4.0f, u = static_cast<float>(i) / fh;
    const float a = TWO_PI * u, q = m.ring_scale(v);
    return GarmentVertex{.position = {x0 + q * signed_pow(std::sin(a), m.exponent) * m.half_width,
                                      0.009f * v - fr.sole_height * (1.0f - v),
                                      q * signed_pow(std::cos(a), m.exponent) * m.half_length - 0.084f},
                         .color = fr.sole_colour * 0.83f,
                         .uv = {4.0f * u, 3.5f * (1.0f - v)}};
  });
  builder.add_grid_patch(h, 2, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t i) {
    const float g = std::max(0.5f * static_cast<float>(k), 0.001f);
    const float a = TWO_PI * static_cast<float>(i) / fh;
    return GarmentVertex{
        .position = {x0 + g * m.top_scale * signed_pow(std::sin(a), m.exponent) * m.half_width, -fr.sole_height,
                     g * (m.top_scale * signed_pow(std::cos(a), m.exponent) * m.half_length - 0.084f) -
                         (1.0f - g) * 0.084f},
        .color = fr.sole_colour * 0.62f,
        .uv = {4.0f * static_cast<float>(i) / fh, 3.5f * (1.0f - 0.5f * static_cast<float>(k))}};
  });
}

}  // namespace kelvo::garments::accessories
