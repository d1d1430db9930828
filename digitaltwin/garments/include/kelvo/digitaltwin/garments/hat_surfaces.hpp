#pragma once
// The surfaces of a hat, sampled by the hat builder on its crown and brim
// grids: a crown of revolution around the head, shaped per shape word and
// row, fitted over the scalp chart of the wearer's sex; and a brim running
// out from the crown's band. Pure. Turn fraction a goes once around the
// head, 0 at the front (+z), 0.25 towards +x.

#include <string_view>

#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

namespace kelvo::garments::accessories {

struct HatCrownContext {
  // The two characters of the row number; "" matches no row rule.
  std::string_view number;
  std::string_view shape;
  const GarmentSpec* spec = nullptr;
  MeshDetail detail;
  // Head half width across: 0.094 female, 0.098 male.
  float half_width = 0.098f;
  // The row's third number, the fit scale.
  float fit = 1.0f;
  float crown_height = 0.0f;
  // Middle of the crown's band.
  fw::Vec3 centre{};
  bool female = false;
  // Its head pivot is the scalp chart's.
  FitBody body;
  // The row's feature words tested once; null reads them from spec.
  const AccessoryWords* words = nullptr;
};

struct HatBrimContext {
  // A front peak only (cap, visor, flatcap).
  bool peak = false;
  std::string_view number;
  // Slopes down towards its edge (bucket, cloche, "drape").
  bool soft = false;
  float width = 0.0f;
  const GarmentSpec* spec = nullptr;
  const HatCrownContext* crown = nullptr;
  // The row's feature words tested once; null reads them from spec.
  const AccessoryWords* words = nullptr;
};

// Lift of the hat centre above the head pivot and the crown height, by
// shape word and the row's first number (crown size).
struct HatMeasures {
  float lift = 0.012f;
  float crown_height = 0.0f;
};
HatMeasures hat_measures(std::string_view shape, float size) noexcept;

// The scalp margin a crown point keeps at height fraction b.
float hat_scalp_margin(std::string_view number, float b) noexcept;

// The crown at (a, b): b from the band (0) to the top (1).
patterns::SurfaceSample hat_crown_sample(const HatCrownContext& context, float a, float b);
// The brim at (a, b): b from the crown's band (0) to the edge (1), lowered
// by drop.
fw::Vec3 hat_brim_sample(const HatBrimContext& context, float a, float b, float drop);
// The crown's band point the brim at a grows from; a crown sample, so a
// grid that reuses it per column saves one per vertex.
fw::Vec3 hat_brim_band(const HatBrimContext& context, float a);
// The brim at (a, b) from the band point hat_brim_band(context, a).
fw::Vec3 hat_brim_sample(const HatBrimContext& context, float a, float b, float drop, fw::Vec3 band);

}  // namespace kelvo::garments::accessories
