#pragma once
// Fabric texture images from a grid of fabric samples: a base colour image
// and, when asked, a normal and a metallic-roughness image, each with the
// whole box-filtered mip chain. The caller adds them to the image store.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/scene/image.hpp"

namespace kelvo::apparel::material {

struct FabricSample {
  float albedo = 1.0f;  // linear grey, 0..1
  float metallic = 0.0f;
  // Tangent-space normal, z towards the viewer; shorter than 1 where the
  // directions it averages disagree.
  float normal_x = 0.0f, normal_y = 0.0f, normal_z = 1.0f;
  float roughness = 0.5f;  // perceptual
  float alpha = 1.0f;
};

struct FabricImages {
  fw::Image base_color;
  std::optional<fw::Image> normal_map;
  std::optional<fw::Image> metallic_roughness;
};

// floor(log2 width) + 1: the chain goes down to 1 x 1 (width >= height).
std::uint32_t fabric_mip_levels(std::uint32_t width) noexcept;

// The four texel encodings of one sample.
std::array<std::uint8_t, 4> base_color_texel(const FabricSample& s) noexcept;
std::array<std::uint8_t, 4> normal_texel(const FabricSample& s) noexcept;
std::array<std::uint8_t, 4> metallic_roughness_texel(const FabricSample& s) noexcept;

// An image of a fabric texture's settings: the given RGBA8 format and mip
// chain, sampled, copied both ways, repeating in u and v, linear filtering
// with anisotropy 4, kept for the renderer only.
fw::Image fabric_texture_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes,
                               fw::TextureFormat format, std::uint32_t levels);

// `grid` holds width x height samples row by row (width and height powers
// of two, width >= height); it is consumed. The normal and
// metallic-roughness images exist only with `maps`.
FabricImages fabric_images(std::uint32_t width, std::uint32_t height, std::vector<FabricSample> grid, bool maps);

}  // namespace kelvo::apparel::material
