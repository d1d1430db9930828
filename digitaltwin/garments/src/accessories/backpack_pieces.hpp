#pragma once
// What the backpack pieces share: the row's measures, the surface contexts
// and the derived depths; and the pieces after the body, in emission order.

#include <string_view>
#include <vector>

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

// Pocket centres (around) and their common width: three narrow ones,
// one wide front pocket, or none.
struct PocketLayout {
  std::vector<float> centres;
  float width = 0.0f;
};
PocketLayout pocket_layout(const GarmentSpec& spec, std::string_view number);

enum class Closure { None, Flap, RollTop };
// A roll top with "roll", else a flap on flap packs and the rows that name
// one.
Closure backpack_closure(const GarmentSpec& spec, std::string_view shape, std::string_view number);
// Up fraction of the flap's bottom edge at p across the flap.
float flap_edge(std::string_view number, float p) noexcept;
// Zip path fractions of the pullers.
std::vector<float> zip_puller_stations(std::string_view number);

// Pockets, then the closure, right after the end caps.
void build_pockets(GarmentMeshBuilder& builder, const BackpackFrame& frame);
void build_closure(GarmentMeshBuilder& builder, const BackpackFrame& frame);
// Per strap side: shoulder strap, back-panel strip, strap pocket, slider,
// frame stay, buckle strap and clip, wheel.
void build_strap_side(GarmentMeshBuilder& builder, const BackpackFrame& frame, float side);
// Top handles, the side carry handle and the hip belt.
void build_handles_and_belt(GarmentMeshBuilder& builder, const BackpackFrame& frame);
// Compression straps or sternum straps.
void build_cross_straps(GarmentMeshBuilder& builder, const BackpackFrame& frame);
// Zip tape with its pullers (detailed) and teeth (finest).
void build_zip(GarmentMeshBuilder& builder, const BackpackFrame& frame);
// Row 01's front ribbon and loop, the drawstring and the cord lacing.
void build_front_trims(GarmentMeshBuilder& builder, const BackpackFrame& frame);
// Piping seams round the front panel (detailed, rows 40, 44, 49).
void build_piping(GarmentMeshBuilder& builder, const BackpackFrame& frame);

}  // namespace kelvo::garments::accessories
