/*
 * Reads one fabric kind's row out of the column table and scales it into the numbers for the cloth
 * simulation. The garment overload only fetches the appearance record and passes its two bytes on,
 * and a byte of 128 means unscaled.
 */
#include "kelvo/digitaltwin/apparel/material/fabric_params.hpp"

#include <algorithm>

#include "kelvo/digitaltwin/apparel/catalog/garment_appearance.hpp"

namespace kelvo::apparel::material {

FabricParams fabric_params(std::uint8_t kind) noexcept {
  const std::size_t k = kind < FABRIC_KINDS ? kind : 0;
  const FabricParamsTable& t = FABRIC_PARAMS;
  return {t.contrast[k], t.relief[k], t.reflectance[k], t.roughness[k], t.damping[k], t.stiffness[k], t.mass[k]};
}

ClothResponse cloth_response(std::uint8_t fabric, std::uint8_t mass_byte, std::uint8_t stiffness_byte) noexcept {
  const FabricParams p = fabric_params(fabric);
  const float mass_scale = static_cast<float>(mass_byte) / 128.0f;
  const float stiffness_scale = static_cast<float>(stiffness_byte) / 128.0f;
  ClothResponse r;
  r.mass = p.mass * mass_scale;
  r.stiffness = std::min(0.97f, std::max(0.12f, p.stiffness * stiffness_scale));
  // Heavier cloth is also damped more: wool with mass byte 192 has scale 1.5, so mass 2.325 and
  // damping 0.72 + 0.5 x 0.14 = 0.79.
  r.damping = std::min(0.94f, std::max(0.24f, p.damping + (mass_scale - 1.0f) * 0.14f));
  return r;
}

ClothResponse cloth_response(const GarmentSpec& row) {
  const GarmentAppearance record = garment_appearance(row.appearance);
  return cloth_response(row.fabric, record.bytes[12], record.bytes[13]);
}

}  // namespace kelvo::apparel::material
