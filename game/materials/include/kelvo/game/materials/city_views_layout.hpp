#pragma once
// The layout of the city views: fifteen cube maps captured at the fixed city sites,
// packed into one 64 × 64 cube-array image of 90 layers (cube i = layers
// 6i..6i+5 in the graphics API's face order), seven mips each, four 8-bit
// linear channels with alpha 255. A stored colour c stands for radiance
// 4 c², so the texture covers 0 to 4 with finer steps in the darks.
//
// The texel block runs layer by layer, each layer's mips from the largest
// to the smallest before the next layer.

// Header without dependencies: the build-time generator shares it.

#include <cstddef>
#include <cstdint>

namespace kelvo::game::materials {

inline constexpr std::uint32_t CITY_VIEW_SITES = 15;
inline constexpr std::uint32_t CITY_VIEW_SIZE = 64;
inline constexpr std::uint32_t CITY_VIEW_LAYERS = CITY_VIEW_SITES * 6;
inline constexpr std::uint32_t CITY_VIEW_MIPS = 7;

// Bytes of one layer's mip chain, and of the whole block.
constexpr std::size_t city_view_layer_bytes() {
  std::size_t bytes = 0;
  for (std::uint32_t m = 0; m < CITY_VIEW_MIPS; ++m) {
    const std::size_t side = CITY_VIEW_SIZE >> m;
    bytes += side * side * 4;
  }
  return bytes;
}
inline constexpr std::size_t CITY_VIEW_BYTES = city_view_layer_bytes() * CITY_VIEW_LAYERS;

}  // namespace kelvo::game::materials
