/*
 * Checks how fabric samples become RGBA8 texels and mip chains. The first test encodes single
 * samples, the second follows normals and roughness through one averaging step, and the third
 * checks sizes, formats and which maps exist. Averaging shortens normals that disagree, and the
 * encoder turns the lost length into extra roughness.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/digitaltwin/apparel/material/fabric_images.hpp"

namespace kelvo::apparel::material {
namespace {

using Texel = std::array<std::uint8_t, 4>;

TEST(FabricImages, texels_encode_grey_normals_and_shrunk_normals_as_roughness) {
  FabricSample flat;
  flat.normal_x = flat.normal_y = flat.normal_z = 0.0f;
  flat.roughness = 0.5f;
  // A zero normal cannot be normalised and must read as straight up (0, 0, 1). A component of 0
  // encodes as 0.5 * 255 = 127.5, which rounds to 128.
  EXPECT_EQ(normal_texel(flat), (Texel{128, 128, 255, 255}));
  // The 0.6 is the full penalty for a normal of length 0, added to the squared roughness: sqrt(0.6
  // + 0.25) is about 0.922, so the byte is 235.
  const auto rough = static_cast<std::uint8_t>(std::round(std::sqrt(0.6f + 0.25f) * 255.0f));
  EXPECT_EQ(metallic_roughness_texel(flat), (Texel{255, rough, 0, 255}));
  flat.roughness = 0.9f;  // sqrt(0.6 + 0.81) caps at 1
  EXPECT_EQ(metallic_roughness_texel(flat)[1], 255);

  FabricSample black;
  black.albedo = 0.0f;
  EXPECT_EQ(base_color_texel(black), (Texel{0, 0, 0, 255}));
  FabricSample white;
  white.albedo = 1.0f;
  white.alpha = 3.0f;
  EXPECT_EQ(base_color_texel(white), (Texel{255, 255, 255, 255}));
  white.alpha = -2.0f;
  EXPECT_EQ(base_color_texel(white)[3], 0);
  FabricSample mid;
  mid.albedo = 0.5f;
  // The sRGB curve applies to colour: linear 0.5 becomes about 0.735, byte 188. Alpha is clamped
  // but not curved.
  const auto grey = static_cast<std::uint8_t>(std::round((1.055f * std::pow(0.5f, 1.0f / 2.4f) - 0.055f) * 255.0f));
  EXPECT_EQ(base_color_texel(mid)[0], grey);

  FabricSample tilted;
  tilted.normal_x = 3.0f;
  tilted.normal_y = 0.0f;
  tilted.normal_z = 4.0f;
  tilted.metallic = 1.0f;
  // The normal has length 5 and is normalised to (0.6, 0, 0.8) before encoding, so x gives (0.6 +
  // 1) / 2 = 0.8, byte 204.
  EXPECT_EQ(normal_texel(tilted), (Texel{static_cast<std::uint8_t>(std::round(0.8f * 255.0f)), 128,
                                         static_cast<std::uint8_t>(std::round(0.9f * 255.0f)), 255}));
  EXPECT_EQ(metallic_roughness_texel(tilted)[2], 255);
}

TEST(FabricImages, averaged_opposite_normals_read_flat_and_rougher) {
  std::vector<FabricSample> grid(4);
  for (std::size_t i = 0; i < 4; ++i) {
    grid[i].normal_x = (i % 2 == 0) ? 1.0f : -1.0f;
    grid[i].normal_y = 0.0f;
    grid[i].normal_z = 0.5f;
    grid[i].roughness = 0.4f;
  }
  const FabricImages images = fabric_images(2, 2, grid, true);
  ASSERT_TRUE(images.normal_map && images.metallic_roughness);
  ASSERT_EQ(images.normal_map->texture_descriptor.mip_level_count, 2u);
  // Level 1 is the last texel: the mean normal (0, 0, 0.5).
  const std::vector<std::uint8_t>& normal = *images.normal_map->data;
  // Four texels of level 0 plus one of level 1, four bytes each, so the last texel starts at byte
  // 16.
  ASSERT_EQ(normal.size(), 5u * 4u);
  EXPECT_EQ((Texel{normal[16], normal[17], normal[18], normal[19]}), (Texel{128, 128, 255, 255}));
  const std::vector<std::uint8_t>& mr = *images.metallic_roughness->data;
  // The mean normal has length 0.5, which adds 0.6 * 0.5 = 0.3. Roughness is averaged as squares,
  // 0.16 here, so the result is sqrt(0.46), byte 173.
  EXPECT_EQ(mr[17], static_cast<std::uint8_t>(std::round(std::min(1.0f, std::sqrt(0.3f + 0.16f)) * 255.0f)));
}

TEST(FabricImages, chains_run_down_to_one_texel_and_maps_are_absent_unless_asked) {
  const FabricImages atlas = fabric_images(256, 32, std::vector<FabricSample>(256 * 32), false);
  EXPECT_EQ(atlas.base_color.texture_descriptor.mip_level_count, 9u);
  EXPECT_EQ(atlas.base_color.width(), 256u);
  EXPECT_EQ(atlas.base_color.height(), 32u);
  std::size_t texels = 0;
  // Each side stops at 1 on its own: after 8 x 1 come 4 x 1, 2 x 1 and 1 x 1. The longer side
  // therefore sets the nine levels.
  for (std::uint32_t w = 256, h = 32;; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
    texels += static_cast<std::size_t>(w) * h;
    if (w == 1 && h == 1) break;
  }
  EXPECT_EQ(atlas.base_color.data->size(), texels * 4);
  EXPECT_FALSE(atlas.normal_map.has_value());
  EXPECT_FALSE(atlas.metallic_roughness.has_value());
  EXPECT_EQ(atlas.base_color.texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);

  const FabricImages maps = fabric_images(32, 32, std::vector<FabricSample>(32 * 32), true);
  EXPECT_EQ(maps.base_color.texture_descriptor.mip_level_count, 6u);
  // Normals and roughness are plain numbers, so an sRGB format would bend them when sampled.
  EXPECT_EQ(maps.normal_map->texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(maps.metallic_roughness->texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(maps.base_color.asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  EXPECT_EQ(fabric_mip_levels(128), 8u);
}

}  // namespace
}  // namespace kelvo::apparel::material
