#pragma once
// The surfaces of a backpack, sampled by the backpack builder: the pack's
// centre line behind the clothed back, the rounded-box body around it, the
// zip line over the body, and the shoulder strap's path held onto the
// torso. Pure. Turn fraction a goes around the pack's section: 0 against
// the wearer's back (+z), 0.5 on the outer face, 0.25 towards +x; b runs
// from the bottom (0) to the top (1). Heights are male-scale metres, scaled
// for a female body where a point is produced.

#include <array>
#include <string_view>

#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

namespace kelvo::garments::accessories {

struct BackpackBackContext {
  // Male-scale height of the pack's top: 1.337 with "hipbelt", else 1.3.
  float top = 1.3f;
  // The row's first number.
  float height = 0.0f;
  FitBody body;
  const GarmentSpec* spec = nullptr;
  std::string_view number;
  float coat_layer = 0.0f;
  // Distance of the centre line behind the back surface and coat layer.
  float back_offset = 0.0f;
  // The row's feature words tested once; null reads them from spec.
  const AccessoryWords* words = nullptr;
};

struct BackpackBodyContext {
  // Superellipse exponent of the section: 0.23 nearly square .. 0.78 round.
  float exponent = 0.78f;
  std::string_view shape;
  std::string_view number;
  const GarmentSpec* spec = nullptr;
  const BackpackBackContext* back = nullptr;
  float width = 0.0f;
  float depth = 0.0f;
  MeshDetail detail;
  // The row's feature words tested once; null reads them from spec.
  const AccessoryWords* words = nullptr;
};

struct StrapPathContext {
  std::array<fw::Vec3, 6> points{};
  FitBody body;
  // The coat layer.
  float margin = 0.0f;
};

// What the builder derives from the row: the pack top (male scale), the
// stand-off of the centre line behind the clothed back and the section's
// exponent.
struct BackpackMeasures {
  float top = 1.3f;
  float stand_off = 0.0f;
  float exponent = 0.78f;
};
BackpackMeasures backpack_measures(const GarmentSpec& spec, std::string_view shape, float depth) noexcept;

// Centre of the pack's section at height fraction t.
fw::Vec3 backpack_back_point(const BackpackBackContext& context, float t);
patterns::SurfaceSample backpack_body_sample(const BackpackBodyContext& context, float a, float b);
// What every point of the section at height fraction b shares: its centre,
// its width factor before the one-sided growth, its depth factor. A grid
// computes it once per ring instead of once a vertex.
struct BackpackRing {
  fw::Vec3 centre{};
  float width_factor = 1.0f;
  float depth_factor = 1.0f;
};
BackpackRing backpack_body_ring(const BackpackBodyContext& context, float b);
// The body at (a, b) from backpack_body_ring(context, b).
patterns::SurfaceSample backpack_body_sample(const BackpackBodyContext& context, float a, float b,
                                             const BackpackRing& ring);
// The row's zip line at t in [0, 1], 6 mm outside the body.
fw::Vec3 backpack_zip_point(std::string_view number, const BackpackBodyContext& context, float t);
// The strap at x in [0, 1]: a uniform Catmull-Rom curve through the six
// points, held onto the clothed torso for 0.37 <= x < 0.96.
fw::Vec3 strap_path_point(const StrapPathContext& context, float x);

}  // namespace kelvo::garments::accessories
