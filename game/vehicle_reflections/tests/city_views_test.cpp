// The embedded city views: the size the layout gives, opaque texels that
// stay in the encoding's range, and the image that carries them.

#include <gtest/gtest.h>

#include "kelvo/game/vehicle_reflections/vehicle_reflections.hpp"

namespace kelvo::game::vehicle_reflections {
namespace {

using namespace materials;

TEST(CityViews, the_embedded_block_has_the_layout_size_and_opaque_texels) {
  const auto texels = city_views_texels();
  // 90 layers of 64² .. 1² RGBA8 texels: 491,490 texels.
  EXPECT_EQ(CITY_VIEW_BYTES, 1965960u);
  ASSERT_EQ(texels.size(), CITY_VIEW_BYTES);
  bool dark = false, bright = false;
  for (std::size_t i = 0; i < texels.size(); i += 4) {
    ASSERT_EQ(texels[i + 3], 255) << i;
    if (texels[i] < 60) dark = true;     // the street
    if (texels[i + 2] > 140) bright = true;  // the sky
  }
  EXPECT_TRUE(dark && bright);
  // Every cube differs from the next one: each site sees its own roof line.
  const std::size_t cube = city_view_layer_bytes() * 6;
  for (std::size_t c = 0; c + 1 < CITY_VIEW_SITES; ++c)
    EXPECT_FALSE(std::equal(texels.begin() + c * cube, texels.begin() + (c + 1) * cube, texels.begin() + (c + 1) * cube))
        << c;
}

TEST(CityViews, the_image_is_a_linear_cube_array_for_the_render_world) {
  const fw::Image image = city_views_image(city_views_texels());
  EXPECT_EQ(image.width(), 64u);
  EXPECT_EQ(image.height(), 64u);
  EXPECT_EQ(image.texture_descriptor.size.depth_or_array_layers, 90u);
  EXPECT_EQ(image.texture_descriptor.mip_level_count, 7u);
  EXPECT_EQ(image.texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(image.texture_descriptor.usage,
            fw::texture_usages::TEXTURE_BINDING | fw::texture_usages::COPY_SRC | fw::texture_usages::COPY_DST);
  ASSERT_TRUE(image.texture_view_descriptor.has_value());
  EXPECT_EQ(image.texture_view_descriptor->dimension, fw::TextureViewDimension::CubeArray);
  EXPECT_EQ(image.asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  EXPECT_EQ(image.expected_data_size(), CITY_VIEW_BYTES);
  // Layer 1 starts after layer 0's whole mip chain.
  EXPECT_EQ(image.mip_layer_offset(0, 1), city_view_layer_bytes());
  const auto* sampler = std::get_if<fw::SamplerDescriptor>(&image.sampler.value);
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->mipmap_filter, fw::FilterMode::Linear);
  EXPECT_EQ(sampler->address_mode_w, fw::AddressMode::ClampToEdge);
  EXPECT_EQ(sampler->lod_max_clamp, 32.0f);
  EXPECT_FALSE(sampler->compare.has_value());
}

}  // namespace
}  // namespace kelvo::game::vehicle_reflections
