// Facings turn the shell's cut edges inwards so the garment shows a
// thickness at its hem, its upper edge and, when open, its front edges.
// On open coats they are welded to the shell so the cloth motion moves
// them with the edge they line.

#include <cmath>
#include <vector>

#include "surface_math.hpp"
#include "top_coat_pieces.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::PI;

namespace {

// Hem (t0 0, extends up) or top (extends down) facing.
GarmentPart edge_facing(GarmentMeshBuilder& builder, const TopCoatFrame& fr, bool hem) {
  const std::uint32_t s = fr.segments;
  const float t0 = hem ? 0.0f : (fr.straps_or_racer ? 0.8f : 1.0f);
  const float extent = hem ? 0.014f : -0.01f;
  const GridFacing facing = hem ? GridFacing::Inward : GridFacing::Outward;
  // Every row of a band hangs from the same edge sample of its column.
  std::vector<patterns::SurfaceSample> edge(s + 1);
  for (std::uint32_t c = 0; c <= s; ++c) {
    // The hem facing follows the vent at its widest.
    const float up = hem ? vent_turn(fr, c, 0.0f) : static_cast<float>(c) / static_cast<float>(s);
    edge[c] = patterns::torso_sample(fr.torso, up, t0);
  }
  const GarmentPart part = builder.begin_part(s, 2, !fr.open_front);
  for (std::uint32_t k = 0; k <= 2; ++k) {
    const float a = static_cast<float>(k) / 2.0f;
    const float d = a * (0.006f - 0.0015f * std::sin(PI * a));
    for (std::uint32_t c = 0; c <= s; ++c) {
      const float u = static_cast<float>(c) / static_cast<float>(s);
      const patterns::SurfaceSample& sm = edge[c];
      fw::Vec3 n{sm.position.x, 0.0f, sm.position.z - 0.021f};
      n = garments::detail::normalise_or(n, {0.0f, 0.0f, 0.0f});
      const fw::Vec3 pos{sm.position.x - d * n.x, sm.position.y + a * extent, sm.position.z - d * n.z};
      builder.push_vertex({.position = pos,
                           .color = sm.color * (0.86f - 0.22f * a),
                           .alpha = sm.alpha,
                           .sway = sm.sway,
                           .sway_aux = 0.0f,
                           .uv = {28.0f * u, 1.4f * (1.0f - a)}});
    }
  }
  builder.push_grid_frames(part, facing);
  for (std::uint32_t k = 0; k < 2; ++k)
    for (std::uint32_t c = 0; c < s; ++c)
      if (!(hem && fr.vent_rows > 0 && c == s / 2)) builder.push_grid_quad(part, k, c, facing);
  return part;
}

GarmentPart front_facing(GarmentMeshBuilder& builder, const TopCoatFrame& fr, float edge) {
  const float w = (1.0f - 2.0f * edge) * 0.026f;
  const std::uint32_t rows = fr.rows;
  return builder.add_grid_patch(
      2, rows, false, edge == 0.0f ? GridFacing::Inward : GridFacing::Outward, [&](std::uint32_t r, std::uint32_t j) {
        const float f = static_cast<float>(r) / static_cast<float>(rows);
        const float s = static_cast<float>(j) / 2.0f;
        patterns::SurfaceSample sm = patterns::torso_sample(fr.torso, edge + s * w, body_row_height(r, rows));
        sm.position.z -= std::max(0.0f, 0.007f * s - 0.0025f * std::sin(PI * s));
        return GarmentVertex{.position = sm.position,
                             .color = sm.color * (0.89f - 0.13f * s),
                             .alpha = 1.0f,
                             .sway = sm.sway,
                             .sway_aux = 0.0f,
                             .uv = {1.05f * s, 17.5f * (1.0f - f)}};
      });
}

void weld(GarmentMeshBuilder& builder, std::uint64_t target, std::uint64_t source) {
  builder.welds.push_back({static_cast<std::uint32_t>(target), static_cast<std::uint32_t>(source)});
}

}  // namespace

void build_body_facings(GarmentMeshBuilder& builder, const TopCoatFrame& fr, const GarmentPart& shell) {
  const std::uint32_t s = fr.segments, rows = fr.rows;
  const GarmentPart hem = edge_facing(builder, fr, true);
  if (fr.coat_open)
    for (std::uint32_t k = 0; k <= 2; ++k)
      for (std::uint32_t c = 0; c <= s; ++c) weld(builder, hem.first_vertex + k * (s + 1) + c, shell.first_vertex + c);
  edge_facing(builder, fr, false);
  if (!fr.open_front) return;
  for (const float edge : {0.0f, 1.0f}) {
    const GarmentPart face = front_facing(builder, fr, edge);
    if (!fr.coat_open) continue;
    const std::uint32_t column = edge == 0.0f ? 0 : s;
    for (std::uint32_t r = 0; r <= rows; ++r)
      for (std::uint32_t j = 0; j <= 2; ++j)
        weld(builder, face.first_vertex + r * 3 + j, shell.first_vertex + std::uint64_t{r} * (s + 1) + column);
  }
}

}  // namespace kelvo::garments::apparel::detail
