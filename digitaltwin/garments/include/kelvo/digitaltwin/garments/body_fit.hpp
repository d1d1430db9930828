#pragma once
// Where the two stylised bodies are: piecewise-linear section tables of the
// arms, the legs and the body outline, one per sex. Heights are male-scale
// metres (a female height is that times FEMALE_HEIGHT_SCALE). The lookups
// clamp to their tables; they never extrapolate and never allocate.

#include <cstdint>

#include "fw/math/vec3.hpp"

namespace kelvo::garments {

inline constexpr float FEMALE_HEIGHT_SCALE = 0.97004277f;

// Which body the fit functions fit to.
struct FitBody {
  // Head pivot of the sex's scalp chart, metres in body space.
  fw::Vec3 head_pivot{};
  // 0 male, 1 female.
  std::uint8_t female = 0;

  bool is_female() const noexcept { return female != 0; }
};

struct ArmSection {
  float centre_x, centre_y, centre_z, radius_a, radius_b;
};
struct LegSection {
  float centre_x, height, centre_z, radius_x, radius_z;
};
struct BodyOutline {
  float half_width, back_z, front_z;
};

namespace fit {

// The body of one sex (0 male, 1 female) with the head pivot of that sex's
// built-in scalp chart. The first call parses the chart (see builtin_fits).
FitBody fit_body(std::uint8_t female);
// The body with a given head pivot, for tools that build without the scalp
// chart (the garment data generator) and for tests.
FitBody fit_body(std::uint8_t female, fw::Vec3 head_pivot_m);

// Arm at fraction t (0 shoulder, 1.05 wrist); side multiplies centre x.
ArmSection arm_section_at(const FitBody& body, float t, float side);
// One leg at male-scale height h; the returned height is scaled for a female.
LegSection body_section_at(const FitBody& body, float h, float side);
// Outline of the whole body at male-scale height h.
BodyOutline body_outline_at(const FitBody& body, float h);

}  // namespace fit

}  // namespace kelvo::garments
