#pragma once
// What the backpack pieces share: the row's measures, the surface contexts
// and the derived depths; and the pieces after the body, in emission order.

#include <string_view>

#include "kelvo/digitaltwin/garments/backpack_surfaces.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"

namespace kelvo::garments::accessories {

struct BackpackFrame {
  const GarmentSpec* spec = nullptr;
  FitBody body;
  MeshDetail detail;
  std::string_view shape, number;
  float height = 0.0f, width = 0.0f, depth = 0.0f, layer = 0.0f;
  BackpackMeasures measures;
  // Depth of the pack's axis at its top: the torso's back at the pack top
  // (at most -0.109) less the layer and the stand-off.
  float axis_top_depth = 0.0f;
  // Heights are male-scale; this turns them into the wearer's.
  float height_scale = 1.0f;
  const BackpackBodyContext* surface = nullptr;

  fw::Vec3 sample(float a, float v) const { return backpack_body_sample(*surface, a, v).position; }
};

// Per strap side: shoulder strap, back-panel strip, strap pocket, slider,
// frame stay, buckle strap and clip, wheel.
void build_strap_side(GarmentMeshBuilder& builder, const BackpackFrame& frame, float side);
// Top handles, the side carry handle and the hip belt.
void build_handles_and_belt(GarmentMeshBuilder& builder, const BackpackFrame& frame);
// Compression straps or sternum straps.
void build_cross_straps(GarmentMeshBuilder& builder, const BackpackFrame& frame);

}  // namespace kelvo::garments::accessories
