#pragma once
// The fabric table: per fabric kind the pattern's contrast and relief, the
// material's reflectance and roughness, and the cloth's damping, stiffness
// and mass. Kept column after column, indexed by the catalog's fabric byte.

#include <array>
#include <cstddef>
#include <cstdint>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"

namespace kelvo::apparel::material {

inline constexpr std::size_t FABRIC_KINDS = 17;

struct FabricParamsTable {
  std::array<float, FABRIC_KINDS> contrast, relief, reflectance, roughness, damping, stiffness, mass;
};

// Kinds: cotton, knit, openknit, linen, wool, denim, leather, suede, satin,
// synthetic, mesh, cord, straw, pile, jacquard, rubber, fur.
inline constexpr FabricParamsTable FABRIC_PARAMS = {
    .contrast = {0.12f, 0.15f, 0.28f, 0.22f, 0.22f, 0.24f, 0.2f, 0.35f, 0.12f, 0.15f, 0.52f, 0.26f, 0.25f, 0.31f,
                 0.28f, 0.1f, 0.26f},
    .relief = {0.25f, 0.3f, 0.45f, 0.36f, 0.44f, 0.46f, 0.43f, 0.49f, 0.24f, 0.33f, 0.53f, 0.5f, 0.45f, 0.7f, 0.29f,
               0.28f, 0.42f},
    .reflectance = {0.36f, 0.34f, 0.34f, 0.35f, 0.28f, 0.39f, 0.43f, 0.32f, 0.54f, 0.4f, 0.38f, 0.33f, 0.43f, 0.28f,
                    0.44f, 0.4f, 0.29f},
    .roughness = {0.82f, 0.88f, 0.86f, 0.79f, 0.92f, 0.79f, 0.52f, 0.87f, 0.29f, 0.61f, 0.73f, 0.84f, 0.69f, 0.94f,
                  0.62f, 0.67f, 0.88f},
    .damping = {0.54f, 0.68f, 0.63f, 0.44f, 0.72f, 0.57f, 0.66f, 0.76f, 0.34f, 0.38f, 0.4f, 0.7f, 0.47f, 0.83f, 0.52f,
                0.86f, 0.88f},
    .stiffness = {0.39f, 0.24f, 0.23f, 0.53f, 0.49f, 0.76f, 0.86f, 0.68f, 0.17f, 0.46f, 0.22f, 0.61f, 0.94f, 0.27f,
                  0.62f, 0.91f, 0.32f},
    .mass = {1.0f, 1.24f, 0.91f, 0.78f, 1.55f, 1.75f, 2.12f, 1.85f, 0.59f, 0.72f, 0.45f, 1.57f, 0.68f, 1.43f, 1.26f,
             2.34f, 1.66f},
};

inline constexpr std::uint8_t OPENKNIT = 2;
inline constexpr std::uint8_t SYNTHETIC = 9;

// One kind's row; a byte past the table reads as cotton.
struct FabricParams {
  float contrast, relief, reflectance, roughness, damping, stiffness, mass;
};
FabricParams fabric_params(std::uint8_t kind) noexcept;

// What the cloth simulation takes of a garment's fabric.
struct ClothResponse {
  float mass = 0.0f;
  float stiffness = 0.0f;
  float damping = 0.0f;
  friend bool operator==(const ClothResponse&, const ClothResponse&) = default;
};

// The fabric's numbers scaled by the garment's appearance record bytes 12
// (mass) and 13 (stiffness); stiffness stays in 0.12..0.97 and damping in
// 0.24..0.94 whatever the bytes.
ClothResponse cloth_response(const GarmentSpec& row);
// The same from the fabric byte and the two record bytes.
ClothResponse cloth_response(std::uint8_t fabric, std::uint8_t mass_byte, std::uint8_t stiffness_byte) noexcept;

}  // namespace kelvo::apparel::material
