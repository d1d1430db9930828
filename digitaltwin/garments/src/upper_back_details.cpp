// The first four detail groups of tops and coats: the shrug tie, the back
// yoke with its stitching, the two back box pleats and the cable ribs. All
// of them are samples of the garment's own torso surface moved off it by a
// few millimetres, so they follow the ease and opening of this garment.

#include <array>
#include <cmath>

#include "upper_detail_pieces.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::frac;
using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

// Height fraction of the yoke's lower edge at s across the back: lowest at
// the back centre, rising towards the arms.
float yoke_edge(float s) noexcept { return 0.695f - 0.086f * std::pow(2.0f * std::abs(s - 0.5f), 0.83f); }

}  // namespace

void add_shrug_tie(DetailPass& pass) {
  // The two edges of the opening at neckline height: an open front keeps
  // u = 0 and u = 1 apart, so the cord spans the gap.
  const fw::Vec3 p0 = pass.sample(0.0f, 0.971f).position;
  const fw::Vec3 p1 = pass.sample(1.0f, 0.971f).position;
  const auto centre = [p0, p1](float t) {
    const fw::Vec3 p = p0 * (1.0f - t) + p1 * t;
    return fw::Vec3{p.x, p.y, p.z + 0.002f + 0.002f * std::sin(PI * t)};
  };
  pass.builder.add_cord_tube(centre, 5, 5, 0.0016f, [](std::uint32_t r, std::uint32_t j) {
    return CordVertexStyle{.color = HARDWARE_BROWN,
                           .uv = {4.0f * to_float(j) / 5.0f, 3.5f * (1.0f - to_float(r) / 5.0f)}};
  });
}

void add_back_yoke(DetailPass& pass) {
  const std::uint32_t h = pass.detail.segments / 2;
  const fw::Vec3 colour = pass.colour;
  pass.builder.add_grid_patch(h, 2, false, GridFacing::Outward, [&](std::uint32_t m, std::uint32_t c) {
    const float w = to_float(m) / 2.0f;
    const float s = to_float(c) / to_float(h);
    const float u = 0.328f + 0.344f * s;
    const patterns::SurfaceSample p = pass.sample(u, yoke_edge(s) + 0.02f * w);
    return GarmentVertex{.position = radial_offset(p.position, 0.0015f + 0.0007f * w, u),
                         .color = colour * (0.76f + 0.16f * w),
                         .alpha = p.alpha,
                         .sway = p.sway,
                         .sway_aux = p.sway_aux,
                         .uv = {10.5f * s, 1.12f * (1.0f - w)}};
  });
  if (!pass.detail.finest) return;
  // A thread a third of the way from the garment colour to the accent.
  const fw::Vec3 thread = pass.accent * 0.33f + colour * 0.67f;
  const auto curve = [&pass](float q) {
    const float u = 0.328f + 0.344f * q;
    fw::Vec3 p = radial_offset(pass.sample(u, yoke_edge(q) + 0.012f).position, 0.00192f, u);
    p.z -= 0.001f;
    return p;
  };
  for (std::uint32_t k = 0; k < 36; ++k) pass.builder.add_stitch_dash(curve, k, 36, 0.0009f, thread, 1.0f, 0.0f);
}

void add_box_pleats(DetailPass& pass) {
  const std::uint32_t n = pass.detail.rings;
  for (const float side : {-1.0f, 1.0f}) {
    pass.builder.add_grid_patch(3, n, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
      const float t = to_float(r) / to_float(n);
      const float s = to_float(c) / 3.0f;
      const patterns::SurfaceSample p = pass.sample(0.5f + side * (0.02f + 0.012f * s), 0.18f + 0.487f * t);
      fw::Vec3 position = p.position;
      // The fold stands off the back most at its outer column, mid-height.
      position.z -= (0.001f + 0.005f * s) * std::max(std::sin(PI * t), 0.0f);
      return GarmentVertex{.position = position,
                           .color = p.color * (0.85f + 0.14f * s),
                           .alpha = p.alpha,
                           .sway = p.sway,
                           .sway_aux = p.sway_aux,
                           .uv = {1.225f * s, 11.2f * (1.0f - t)}};
    });
  }
}

// Base turns of the eight cables: four each side of the front and back centre.
constexpr std::array<float, 8> CABLE_TURNS = {0.018f, 0.065f, 0.435f, 0.482f, 0.518f, 0.565f, 0.935f, 0.982f};

void add_cable_ribs(DetailPass& pass) {
  const std::uint32_t rows = pass.detail.finest ? 36 : 22;
  const fw::Vec3 colour = pass.colour * 0.92f;
  for (const float u0 : CABLE_TURNS) {
    for (const float phase : {0.0f, PI}) {
      pass.builder.add_grid_patch(4, rows, false, GridFacing::Outward, [&](std::uint32_t i, std::uint32_t c) {
        const float t = to_float(i) / to_float(rows);
        const float a = to_float(c) / 4.0f;
        // Four full twists over the height.
        const float alpha = TWO_PI * 4.0f * t + phase;
        // A strand near the front centre may cross it; its turn wraps.
        const float u = frac(u0 + 0.0038f * (a - 0.5f) + 0.004f * std::sin(alpha));
        const patterns::SurfaceSample p = pass.sample(u, 0.1f + 0.66f * t);
        const float round = std::sin(PI * a);
        // A rounded strand that swells where it crosses over the other.
        const float d = (0.0016f + 0.0007f * std::cos(alpha)) * round + 0.0007f;
        return GarmentVertex{.position = radial_offset(p.position, d, u),
                             .color = colour * (0.85f + 0.15f * round),
                             .alpha = p.alpha,
                             .sway = p.sway,
                             .sway_aux = p.sway_aux,
                             .uv = {1.225f * a, 11.2f * (1.0f - t)}};
      });
    }
  }
}

}  // namespace kelvo::garments::apparel::detail
