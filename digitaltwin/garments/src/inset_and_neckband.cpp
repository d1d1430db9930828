// Optional pieces right after the shell: the inner inset panel with its
// edge band, and the rib neckband with the back tape of boxy rib tops.

#include <cmath>
#include <vector>

#include "surface_math.hpp"
#include "top_coat_pieces.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::PI;
using garments::detail::TWO_PI;

// The panel is a grid of rows + 1 by cols + 1 sample points. Both patches read the same ctx and
// the same column fractions, so the edge band lines up with the panel column by column.
void build_inset_panel(GarmentMeshBuilder& builder, const TopCoatFrame& fr) {
  const patterns::InsetContext ctx{.hem_height = fr.hem_height, .body = fr.body, .spec = fr.spec};
  // Half the segment count, but never below 10: 20 and 21 segments both give 10 columns, 64 give
  // 32.
  const std::uint32_t cols = fr.detail.segments < 21 ? 10 : fr.detail.segments / 2;
  const std::uint32_t rows = std::max(fr.detail.rings, 8u);
  const auto across = [cols](std::uint32_t c) { return static_cast<float>(c) / static_cast<float>(cols); };
  builder.add_grid_patch(cols, rows, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    const float a = static_cast<float>(r) / static_cast<float>(rows), s = across(c);
    return sample_vertex(patterns::inset_sample(ctx, s, a), {14.0f * s, 13.3f * (1.0f - a)});
  });
  // Edge band over the panel's last stretch: its three rows sample a at 1, 0.983 and 0.966, so it
  // overlaps the panel instead of extending it.
  builder.add_grid_patch(cols, 2, false, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t c) {
    const float f = static_cast<float>(k) / 2.0f, s = across(c);
    patterns::SurfaceSample sm = patterns::inset_sample(ctx, s, 1.0f - 0.034f * f);
    // The offset is 0.0015 on both edges of the band and 0.0025 on its middle row, which keeps it
    // in front of the panel and slightly rounded.
    const float d = 0.0015f + 0.001f * std::sin(PI * f);
    // Columns fan out from -0.57 PI to 0.57 PI, so the middle column (s = 0.5) is pushed straight
    // along +z and the outer ones mostly sideways.
    const float theta = (s - 0.5f) * PI * 1.14f;
    sm.position.x += d * std::sin(theta);
    sm.position.z += d * std::cos(theta);
    sm.color = sm.color * 0.85f;
    return sample_vertex(sm, {14.0f * s, 0.7f * (1.0f - f)});
  });
}

void build_rib_neckband(GarmentMeshBuilder& builder, const TopCoatFrame& fr) {
  const std::uint32_t s = fr.segments;
  const fw::Vec3 colour = fr.spec->color;
  // Outwards and up by d.
  const auto lift = [](fw::Vec3 p, float d, float theta) {
    return fw::Vec3{p.x + d * std::sin(theta), p.y + d, p.z + d * std::cos(theta)};
  };
  // A closed front turns each column the same at every height.
  const bool per_vertex = patterns::torso_turn_varies_with_height(fr.torso);
  // Filled only when the turn does not depend on height. It holds s + 1 entries so that turns[c]
  // is also valid for the closing column c = s.
  std::vector<patterns::TorsoTurn> turns;
  if (!per_vertex)
    for (std::uint32_t c = 0; c <= s; ++c)
      turns.push_back(patterns::torso_turn(fr.torso, static_cast<float>(c) / static_cast<float>(s), 0.0f));
  builder.add_grid_patch(s, 3, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t c) {
    const float h = static_cast<float>(k) / 3.0f;
    const float u = static_cast<float>(c) / static_cast<float>(s), theta = TWO_PI * u;
    // The upper edge (h = 1) is always at t = 1. The lower edge is at 0.93 in front and drops to
    // 0.88 at the centre back, where -cos(theta) reaches 1.
    const float t = 1.0f - (1.0f - h) * (0.07f + 0.05f * std::max(-std::cos(theta), 0.0f));
    const patterns::SurfaceSample sm =
        per_vertex ? patterns::torso_sample(fr.torso, u, t) : patterns::torso_sample(fr.torso, turns[c], u, t);
    const float wave = std::sin(PI * h);
    return GarmentVertex{.position = lift(sm.position, 0.0015f + 0.0017f * wave, theta),
                         .color = colour * (0.72f + 0.16f * wave),
                         .alpha = 1.0f,
                         .sway = 0.0f,
                         .sway_aux = 0.0f,
                         .uv = {21.0f * u, 1.19f * (1.0f - h)}};
  });
  if (!fr.detail.smooth) return;
  builder.add_grid_patch(16, 2, false, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t j) {
    const float p = static_cast<float>(j) / 16.0f, h = static_cast<float>(k) / 2.0f;
    // Centred on the back: u runs from 0.34 to 0.66 around 0.5.
    const float u = 0.34f + 0.32f * p;
    // The tape sags in its middle: its lower edge is at 0.838 at the ends and 0.82 in the centre.
    // Its highest point, 0.851, stays below the neckband's lowest edge at 0.88.
    const float t = 0.82f + 0.018f * std::abs(2.0f * p - 1.0f) + 0.013f * h;
    const patterns::SurfaceSample sm = patterns::torso_sample(fr.torso, u, t);
    const float wave = std::sin(PI * h);
    return GarmentVertex{.position = lift(sm.position, 0.0016f + 0.0014f * wave, TWO_PI * u),
                         .color = colour * (0.79f + 0.13f * wave),
                         .alpha = 1.0f,
                         .sway = 0.0f,
                         .sway_aux = 0.0f,
                         .uv = {8.4f * p, 0.35f * (1.0f - h)}};
  });
}

}  // namespace kelvo::garments::apparel::detail
