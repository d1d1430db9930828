#pragma once
// The built-in per-garment data table: one fixed-size row per catalog row
// with the base colour, width and depth profiles, three material factors and
// a paletted fabric texture with all its mipmap levels. The table is made at
// build time by tools/garment_data_gen and linked in as read-only bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fw/math/vec3.hpp"

namespace kelvo::garments {

inline constexpr std::size_t GARMENT_DATA_ROWS = 300;
inline constexpr std::size_t GARMENT_DATA_ROW_BYTES = 22637;
inline constexpr std::size_t GARMENT_TEXTURE_TEXELS = 21845;  // 128^2 + 64^2 + ... + 1

// Per-fabric stiffness, indexed by fabric code (cotton .. fur).
inline constexpr std::array<float, 17> FABRIC_STIFFNESS = {
    0.39f,  // 0 cotton
    0.24f,  // 1 knit
    0.23f,  // 2 openknit
    0.53f,  // 3 linen
    0.49f,  // 4 wool
    0.76f,  // 5 denim
    0.86f,  // 6 leather
    0.68f,  // 7 suede
    0.17f,  // 8 satin
    0.46f,  // 9 synthetic
    0.22f,  // 10 mesh
    0.61f,  // 11 cord
    0.94f,  // 12 straw
    0.27f,  // 13 pile
    0.62f,  // 14 jacquard
    0.91f,  // 15 rubber
    0.32f,  // 16 fur
};

// A view of one 22637-byte row.
struct GarmentDataRow {
  const std::uint8_t* bytes = nullptr;

  std::array<std::uint8_t, 3> base_color() const noexcept { return {bytes[0], bytes[1], bytes[2]}; }
  std::span<const std::uint8_t, 9> width_profile() const noexcept { return std::span<const std::uint8_t, 9>(bytes + 3, 9); }
  // Factors A, B, C as raw bytes (value / 128 is the factor).
  std::array<std::uint8_t, 3> material_tweaks() const noexcept { return {bytes[12], bytes[13], bytes[14]}; }
  std::span<const std::uint8_t, 9> depth_profile() const noexcept { return std::span<const std::uint8_t, 9>(bytes + 15, 9); }
  // 256 sRGB colours, three bytes each.
  std::span<const std::uint8_t, 768> palette() const noexcept { return std::span<const std::uint8_t, 768>(bytes + 24, 768); }
  // 128x128 palette indices followed by the 64x64 .. 1x1 levels, row-major.
  std::span<const std::uint8_t, GARMENT_TEXTURE_TEXELS> texture() const noexcept {
    return std::span<const std::uint8_t, GARMENT_TEXTURE_TEXELS>(bytes + 792, GARMENT_TEXTURE_TEXELS);
  }

  // Factor along the garment (t 0 at the top edge, 1 at the hem); samples
  // sit at t = 0.07 + 0.105 k and the ends clamp.
  static float profile_at(std::span<const std::uint8_t, 9> profile, float t) noexcept;

  // Linear RGB of the palette colour the 128 x 128 texture holds at pattern
  // coordinate (p, q): column floor(frac(p) * 128) wrapped into 0..127 (p is
  // a turn, so a p a hair below an integer reads column 0, never the next
  // texture row), row floor(q * 128) clamped into 0..127.
  fw::Vec3 pattern_colour(float p, float q) const noexcept;
};

// All 300 rows, 6791100 bytes.
std::span<const std::uint8_t> garment_data_bytes() noexcept;
// Row by global catalog index; an index past the table is a programming
// error and a fatal stop that names it.
GarmentDataRow garment_data_row(std::uint32_t global_index);

// clamp(B * FABRIC_STIFFNESS[fabric], 0.12, 0.97); an unknown fabric code
// reads as cotton.
float fabric_stiffness(const GarmentDataRow& row, std::uint8_t fabric) noexcept;

}  // namespace kelvo::garments
