#pragma once
// The leaf atlas texels: 384 x 864 RGBA8, row by row, 4 x 9 cells of
// 96 x 96. Rows 0..6 grey leaf sprites on clear ground, row 7 the frond
// form's opaque white, row 8 bark strips. Every texel is grey: the meshes'
// vertex colours carry the hue.
//
// One painter for both users: the plant table generator writes it beside
// the table, the baked pack generator fills the pack's leaf row with it, so
// the two images can never drift apart. Deterministic, allocation only.

#include <cstdint>
#include <vector>

namespace kelvo::tools::vegetation {

inline constexpr std::uint32_t LEAF_ATLAS_WIDTH = 384;
inline constexpr std::uint32_t LEAF_ATLAS_HEIGHT = 864;

std::vector<std::uint8_t> leaf_atlas_texels();

}  // namespace kelvo::tools::vegetation
