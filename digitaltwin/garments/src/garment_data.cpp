/*
 * Reads the packed garment table that is linked into the program: a bounds-checked index gives a
 * row that points into the table, and the row's methods decode its bytes on demand. Profiles and
 * stiffness are stored as fixed point with 128 meaning 1.0, and colours as palette indices.
 * Out-of-range sampling positions are wrapped or clamped, whereas a bad row index is fatal.
 */
#include "kelvo/digitaltwin/garments/garment_data.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "fw/color/color.hpp"
#include "fw/core/fatal.hpp"

#include "fw/math/float.hpp"
#include "garment_data_blob.hpp"

namespace kelvo::garments {

// Linear interpolation between nine samples at t = 0.07, 0.175 and so on to 0.91, held constant
// beyond both ends. NaN passes both comparisons, so it is caught separately and reads the first
// sample. At u = 8 both indices are 8, which avoids reading a tenth.
float GarmentDataRow::profile_at(std::span<const std::uint8_t, 9> profile, float t) noexcept {
  float u = (t - 0.07f) / 0.105f;
  u = u < 0.0f ? 0.0f : (u > 8.0f ? 8.0f : u);
  if (u != u) u = 0.0f;
  const float fi = std::floor(u);
  const auto i = fw::saturating_cast<std::size_t>(fi);
  const std::size_t j = (i < 7 ? i : 7) + 1;
  const float si = profile[i];
  const float sj = profile[j];
  return (si + (sj - si) * (u - fi)) / 128.0f;
}

// p repeats and q is clamped: p = -0.25 reads column 96, q = 1 row 127. For a tiny negative p the
// wrapped value can round to 1.0; the mask turns column 128 into 0.
fw::Vec3 GarmentDataRow::pattern_colour(float p, float q) const noexcept {
  const float wrapped = p - std::floor(p);
  const auto x = static_cast<std::uint32_t>(fw::saturating_cast<std::int32_t>(std::floor(wrapped * 128.0f)) & 127);
  const auto y = static_cast<std::uint32_t>(std::clamp(fw::saturating_cast<std::int32_t>(std::floor(q * 128.0f)), 0, 127));
  const std::uint8_t i = texture()[y * 128 + x];
  const auto pal = palette();
  const auto channel = [&](std::size_t k) { return fw::srgb_to_linear(static_cast<float>(pal[3 * i + k]) / 255.0f); };
  return {channel(0), channel(1), channel(2)};
}

std::span<const std::uint8_t> garment_data_bytes() noexcept {
  return {detail::garment_data_blob(), GARMENT_DATA_ROWS * GARMENT_DATA_ROW_BYTES};
}

GarmentDataRow garment_data_row(std::uint32_t global_index) {
  // Reading another row would draw another garment's fabric without a word;
  // only a programming error can ask for a row past the table.
  if (global_index >= GARMENT_DATA_ROWS)
    fw::fatal("garment data row " + std::to_string(global_index) + " is past the table of " +
              std::to_string(GARMENT_DATA_ROWS) + " rows");
  return GarmentDataRow{detail::garment_data_blob() + std::size_t{global_index} * GARMENT_DATA_ROW_BYTES};
}

// An unknown fabric uses entry 0. A tweak byte of 64 halves the base value before the limits
// apply.
float fabric_stiffness(const GarmentDataRow& row, std::uint8_t fabric) noexcept {
  const float base = FABRIC_STIFFNESS[fabric < FABRIC_STIFFNESS.size() ? fabric : 0];
  const float b = static_cast<float>(row.material_tweaks()[1]) / 128.0f;
  const float s = b * base;
  return s < 0.12f ? 0.12f : (s > 0.97f ? 0.97f : s);
}

}  // namespace kelvo::garments
