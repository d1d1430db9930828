#pragma once
// Colour of a garment surface at a sample: the row's colour with the stripe,
// panel and quilt patterns its feature words ask for. Pure.

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::garments::patterns {

// u: turn fraction, v: height fraction (both in [0, 1]); detail: the smooth
// flag of the caller's mesh detail (quilt lines need it).
fw::Vec3 surface_colour(const GarmentSpec& spec, float u, float v, bool detail);

// The three pattern words of a row, tested once. Per-vertex callers pass
// them to the overload below instead of searching the feature list at
// every sample (same results).
struct PatternWords {
  bool stripe = false, panel = false, quilt = false;
  static PatternWords of(const GarmentSpec& spec) noexcept;
};
fw::Vec3 surface_colour(const GarmentSpec& spec, const PatternWords& words, float u, float v, bool detail);

}  // namespace kelvo::garments::patterns
