#pragma once
// The surfaces of trousers: the seat and hip surface above the crotch, one
// leg below it, the pleat offset both carry, and the two curves the pocket
// details follow. Pure functions of a context record and their parameters.
//
// Heights are male-scale metres; a female body's returned y is that times
// FEMALE_HEIGHT_SCALE while every threshold compares the unscaled height.
// Angles: 0 faces +z (the wearer's front), positive angles turn towards +x.
//
// Feature words are resolved once per build into TrouserWords: a leg or hip
// sample runs once per vertex, and searching the '+' list at every sample
// would cost more than the sample. The string forms below read the list
// afresh and give the same results bit for bit.

#include <string_view>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"
#include "kelvo/digitaltwin/garments/trouser_leg_fit.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

namespace kelvo::garments::patterns {

inline constexpr float TROUSER_CROTCH_HEIGHT = 0.772f;

// Every feature word the trouser builder and its surfaces read.
struct TrouserWords {
  bool forwardpleat = false, pleat = false;
  bool liner = false, cargo = false, pockets = false, fly = false;
  bool zip = false, loops = false, draw = false;
  bool rib = false, straight = false, puffer = false;
  PatternWords pattern;

  static TrouserWords of(const GarmentSpec& spec) noexcept;
};

// What the pleat offset reads: the two pleat words and the seat's span.
struct PleatFrame {
  bool forwardpleat = false;
  bool pleat = false;
  float crotch = TROUSER_CROTCH_HEIGHT;
  float waist = 1.0f;
};

// Outward offset in metres at angle theta and height h: two forward pleats,
// or fourteen folds fanning down from the waist ("forwardpleat" wins), or 0.
float trouser_pleat_offset(const PleatFrame& pleats, float theta, float h) noexcept;
// The same, reading the feature list at each call.
float trouser_pleat_offset(std::string_view features, float theta, float h, float crotch, float waist) noexcept;

struct TrouserHipContext {
  FitBody body;
  float leg_ease = 1.0f;  // thigh width factor (TrousersNumbers::leg_ease)
  float cling = 0.95f;
};

// The fitted seat-and-hip point at angle theta and height h, its ease
// increased by `offset`.
fw::Vec3 trouser_hip_point(const TrouserHipContext& hip, float theta, float h, float offset);
// The same on the angle's turn and the body's outline at h worked out
// beforehand (same result): a grid shares them along columns and rings.
fw::Vec3 trouser_hip_point(const TrouserHipContext& hip, const fit::TorsoTurn& turn, float h, float offset,
                           const BodyOutline& outline_at_h);

struct TrouserLegContext {
  float hem = 0.08f;
  float crotch = TROUSER_CROTCH_HEIGHT;
  FitBody body;
  const GarmentSpec* spec = nullptr;
  TrousersParams params;
  float side = -1.0f;
  float stiffness = 0.39f;
  bool smooth = false;
  TrouserHipContext hip;
  PleatFrame pleats;
  float cling = 0.95f;
  bool tucked = false;
  bool denim = false;
  TrouserWords words;
  // The leg section's height-independent lookups for this side; fill with
  // apparel::trouser_leg_constants (the builder's leg context does).
  apparel::TrouserLegConstants constants;
};

// Everything of a leg sample that depends on the height alone: a ring of
// samples shares one.
struct TrouserLegRow {
  float v = 0.0f, h = 0.0f, o = 1.0f;
  LegSection body{};
  TrouserLegSection section{};
  bool ring_clearance = false;
  std::int32_t ring = 0;
  float ring_fraction = 0.0f;
  fit::LegClearanceBand leg_band{};  // the body's leg clearance at h
  float fade = 0.0f;   // weight of the leg clearance (0 at the hem)
  float blend = 0.0f;  // weight of the crotch target
  // Hip points at 0 and pi for the inner side's bridge; without them a
  // sample that needs them works them out itself.
  bool has_bridge = false;
  fw::Vec3 bridge_front{}, bridge_back{};
  float fold = 0.0f, knee = 0.0f, denim_fade_knee = 0.0f, denim_fade_rise = 0.0f;
  float sway = 0.0f;
  // Exponent of the cross-section (1 below the knee, 0.74 near the crotch).
  float power = 1.0f;
  // The body's outline at h for the crotch target (where blend > 0).
  bool has_outline = false;
  BodyOutline outline{};
};
TrouserLegRow trouser_leg_row(const TrouserLegContext& leg, float v, bool bridge = true);

// The gain of a leg sample's pull towards the body's own leg section, the
// same on both legs (the legs' body rings mirror each other).
inline constexpr float TROUSER_RING_GAIN = 1.0f;

// One leg sample: u around the leg (0 front), v from the hem (0) to the
// crotch (1).
SurfaceSample trouser_leg_sample(const TrouserLegContext& leg, float u, float v);
// The same on a row made by trouser_leg_row (same result).
SurfaceSample trouser_leg_sample(const TrouserLegContext& leg, const TrouserLegRow& row, float u);

// Everything of a leg sample that depends on the column alone. A grid of
// samples works its sine, cosine and powers out once per column (the powers
// again only when the row's exponent changes), not once per sample.
struct TrouserLegColumn {
  float u = 0.0f, a = 0.0f, s = 0.0f, c = 1.0f;
  float shade = 1.0f;       // shading around the leg at the finer tiers
  float inner = 0.0f;       // max(-s side, 0): weight of the crotch bridge
  float inner_drop = 0.0f;  // inner^0.7 where the bridge applies
  bool raised = false;      // sx and cz hold s and c raised to `power`
  float power = 0.0f;
  float sx = 0.0f, cz = 0.0f;
  // The turn of the hip point the outer side blends into near the crotch;
  // a grid fills it once per column, a lone sample works it out itself.
  bool has_turn = false;
  fit::TorsoTurn turn{};
};
TrouserLegColumn trouser_leg_column(const TrouserLegContext& leg, float u);
// The same column for a sample whose position alone is used, on a row with
// no crotch blend: the shading and the crotch drop, which only the colour
// and the blend read, are left out (a cosine and a power less).
TrouserLegColumn trouser_leg_position_column(const TrouserLegContext& leg, float u);
// Raises the column's sine and cosine to the row's exponent unless they
// already are.
void raise_trouser_leg_column(TrouserLegColumn& column, const TrouserLegRow& row);
// The sample on a row and a column raised to its exponent (same result).
SurfaceSample trouser_leg_sample(const TrouserLegContext& leg, const TrouserLegRow& row,
                                 const TrouserLegColumn& column);

// A turn fraction and a height fraction (0 at the crotch, 1 at the waist).
struct TurnAndHeight {
  float turn = 0.0f;
  float height = 0.0f;
};

// The front pocket opening at p in [0, 1] on leg side sigma: slanted, or
// scooped for denim.
TurnAndHeight front_pocket_curve(float p, float sigma, bool denim) noexcept;
// The back pocket of leg side sigma: u across, v from the bottom up; the
// bottom edge is pointed. Not wrapped (it never needs to be).
TurnAndHeight back_pocket_map(float u, float v, float sigma) noexcept;

// Male-scale height at fraction f of the way from the crotch to the waist.
inline float trouser_height_at(float f, float waist) noexcept {
  return TROUSER_CROTCH_HEIGHT * (1.0f - f) + waist * f;
}

}  // namespace kelvo::garments::patterns
