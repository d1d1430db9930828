#pragma once
// Mip chains for 8-bit RGBA textures made on the CPU (decoded baked-pack
// images, procedural patterns, sprites, dials). Colour is averaged in linear
// light through two lookup tables of the sRGB transfer function, in integer
// arithmetic; alpha is linear. The alpha-weighted mode weights each colour
// by its pixel's alpha, so transparent texels do not darken cut-out edges,
// and raises alpha by a tenth in each smaller level, so thin cut-outs do not
// fade away in the distance.
//
// Safe on any thread: it touches only the caller's buffer and the shared
// read-only tables, built once on first use.

#include <array>
#include <cstdint>
#include <vector>

namespace kelvo::game::texture_mips {

struct SrgbTables {
  // v -> round(decode(v / 255) * 4095), 0 to 4095.
  std::array<std::uint32_t, 256> to_linear;
  // i -> round(encode(i / 4095) * 255), clamped to 0 to 255.
  std::array<std::uint8_t, 4096> to_srgb;
};

// The process-wide tables, built on the first call.
const SrgbTables& build_srgb_tables();

// `pixels` holds level 0 (width x height RGBA, rows top to bottom, no
// padding) and receives every smaller level appended in the same layout,
// down to 1 x 1. Returns the number of levels including level 0. Width and
// height are at least 1 and the buffer holds at least width x height x 4
// bytes.
std::uint32_t generate_mips(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                            bool alpha_weighted);

}  // namespace kelvo::game::texture_mips
