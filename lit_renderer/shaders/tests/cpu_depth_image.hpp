#pragma once
// A reverse-Z depth image held on the CPU, read as the depth ray marcher
// reads the prepass depth without depth samplers: texel loads clamped to
// the image, nearest as the texel floor(c + 0.5) and bilinear from floor(c)
// along x then y, with c = uv × size − 0.5.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kelvo/lit_renderer/reference/raymarch.hpp"

namespace kelvo::lit_renderer::testing {

// `depth` is row-major, `width` × `height`, and must outlive the lookups.
inline float depth_texel(const std::vector<float>& depth, std::uint32_t width, std::uint32_t height, std::int32_t x,
                         std::int32_t y) {
  x = std::clamp(x, 0, static_cast<std::int32_t>(width) - 1);
  y = std::clamp(y, 0, static_cast<std::int32_t>(height) - 1);
  return depth[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
}

inline reference::DepthImage cpu_depth_image(const std::vector<float>& depth, std::uint32_t width, std::uint32_t height) {
  reference::DepthImage img;
  img.size = {static_cast<float>(width), static_cast<float>(height)};
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  img.nearest = [&depth, width, height, w, h](reference::Vec2 uv) {
    const float cx = uv.x * w - 0.5f, cy = uv.y * h - 0.5f;
    return depth_texel(depth, width, height, static_cast<std::int32_t>(std::floor(cx + 0.5f)),
                       static_cast<std::int32_t>(std::floor(cy + 0.5f)));
  };
  img.linear = [&depth, width, height, w, h](reference::Vec2 uv) {
    const float cx = uv.x * w - 0.5f, cy = uv.y * h - 0.5f;
    const float bx = std::floor(cx), by = std::floor(cy);
    const float fx = cx - bx, fy = cy - by;
    const auto tx = static_cast<std::int32_t>(bx), ty = static_cast<std::int32_t>(by);
    const float d00 = depth_texel(depth, width, height, tx, ty), d10 = depth_texel(depth, width, height, tx + 1, ty);
    const float d01 = depth_texel(depth, width, height, tx, ty + 1), d11 = depth_texel(depth, width, height, tx + 1, ty + 1);
    const float top = d00 * (1.0f - fx) + d10 * fx, bottom = d01 * (1.0f - fx) + d11 * fx;
    return top * (1.0f - fy) + bottom * fy;
  };
  return img;
}

}  // namespace kelvo::lit_renderer::testing
