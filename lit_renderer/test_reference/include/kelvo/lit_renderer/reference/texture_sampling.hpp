#pragma once
// C++ model of the level-0 texture read the shaders make,
// textureSampleLevel(t, s, uv, 0.0), on a 2D float texture: texel centres
// at (i + 0.5) / size, nearest or bilinear filtering, clamp-to-edge or
// repeat addressing. Texels hold what the shader sees (unorm bytes divided
// by 255, half floats widened).
//
// Weights are computed exactly in f32; a device quantizes them (Vulkan asks
// for at least 4 bits, Mesa's CPU device uses 8), so a bilinear comparison
// needs a tolerance of about 2^-bits times the largest neighbouring texel
// difference. Nearest reads are exact away from texel edges.

#include <cstdint>
#include <vector>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec4;

struct Texture2d {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Vec4> texels;  // row-major, row 0 at v = 0

  // The texel at integer coordinates already inside the texture.
  const Vec4& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t(y) * width + x]; }
};

enum class TextureFilter : std::uint8_t { Nearest, Linear };
enum class TextureAddress : std::uint8_t { ClampToEdge, Repeat };

struct TextureSampling {
  TextureFilter filter = TextureFilter::Linear;
  TextureAddress address = TextureAddress::ClampToEdge;
};

Vec4 sample_level0(const Texture2d& texture, const TextureSampling& sampling, Vec2 uv);

}  // namespace kelvo::lit_renderer::reference
