/*
 * Encodes a grid of fabric samples into mipmapped texture images: base colour always, normal and
 * metallic-roughness maps on request. Each level is written as bytes from the floating-point
 * samples, then the grid is averaged two by two into the next level until one texel is left, so
 * byte rounding does not build up from level to level. Averaged normals stay unnormalised in the
 * grid, because the roughness encoder reads their lost length as extra roughness.
 */
#include "kelvo/digitaltwin/apparel/material/fabric_images.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::apparel::material {

namespace {

std::uint8_t unorm_byte(float v) noexcept {
  // NaN clamps to 0 as well.
  const float c = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
  // Halves round up, so 0.5 (127.5) becomes 128 and a flat normal gets the same bytes as the
  // fallback in normal_texel.
  return static_cast<std::uint8_t>(std::round(c * 255.0f));
}

float normal_length(const FabricSample& s) noexcept {
  return std::sqrt(s.normal_x * s.normal_x + s.normal_y * s.normal_y + s.normal_z * s.normal_z);
}

void append(std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, 4>& texel) {
  bytes.insert(bytes.end(), texel.begin(), texel.end());
}

}  // namespace

fw::Image fabric_texture_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes,
                               fw::TextureFormat format, std::uint32_t levels) {
  fw::Image image = fw::Image::create({width, height, 1}, fw::TextureDimension::D2, std::move(bytes), format,
                                      fw::RenderAssetUsages::RENDER_WORLD, levels);
  image.texture_descriptor.usage =
      fw::texture_usages::TEXTURE_BINDING | fw::texture_usages::COPY_SRC | fw::texture_usages::COPY_DST;
  fw::SamplerDescriptor sampler;
  sampler.address_mode_u = sampler.address_mode_v = fw::AddressMode::Repeat;
  sampler.address_mode_w = fw::AddressMode::ClampToEdge;
  sampler.mag_filter = sampler.min_filter = sampler.mipmap_filter = fw::FilterMode::Linear;
  sampler.lod_min_clamp = 0.0f;
  sampler.lod_max_clamp = 32.0f;
  sampler.anisotropy_clamp = 4;
  image.sampler = fw::ImageSampler::descriptor(std::move(sampler));
  return image;
}

// A power of two 2^k has k + 1 levels down to one texel: 64 gives 7, 128 gives 8.
std::uint32_t fabric_mip_levels(std::uint32_t width) noexcept {
  return width == 0 ? 1 : static_cast<std::uint32_t>(std::bit_width(width));
}

// Albedo 0 comes out as -0.055 and is clamped to 0 by unorm_byte; albedo 1 gives 255. The max
// keeps pow away from a negative base.
std::array<std::uint8_t, 4> base_color_texel(const FabricSample& s) noexcept {
  // The power-law part of the sRGB curve only: no linear segment near black.
  const float grey = 1.055f * std::pow(std::max(s.albedo, 0.0f), 1.0f / 2.4f) - 0.055f;
  const std::uint8_t g = unorm_byte(grey);
  return {g, g, g, unorm_byte(s.alpha)};
}

std::array<std::uint8_t, 4> normal_texel(const FabricSample& s) noexcept {
  const float length = normal_length(s);
  const float inverse = 1.0f / length;
  // A zero length gives an infinite inverse and a NaN stays NaN; both fail this test and the texel
  // becomes the straight-up normal.
  if (!(std::isnormal(inverse) && inverse > 0.0f)) return {128, 128, 255, 255};
  return {unorm_byte(s.normal_x * inverse * 0.5f + 0.5f), unorm_byte(s.normal_y * inverse * 0.5f + 0.5f),
          unorm_byte(s.normal_z * inverse * 0.5f + 0.5f), 255};
}

