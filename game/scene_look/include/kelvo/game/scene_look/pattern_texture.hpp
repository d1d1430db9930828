#pragma once
// Small procedural pattern textures (impact marks, streaks, a star of
// cracks): ten kinds, each a 64 x 64 sRGB RGBA image with its full mip
// chain. Colours depend only on the kind and the pixel position, so two
// calls give identical bytes.
//
// Mips are alpha-weighted: a texel's colour counts by its alpha, so the
// transparent surround (colour B) never darkens the mark's edges in the
// smaller levels.
//
// Cost: about 4,000 pixels of a few sines each plus the mip chain; tens of
// microseconds. Safe on any thread.

#include <cstdint>
#include <vector>

#include "fw/scene/image.hpp"

namespace kelvo::game {

inline constexpr std::uint32_t PATTERN_TEXTURE_SIZE = 64;
inline constexpr std::uint8_t PATTERN_KIND_COUNT = 10;

// Level 0 followed by every smaller level (RGBA, rows top to bottom); a
// kind above 9 draws kind 0. Returns the bytes and the level count.
struct PatternPixels {
  std::vector<std::uint8_t> bytes;
  std::uint32_t mip_level_count = 0;
};
PatternPixels pattern_texture_pixels(std::uint32_t kind);

// The same as an Rgba8UnormSrgb image kept on both the main and render side.
fw::Image generate_pattern_texture(std::uint32_t kind);

}  // namespace kelvo::game
