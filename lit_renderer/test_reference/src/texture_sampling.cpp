#include "kelvo/lit_renderer/reference/texture_sampling.hpp"

#include <cmath>

namespace kelvo::lit_renderer::reference {

namespace {

// An integer texel coordinate brought inside [0, size).
std::uint32_t wrap(std::int64_t i, std::uint32_t size, TextureAddress address) {
  const auto n = static_cast<std::int64_t>(size);
  if (address == TextureAddress::Repeat) return static_cast<std::uint32_t>(((i % n) + n) % n);
  return static_cast<std::uint32_t>(i < 0 ? 0 : (i >= n ? n - 1 : i));
}

// Repeat addressing wraps the coordinate before filtering, so a bilinear
// read across the seam mixes the first and last texels.
float address_coordinate(float c, TextureAddress address) {
  return address == TextureAddress::Repeat ? c - std::floor(c) : c;
}

Vec4 lerp(const Vec4& a, const Vec4& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

}  // namespace

Vec4 sample_level0(const Texture2d& texture, const TextureSampling& sampling, Vec2 uv) {
  const float u = address_coordinate(uv.x, sampling.address) * static_cast<float>(texture.width);
  const float v = address_coordinate(uv.y, sampling.address) * static_cast<float>(texture.height);
  if (sampling.filter == TextureFilter::Nearest) {
    return texture.at(wrap(static_cast<std::int64_t>(std::floor(u)), texture.width, sampling.address),
                      wrap(static_cast<std::int64_t>(std::floor(v)), texture.height, sampling.address));
  }
  const float x = u - 0.5f;
  const float y = v - 0.5f;
  const float x0 = std::floor(x);
  const float y0 = std::floor(y);
  const float tx = x - x0;
  const float ty = y - y0;
  const auto ix = static_cast<std::int64_t>(x0);
  const auto iy = static_cast<std::int64_t>(y0);
  const std::uint32_t xa = wrap(ix, texture.width, sampling.address);
  const std::uint32_t xb = wrap(ix + 1, texture.width, sampling.address);
  const std::uint32_t ya = wrap(iy, texture.height, sampling.address);
  const std::uint32_t yb = wrap(iy + 1, texture.height, sampling.address);
  return lerp(lerp(texture.at(xa, ya), texture.at(xb, ya), tx), lerp(texture.at(xa, yb), texture.at(xb, yb), tx), ty);
}

}  // namespace kelvo::lit_renderer::reference
