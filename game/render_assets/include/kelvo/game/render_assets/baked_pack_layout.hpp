#pragma once
// The layout of the baked texture pack ("KMT1"): which of its 128 rows the
// built-in pack holds and at which size, and the byte size of a full mip
// chain. Shared by the build-time generator and the reader's checks, so the
// two can never disagree on a row.
//
// Pack: "KMT1", then 128 little-endian u32 row offsets (an offset below 516,
// the end of the table, marks an absent row), then image records back to
// back. Record: width, height, mip level count, byte length L (u32 each),
// then L bytes of RGBA8 texels, level 0 first.
//
// Header-only and constexpr: no allocation, safe anywhere.

#include <array>
#include <cstdint>
#include <optional>

namespace kelvo::game::render_assets {

inline constexpr std::uint32_t BAKED_ROW_COUNT = 128;
inline constexpr std::uint32_t BAKED_TABLE_END = 4 + 4 * BAKED_ROW_COUNT;  // 516
inline constexpr std::uint32_t BAKED_RECORD_HEADER = 16;

// The surface sets: the part kinds whose texture coordinates are projected.
inline constexpr std::array<std::uint32_t, 12> BAKED_SURFACE_SETS = {1, 2, 4, 6, 7, 8, 9, 10, 11, 19, 21, 22};

inline constexpr std::uint32_t BAKED_FACADE_COLOR_ROW = 92;
inline constexpr std::uint32_t BAKED_FACADE_NORMAL_ROW = 93;
inline constexpr std::uint32_t BAKED_FACADE_EMISSION_ROW = 94;
inline constexpr std::uint32_t BAKED_LEAF_ATLAS_ROW = 95;
inline constexpr std::uint32_t BAKED_TERRAIN_LIGHT_ROW = 96;
inline constexpr std::uint32_t BAKED_OPTICS_FIRST_ROW = 97;  // + lamp class

// What a row holds; decides how the generator paints it.
enum class BakedRowContent : std::uint8_t {
  SurfaceColor,
  SurfaceNormal,
  SurfaceResponse,
  SurfaceDepth,
  FacadeColor,
  FacadeNormal,
  FacadeEmission,
  LeafAtlas,
  TerrainLight,
  OpticsNormal,
};

struct BakedRowSpec {
  BakedRowContent content;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t set = 0;  // surface set or lamp class; 0 for the single rows
};

constexpr bool is_surface_set(std::uint32_t n) {
  for (std::uint32_t s : BAKED_SURFACE_SETS)
    if (s == n) return true;
  return false;
}

// Lamp classes with an optics texture.
constexpr bool has_optics_texture(std::uint32_t lamp_class) {
  return lamp_class <= 10 || lamp_class == 13 || lamp_class == 14 || lamp_class == 16;
}

// The built-in pack's row, or none when the row is absent.
constexpr std::optional<BakedRowSpec> baked_row_spec(std::uint32_t row) {
  if (row >= BAKED_ROW_COUNT) return std::nullopt;
  if (row < BAKED_FACADE_COLOR_ROW) {
    const std::uint32_t n = row / 4;
    if (!is_surface_set(n)) return std::nullopt;
    const bool large = n == 2 || n == 4 || n == 7 || n == 9 || n == 19 || n == 21;
    const std::uint32_t side = large ? 256 : 128;
    switch (row % 4) {
      case 0: return BakedRowSpec{BakedRowContent::SurfaceColor, side, side, n};
      case 1: return BakedRowSpec{BakedRowContent::SurfaceNormal, side, side, n};
      case 2:
        if (n == 1) return std::nullopt;
        return BakedRowSpec{BakedRowContent::SurfaceResponse, 128, 128, n};
      default:
        if (n == 1 || n == 8) return std::nullopt;
        return BakedRowSpec{BakedRowContent::SurfaceDepth, 128, 128, n};
    }
  }
  switch (row) {
    case BAKED_FACADE_COLOR_ROW: return BakedRowSpec{BakedRowContent::FacadeColor, 512, 512};
    case BAKED_FACADE_NORMAL_ROW: return BakedRowSpec{BakedRowContent::FacadeNormal, 512, 512};
    case BAKED_FACADE_EMISSION_ROW: return BakedRowSpec{BakedRowContent::FacadeEmission, 512, 512};
    case BAKED_LEAF_ATLAS_ROW: return BakedRowSpec{BakedRowContent::LeafAtlas, 384, 864};
    case BAKED_TERRAIN_LIGHT_ROW: return BakedRowSpec{BakedRowContent::TerrainLight, 512, 512};
    default: break;
  }
  const std::uint32_t lamp_class = row - BAKED_OPTICS_FIRST_ROW;
  if (!has_optics_texture(lamp_class)) return std::nullopt;
  return BakedRowSpec{BakedRowContent::OpticsNormal, 128, 128, lamp_class};
}

// Levels of a chain down to 1 x 1: floor(log2(max(width, height))) + 1.
constexpr std::uint32_t full_mip_levels(std::uint32_t width, std::uint32_t height) {
  std::uint32_t m = width > height ? width : height;
  std::uint32_t levels = 1;
  while (m > 1) {
    m >>= 1;
    ++levels;
  }
  return levels;
}

// RGBA8 bytes of `levels` levels, level k being max(1, w >> k) x max(1, h >> k).
// In 64 bits: 32-bit sizes cannot overflow it.
constexpr std::uint64_t mip_chain_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
  std::uint64_t total = 0;
  for (std::uint32_t k = 0; k < levels && k < 32; ++k) {
    const std::uint64_t w = (width >> k) > 0 ? (width >> k) : 1;
    const std::uint64_t h = (height >> k) > 0 ? (height >> k) : 1;
    total += w * h * 4;
  }
  return total;
}

}  // namespace kelvo::game::render_assets
