#pragma once
// The hair-card texture made at start-up: 256 x 512 texels of 8-bit RGBA in
// sRGB encoding, grey strands with alpha (tapered strands in the upper half,
// opaque between b = 0.5 and 0.8, a ragged band below), followed in the same
// buffer by its full mip chain down to 1 x 1.
//
// This file makes the bytes; the wardrobe-hair plugin's start-up system turns
// them into an image asset and the `WardrobeHairTexture` resource.

#include <array>
#include <cstdint>
#include <vector>

namespace kelvo::digitaltwin::hair {

struct HairTextureImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_level_count = 0;
  // Level 0 row by row from row 0, each row from column 0, four bytes a
  // texel; then each smaller level the same way.
  std::vector<std::uint8_t> bytes;
};

inline constexpr std::uint32_t HAIR_TEXTURE_WIDTH = 256;
inline constexpr std::uint32_t HAIR_TEXTURE_HEIGHT = 512;

// The RGBA bytes of base-level texel (column j, row i).
std::array<std::uint8_t, 4> hair_texel(std::uint32_t j, std::uint32_t i);

// Appends the level below a width x height RGBA8 level that starts at
// `offset` in `bytes`: each new texel is, per channel, (p1 + p2 + p3 + p4 +
// 2) >> 2 over the 2 x 2 block above, a second column or row beyond the
// edge replaced by the last one. The new level is max(w/2,1) x max(h/2,1).
void append_mip_level(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t width,
                      std::uint32_t height);

// Base level plus every mip level until a 1 x 1 level has been appended.
HairTextureImage make_hair_texture_image();

}  // namespace kelvo::digitaltwin::hair
