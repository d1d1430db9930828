#pragma once
// One texel of the 128^3 cloud volume: two octaves of tiled lattice noise
// (cells of 8 texels over a 16^3 lattice, cells of 4 over a 32^3 lattice),
// smoothed with f^2 (3 - 2f), mixed 0.77 : 0.23 and scaled to a byte.
//
// Texel index i = x + 128 y + 16384 z. Lattices hold their values as
// (z n + y) n + x; indices wrap on every axis, so the volume tiles.
// Pure; about 16 lattice reads and 30 multiplies per texel.

#include <cstdint>
#include <span>

namespace kelvo::game::scenery {

inline constexpr std::uint32_t CLOUD_SIDE = 128;
inline constexpr std::uint32_t CLOUD_TEXELS = CLOUD_SIDE * CLOUD_SIDE * CLOUD_SIDE;  // 2,097,152
inline constexpr std::uint32_t CLOUD_LATTICE_1 = 16;  // values per axis, octave 1
inline constexpr std::uint32_t CLOUD_LATTICE_2 = 32;  // values per axis, octave 2

// `octave1` holds 16^3 values, `octave2` 32^3.
std::uint8_t noise_texel(std::uint32_t i, std::span<const float> octave1, std::span<const float> octave2);

}  // namespace kelvo::game::scenery
