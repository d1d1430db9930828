#pragma once
// The surfaces of a shoe, sampled by the shoe builder on its own grids once
// per foot: the last's plan outline, the upper raised from it to the
// opening (or, for a boot, to a ring around the ankle) and the sole hung
// below it. Pure; the contexts only refer to values the builder holds.
//
// Turn fraction a goes once around the last: 0 at the toe (+z), 0.25
// towards +x, 0.5 at the heel. Heights are metres above the bare foot's
// sole.

#include <string_view>

#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

namespace kelvo::garments::accessories {

struct ShoeLastContext {
  // The two characters of the row number ("01"); "" matches no row rule.
  std::string_view number;
  // z of the middle of the last: (toe z + heel z) / 2.
  float length_centre = 0.0f;
  // (toe z - heel z) / 2 + 0.012.
  float half_length = 0.0f;
  // Outward shift of the forefoot (toe-out).
  float toe_out = 0.0f;
  std::string_view shape;
  // Distance of the foot's centre line from the body's middle plane.
  float foot_x = 0.0f;
  // -1 for the foot on the -x side, +1 for the other.
  float side = 1.0f;
  // Half-width factor of the foot; the width scales with `size`.
  float half_width = 0.0f;
  // The row's third number.
  float size = 1.0f;
  // Set by the shoe builder: the outline is moved out from the last's
  // middle until it lies FOOT_PLAN_MARGIN outside the plan of the wearer's
  // foot (foot field of the `female` body, its heel at `heel_depth`), so
  // the sole's rim and the upper's foot, which lie on the outline below the
  // height the foot clearance lifts, never cut into the foot.
  bool clears_foot = false;
  std::uint8_t female = 0;
  float heel_depth = 0.0f;
};

inline constexpr float FOOT_PLAN_MARGIN = 0.004f;

struct ShoeUpperContext {
  const ShoeLastContext* last = nullptr;
  std::string_view shape;
  float foot_x = 0.0f;
  float side = 1.0f;
  float half_width = 0.0f;
  // Collar height, or for a boot the shaft height (the row's second number).
  float shaft = 0.0f;
  // shaft > 0.1: the opening is a ring around the leg at 0.126 m.
  bool boot = false;
  FitBody body;
  const GarmentSpec* spec = nullptr;
  std::string_view number;
  MeshDetail detail;
  // The row's feature words tested once; null reads them from spec.
  const AccessoryWords* words = nullptr;
};

struct ShoeSoleContext {
  const ShoeLastContext* last = nullptr;
  // runner, trail or court.
  bool toe_spring = false;
  std::string_view number;
  // heel, or rows 35, 46, 50.
  bool heeled = false;
  // The row's first number: the tread lies at y = -sole_height.
  float sole_height = 0.0f;
  const GarmentSpec* spec = nullptr;
  fw::Vec3 sole_colour{};
};

// (x, 0, z) of the last's outline at turn fraction a.
fw::Vec3 shoe_last_outline(const ShoeLastContext& context, float a);
// The upper at (a, b): b from the outline (0) to the opening (1).
patterns::SurfaceSample shoe_upper_sample(const ShoeUpperContext& context, float a, float b);
// What the upper's point at turn fraction a shares along its column: the
// outline point, the turn's cosine and sine, the opening point and the toe
// box bulge. A grid computes it once per column instead of once a vertex.
struct ShoeUpperColumn {
  fw::Vec3 outline{};
  float d = 0.0f, s = 0.0f;
  fw::Vec3 opening{};
  // The opening's height exponent: 0.7 for a boot, 0.44 otherwise.
  float exponent = 0.0f;
  float bulge = 0.0f;
};
ShoeUpperColumn shoe_upper_column(const ShoeUpperContext& context, float a);
// The upper at (a, b) from shoe_upper_column(context, a).
patterns::SurfaceSample shoe_upper_sample(const ShoeUpperContext& context, float a, float b,
                                          const ShoeUpperColumn& column);
// The sole wall at (a, b): b from the tread (0) to the sole's top (1).
patterns::SurfaceSample shoe_sole_sample(const ShoeSoleContext& context, float a, float b);
// The same on the outline point at a worked out beforehand (same result):
// a grid reads it once per column.
patterns::SurfaceSample shoe_sole_sample(const ShoeSoleContext& context, float a, float b, fw::Vec3 outline);

}  // namespace kelvo::garments::accessories