std::array<std::uint8_t, 4> metallic_roughness_texel(const FabricSample& s) noexcept {
  // A normal shortened by averaging reads rougher.
  const float length = normal_length(s);
  // An unusable length counts as fully shortened. For example length 0.9 and roughness 0.5 give
  // sqrt(0.06 + 0.25) = 0.557, byte 142.
  const float shrink = std::isnan(length) ? 1.0f : std::max(0.0f, 1.0f - length);
  const float roughness = std::min(1.0f, std::sqrt(0.6f * shrink + s.roughness * s.roughness));
  return {255, unorm_byte(roughness), unorm_byte(s.metallic), 255};
}

FabricImages fabric_images(std::uint32_t width, std::uint32_t height, std::vector<FabricSample> grid, bool maps) {
  // The level count comes from the width, so the height may not be the larger side. Powers of two
  // make each halving exact until a side reaches 1.
  if (grid.size() != static_cast<std::size_t>(width) * height || width == 0 || height == 0 || width < height ||
      !std::has_single_bit(width) || !std::has_single_bit(height))
    fw::fatal("fabric grid of " + std::to_string(grid.size()) + " samples is not a " + std::to_string(width) + " x " +
              std::to_string(height) + " power-of-two grid");
  const std::uint32_t levels = fabric_mip_levels(width);
  // A full chain takes about 4/3 of the first level; the 64 spare bytes cover the tail of a wide
  // grid whose height has already reached 1.
  const std::size_t reserve = (static_cast<std::size_t>(width) * height * 4 * 4) / 3 + 64;
  std::vector<std::uint8_t> base, normal, mr;
  base.reserve(reserve);
  if (maps) {
    normal.reserve(reserve);
    mr.reserve(reserve);
  }
  std::uint32_t w = width, h = height;
  for (;;) {
    for (const FabricSample& s : grid) {
      append(base, base_color_texel(s));
      if (maps) {
        append(normal, normal_texel(s));
        append(mr, metallic_roughness_texel(s));
      }
    }
    // The test follows the encoding, so the 1 x 1 level is written too.
    if (w == 1 && h == 1) break;
    const std::uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
    std::vector<FabricSample> next(static_cast<std::size_t>(nw) * nh);
    for (std::uint32_t y = 0; y < nh; ++y)
      for (std::uint32_t x = 0; x < nw; ++x) {
        // Once a side is 1 the second index is clamped onto the first, and the mean of four
        // becomes a mean of two distinct texels.
        const std::uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
        const std::uint32_t y0 = 2 * y, y1 = std::min(2 * y + 1, h - 1);
        const FabricSample* q[4] = {&grid[y0 * w + x0], &grid[y0 * w + x1], &grid[y1 * w + x0], &grid[y1 * w + x1]};
        FabricSample& out = next[y * nw + x];
        const auto mean = [&](float FabricSample::*f) { return (q[0]->*f + q[1]->*f + q[2]->*f + q[3]->*f) * 0.25f; };
        out.albedo = mean(&FabricSample::albedo);
        out.metallic = mean(&FabricSample::metallic);
        out.normal_x = mean(&FabricSample::normal_x);
        out.normal_y = mean(&FabricSample::normal_y);
        out.normal_z = mean(&FabricSample::normal_z);
        out.alpha = mean(&FabricSample::alpha);
        // Roughness is averaged by its squares: two texels of 0.2 and two of 0.8 give 0.583, not
        // 0.5.
        float squares = 0.0f;
        for (const FabricSample* s : q) squares += s->roughness * s->roughness;
        out.roughness = std::sqrt(squares * 0.25f);
      }
    grid = std::move(next);
    w = nw;
    h = nh;
  }
  // Only the base colour was sRGB-encoded; the other two maps hold linear values and need the
  // plain format.
  FabricImages images{fabric_texture_image(width, height, std::move(base), fw::TextureFormat::Rgba8UnormSrgb, levels),
                      std::nullopt, std::nullopt};
  if (maps) {
    images.normal_map = fabric_texture_image(width, height, std::move(normal), fw::TextureFormat::Rgba8Unorm, levels);
    images.metallic_roughness = fabric_texture_image(width, height, std::move(mr), fw::TextureFormat::Rgba8Unorm, levels);
  }
  return images;
}

}  // namespace kelvo::apparel::material
