#pragma once
// C++ models of the two single-pass downsamplers, thread for thread: the
// colour mip-chain shader ("mip_generation/downsample.wesl": 2×2 averages,
// with or without quad swaps) and the depth pyramid shader
// ("mip_generation/experimental/downsample_depth.wesl": minima over the
// virtual source, single- or multisampled). Each workgroup is run step by
// step between its barriers, with the shader's 16×16 workgroup tile and
// its lane layout, so a wrong index in the scheme shows up here as well as
// on the GPU. The naive chains next to them are the plain definitions the
// models are checked against. Square chains agree with the naive one; an
// oblong chain agrees until one side reaches a single texel, after which
// the single pass keeps averaging 2×2 blocks that repeat the edge texels.

#include <array>
#include <cstdint>
#include <vector>

namespace kelvo::render_passes::reference {

using Texel = std::array<float, 4>;

template <class T>
struct Level {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<T> texels;  // row-major
  const T& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t(y) * width + x]; }
};

using ColorLevel = Level<Texel>;
using DepthLevel = Level<float>;

// The level count of a full chain below w × h: floor(log2(max side)) + 1.
std::uint32_t full_mip_count(std::uint32_t width, std::uint32_t height) noexcept;

// Levels 0 .. mips - 1 (mips at most 13) as the two dispatches of the
// colour shader leave them; level 0 is the input.
std::vector<ColorLevel> spd_mip_chain(const ColorLevel& level0, std::uint32_t mips, bool subgroups);
// Each level the 2×2 average of the one above (sizes halved, never below 1,
// children outside the level clamped to its edge).
std::vector<ColorLevel> naive_mip_chain(const ColorLevel& level0, std::uint32_t mips);

// A depth source: `samples` planes of width × height depths.
struct DepthSource {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t samples = 1;
  std::vector<float> depth;  // sample-major, then row-major
  float at(std::uint32_t sample, std::uint32_t x, std::uint32_t y) const {
    return depth[(std::size_t(sample) * height + y) * width + x];
  }
};

// Each side the smallest power of two above it (a power of two doubled; 0
// gives 1).
std::uint32_t virtual_side(std::uint32_t side) noexcept;
// Each side the largest power of two not above it; 0 stays 0.
std::uint32_t previous_power_of_two(std::uint32_t side) noexcept;

// The minimum the shader reads for virtual texel (x, y): the four source
// texels around its centre (clamped to the source), over every sample.
float virtual_depth(const DepthSource& source, std::uint32_t x, std::uint32_t y);

// The pyramid of `source` for a viewport of pyramid_width × pyramid_height
// (already powers of two): the first dispatch over the virtual source and,
// from 7 levels on, the second. Levels 0 .. min(mip count, 12) - 1.
std::vector<DepthLevel> spd_depth_pyramid(const DepthSource& source, std::uint32_t pyramid_width,
                                          std::uint32_t pyramid_height);
// Level 0 the minimum of the 2×2 virtual texels beneath each texel, each
// further level the minimum of the 2×2 texels of the one above.
std::vector<DepthLevel> naive_depth_pyramid(const DepthSource& source, std::uint32_t pyramid_width,
                                            std::uint32_t pyramid_height);

}  // namespace kelvo::render_passes::reference
