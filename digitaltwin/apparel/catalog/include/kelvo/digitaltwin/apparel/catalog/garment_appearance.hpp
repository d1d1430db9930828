#pragma once
// The appearance record of every catalog garment: a named view over the
// generated garment data table (one table, read in place, never copied).
// Record i belongs to catalog row i (slot * 50 + row).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/digitaltwin/garments/garment_data.hpp"

namespace kelvo::apparel {

inline constexpr std::size_t APPEARANCE_RECORDS = garments::GARMENT_DATA_ROWS;
inline constexpr std::size_t APPEARANCE_RECORD_BYTES = garments::GARMENT_DATA_ROW_BYTES;
inline constexpr std::size_t APPEARANCE_TEXTURE_SIZE = 128;
// Where the 64 x 64 level starts inside the colour texture's mip chain.
inline constexpr std::size_t APPEARANCE_TEXTURE_64_OFFSET = 128 * 128;
inline constexpr std::size_t APPEARANCE_TEXTURE_64_TEXELS = garments::GARMENT_TEXTURE_TEXELS - 128 * 128;

struct GarmentAppearance {
  std::span<const std::uint8_t, APPEARANCE_RECORD_BYTES> bytes;

  // Average colour, sRGB bytes.
  std::array<std::uint8_t, 3> average_color() const noexcept { return {bytes[0], bytes[1], bytes[2]}; }
  std::span<const std::uint8_t, 9> first_profile() const noexcept { return bytes.subspan<3, 9>(); }
  // The three scales, value / 128.
  float mass_scale() const noexcept { return static_cast<float>(bytes[12]) / 128.0f; }
  float stiffness_scale() const noexcept { return static_cast<float>(bytes[13]) / 128.0f; }
  float roughness_scale() const noexcept { return static_cast<float>(bytes[14]) / 128.0f; }
  std::span<const std::uint8_t, 9> second_profile() const noexcept { return bytes.subspan<15, 9>(); }
  // 256 sRGB colours of three bytes.
  std::span<const std::uint8_t, 768> palette() const noexcept { return bytes.subspan<24, 768>(); }
  // Palette indices of the 128 x 128 texture and its whole mip chain.
  std::span<const std::uint8_t, garments::GARMENT_TEXTURE_TEXELS> texture() const noexcept {
    return bytes.subspan<792, garments::GARMENT_TEXTURE_TEXELS>();
  }
  // The 64 x 64 chain: the same indices from the second level on.
  std::span<const std::uint8_t, APPEARANCE_TEXTURE_64_TEXELS> texture_64() const noexcept {
    return bytes.subspan<792 + APPEARANCE_TEXTURE_64_OFFSET, APPEARANCE_TEXTURE_64_TEXELS>();
  }
};

// The whole block, 300 records.
std::span<const std::uint8_t> garment_appearance_block() noexcept;
// Record `index`; an index of 300 or more is a fatal stop naming it.
GarmentAppearance garment_appearance(std::uint64_t index);

}  // namespace kelvo::apparel
