#pragma once
// What the hat trims share with the builder, and the trims in emission
// order. Each appends its parts for the whole hat.

#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/hat_surfaces.hpp"

namespace kelvo::garments::accessories {

struct HatFrame {
  const GarmentSpec* spec = nullptr;
  MeshDetail detail;
  std::string_view shape, number;
  const AccessoryWords* words = nullptr;
  const HatCrownContext* crown = nullptr;
  // Null without a brim.
  const HatBrimContext* brim = nullptr;
  HatMeasures measures;
  fw::Vec3 pivot{}, centre{};
  float fit = 1.0f, head_radius = 0.098f;
  std::uint32_t brim_rows = 0;

  fw::Vec3 crown_at(float u, float v) const { return hat_crown_sample(*crown, u, v).position; }
};

// Knit cables ("cable", detailed).
void build_hat_cables(GarmentMeshBuilder& builder, const HatFrame& frame);
// Brim stitch lines (ultra, with a brim).
void build_brim_stitching(GarmentMeshBuilder& builder, const HatFrame& frame);
// Back strap, snap, and on row 01 eyelets and label; mask neck; flaps;
// drawstrings; beret stalk; side eyelets; top button, pom-pom or knot;
// crown seam stitching.
void build_hat_trims(GarmentMeshBuilder& builder, const HatFrame& frame);

}  // namespace kelvo::garments::accessories
