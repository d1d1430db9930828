#pragma once
// How a trouser leg, a boot and the legs underneath meet: the trouser leg's
// cross-section by height, the boot-shaft clearance, and the radii of the
// dressed legs that swinging coats and skirts must clear.

#include <array>
#include <optional>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::garments {

struct TrouserLegSection {
  float centre_x, centre_y, centre_z;
  float radius_x, radius_z;
  // Knee blend g and width factor J.
  float knee_blend, width_factor;
};

// Heights at which leg_clearance_radii answers, in order.
inline constexpr std::array<float, 5> LEG_CLEARANCE_HEIGHTS = {0.8f, 0.65f, 0.465f, 0.282f, 0.098f};

namespace apparel {

TrouserLegSection trouser_leg_section(const FitBody& body, const GarmentSpec& trousers, const TrousersParams& params,
                                      float h, float side);
// The same with the row's "straight" word already looked up (per-vertex
// callers resolve it once per build).
TrouserLegSection trouser_leg_section(const FitBody& body, const GarmentSpec& trousers, const TrousersParams& params,
                                      float h, float side, bool straight);

// What the section reads that does not depend on the height: the body's
// leg at the fixed heights it compares with and the row's data. A leg's
// samples share one; the result is the same as looking them up per call.
struct TrouserLegConstants {
  bool straight = false;
  // Tucked into a boot (the identifier, boot top and hem width of the same
  // params the sections are asked with), read once instead of per section.
  bool tucked = false;
  LegSection knee{}, foot{}, at_046{}, at_045{};
  float radius_x_048 = 0.0f;
  GarmentDataRow row;
};
TrouserLegConstants trouser_leg_constants(const FitBody& body, const GarmentSpec& trousers,
                                          const TrousersParams& params, float side, bool straight);
// The section with the constants and the body's leg at (h, side) given.
TrouserLegSection trouser_leg_section(const GarmentSpec& trousers, const TrousersParams& params, float h,
                                      const TrouserLegConstants& constants, const LegSection& body_at_h);

// The catalog resolves OutfitContext::trousers (a global row index).
// `drawn_trouser_reach`, when given, is how far the trousers as drawn reach
// from the leg's axis at each height (0 where nothing is to be covered): an
// authored pair is as loose as its author made it, 1.3 to 1.6 cm beyond
// the row's model on the thighs and shins. Each radius then covers that
// reach with the same clearance it gives the model.
std::array<float, 5> leg_clearance_radii(const FitBody& body, const OutfitContext& outfit,
                                         const GarmentCatalog& catalog,
                                         const std::optional<std::array<float, 5>>& drawn_trouser_reach = std::nullopt);

}  // namespace apparel

namespace fit {

// Pulls a lower-leg point into a boot shaft (tucked trousers) or pushes it
// out of one, fading out from 8 mm to 60 mm above the boot top b.
fw::Vec3 clear_boot_shaft(const FitBody& body, fw::Vec3 p, float h, float side, float b, bool tucked);
// The same with the leg's section at (h, side) already looked up.
fw::Vec3 clear_boot_shaft(fw::Vec3 p, float h, float b, bool tucked, const LegSection& section_at_h);

}  // namespace fit

}  // namespace kelvo::garments
