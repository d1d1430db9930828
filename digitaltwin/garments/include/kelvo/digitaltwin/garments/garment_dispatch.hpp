#pragma once
// The single entry of garment construction: choose the builder by the row's
// kind, cut a boot's shaft under trousers, run the builder, then finish the
// record (welds, then seam normals) and hand it back by value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"

namespace kelvo::garments {

enum class QualityTier : std::uint8_t { Eco = 0, Balanced = 1, Power = 2, Ultra = 3 };

// Mesh resolution of a quality tier; builders derive their grid sizes from it.
struct MeshDetail {
  std::uint32_t segments = 12;
  std::uint32_t rings = 6;
  // Coarse details (balanced and finer).
  bool smooth = false;
  // Stitching and the finest details (ultra only).
  bool finest = false;

  static constexpr MeshDetail for_tier(QualityTier tier) noexcept {
    switch (tier) {
      case QualityTier::Eco: return {12, 6, false, false};
      case QualityTier::Balanced: return {20, 10, true, false};
      case QualityTier::Power: return {28, 16, true, false};
      case QualityTier::Ultra: return {40, 24, true, true};
    }
    return {12, 6, false, false};
  }
};

// What the rest of the outfit means for the garment being built.
struct OutfitContext {
  // Global catalog row index of the equipped trousers.
  std::optional<std::uint32_t> trousers;
  // Numbers 1..3 of the equipped top (kind 0 only).
  std::optional<std::array<float, 3>> top;
  float top_layer = 0.021f;
  float coat_third = 0.0f;
  float coat_layer = 0.0f;
  // Height of a boot shaft's top (shaft + 0.026 for shafts of 0.13 or more).
  float boot_top = 0.0f;
  float shoe_collar = 0.0f;
  bool double_tailored_coat = false;
};

// A top or coat row's numbers by name; top_or_coat_params reads them from
// the row.
struct TopOrCoatParams {
  OutfitContext outfit;
  std::string neckline;
  float hem_height_m = 0.0f;     // UpperNumbers::hem_height
  float ease_factor = 0.0f;      // UpperNumbers::ease; 1 = close to the body
  float sleeve_fraction = 0.0f;  // UpperNumbers::sleeve_length; sleeve length as a fraction of the arm, 0 = sleeveless
};

// The named numbers and neckline of a top or coat row (kind 0) for this outfit.
TopOrCoatParams top_or_coat_params(const GarmentSpec& row, const OutfitContext& outfit);

// A trousers row's numbers by name; trousers_params reads them from the row.
struct TrousersParams {
  OutfitContext outfit;
  float waist_height_m = 0.0f;      // TrousersNumbers::waist_height
  float hem_height_m = 0.0f;        // TrousersNumbers::hem_height; the legs run from here up
  float thigh_width_factor = 0.0f;  // TrousersNumbers::leg_ease; 1 = the body's own thigh
  float hem_width_factor = 0.0f;    // TrousersNumbers::hem_ease; at or above boot_threshold the legs go over a boot
};

// The named numbers of a trousers row (kind 1) for this outfit.
TrousersParams trousers_params(const GarmentSpec& row, const OutfitContext& outfit) noexcept;

// Hem width factor at or above which trousers go over a boot rather than
// into it: 1.45 for a boot top of 0.27 or more, else 1.22.
float boot_threshold(float boot_top) noexcept;

// The boot rule: the shaft under trousers that go over the boot is cut to
// 5 mm above their hem, never below 0.13. Shafts under 0.13 are never cut.
float apply_boot_rule(float shaft, const GarmentSpec* trousers, float boot_top) noexcept;

namespace apparel {

// Builds one garment. The catalog resolves OutfitContext::trousers (a
// global row index) for the boot rule.
GarmentMeshBuilder build_garment_mesh(const GarmentSpec& spec, const FitBody& body, const MeshDetail& detail,
                                      const OutfitContext& outfit, const GarmentCatalog& catalog);

// The two finishing passes, exposed for the builders' own tests.
void apply_welds(GarmentMeshBuilder& builder);
void apply_seam_normals(GarmentMeshBuilder& builder);

}  // namespace apparel

}  // namespace kelvo::garments
