#pragma once
// The pieces of the top and coat builder, in build order. Each appends one
// or more grid parts to the builder and reads only the frame.

#include <cstdint>

#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/top_coat_frame.hpp"

namespace kelvo::garments::apparel::detail {

// Body shell; returns its part (always the garment's first).
GarmentPart build_body_shell(GarmentMeshBuilder& builder, const TopCoatFrame& frame);
// Inset panel and its edge band (rows with "inset").
void build_inset_panel(GarmentMeshBuilder& builder, const TopCoatFrame& frame);
// Rib neckband and, at the smooth tiers, the back tape (boxy rib rows).
void build_rib_neckband(GarmentMeshBuilder& builder, const TopCoatFrame& frame);
// Both shoulder straps and the strap top band.
void build_shoulder_straps(GarmentMeshBuilder& builder, const TopCoatFrame& frame);
// Hem and top facings, then the front facings of an open front.
void build_body_facings(GarmentMeshBuilder& builder, const TopCoatFrame& frame, const GarmentPart& shell);
// One sleeve (side -1 in the armhole at 3S/4, +1 at S/4) with its trims.
void build_sleeve(GarmentMeshBuilder& builder, const TopCoatFrame& frame, const GarmentPart& shell, float side);

// Turn fraction of shell column c at body-row fraction f with the back
// vent opened (identity above the vent or without one).
float vent_turn(const TopCoatFrame& frame, std::uint32_t column, float f) noexcept;
// The turn remap an open front applies at height fraction t.
float opened_turn(const TopCoatFrame& frame, float u, float t) noexcept;
// Whether quad (row, column) of the shell lies in an armhole hole.
bool in_armhole(const TopCoatFrame& frame, std::uint32_t row, std::uint32_t column) noexcept;
// The pattern pass of one vertex: with detail coordinates the vertex gets
// (p, q) and a white colour so the fabric texture shows; otherwise the
// palette colour at (p, q) is baked in. Alpha is kept. detail_uvs must
// already reach the vertex.
void apply_pattern(GarmentMeshBuilder& builder, bool detail_uvs, const GarmentDataRow& data, std::size_t vertex,
                   float p, float q) noexcept;
// Grows detail_uvs to the vertex count with the "no detail" coordinate.
void pad_detail_uvs(GarmentMeshBuilder& builder);

// One vertex from a surface sample with the piece's uv.
inline GarmentVertex sample_vertex(const patterns::SurfaceSample& s, fw::Vec2 uv) noexcept {
  return {.position = s.position, .color = s.color, .alpha = s.alpha, .sway = s.sway, .sway_aux = s.sway_aux, .uv = uv};
}

}  // namespace kelvo::garments::apparel::detail
