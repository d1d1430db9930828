/*
 * Checks the Image container's byte arithmetic and its access rules: data sizes and offsets across
 * mips and layers, typed pixel access, format conversion, resizing, and handing the pixel data
 * over to the GPU side. Small images keep the expected numbers easy to work out by hand.
 * Recoverable misuse is expected as an error value, while mismatched data or use after extraction
 * is expected to be fatal.
 */
#include <gtest/gtest.h>

#include "fw/scene/image.hpp"
#include "fw/testing/fatal.hpp"

namespace {

TEST(Image, sizes_with_mips_and_layers) {
  // One texture layout and the total bytes its whole mip chain must occupy.
  struct Case {
    fw::Extent3d size;
    fw::TextureDimension dim;
    fw::TextureFormat format;
    std::uint32_t mips;
    std::uint64_t bytes;
  };
  // Array layers keep their count at every mip, so six layers of R8 take 6 * (16 + 4 + 1) = 126
  // bytes. A 3D texture halves its depth as well, giving 64 + 8 + 1.
  const Case cases[] = {
      {{4, 4, 1}, fw::TextureDimension::D2, fw::TextureFormat::Rgba8UnormSrgb, 1, 64},
      // Full chain 4x4, 2x2, 1x1 = 16 + 4 + 1 texels.
      {{4, 4, 1}, fw::TextureDimension::D2, fw::TextureFormat::Rgba8UnormSrgb, 3, 84},
      {{4, 4, 6}, fw::TextureDimension::D2, fw::TextureFormat::R8Unorm, 3, 126},
      // BC1: 8 bytes per 4x4 block; the 2x2 and 1x1 mips still take a whole block.
      {{8, 8, 1}, fw::TextureDimension::D2, fw::TextureFormat::Bc1RgbaUnorm, 4, 32 + 8 + 8 + 8},
      {{4, 4, 4}, fw::TextureDimension::D3, fw::TextureFormat::R8Unorm, 3, 64 + 8 + 1},
  };
  for (const Case& c : cases) {
    const fw::Image img = fw::Image::create(c.size, c.dim, std::vector<std::uint8_t>(c.bytes), c.format,
                                            fw::RenderAssetUsages::all(), c.mips);
    EXPECT_EQ(img.expected_data_size(), c.bytes);
  }
  // One byte short of the 4 * 4 * 4 = 64 required.
  EXPECT_FATAL((void)fw::Image::create({4, 4, 1}, fw::TextureDimension::D2, std::vector<std::uint8_t>(63),
                                       fw::TextureFormat::Rgba8UnormSrgb, {}),
               "Pixel data, size and format have to match");
}

// The arguments are mip, then layer. One layer's chain is 16 + 4 + 1 = 21 bytes, so in the default
// order layer 1 starts at 21.
TEST(Image, mip_offsets_by_data_order) {
  fw::Image img = fw::Image::create({4, 4, 2}, fw::TextureDimension::D2, std::vector<std::uint8_t>(2 * 21),
                                    fw::TextureFormat::R8Unorm, {}, 3);
  EXPECT_EQ(img.mip_layer_offset(1, 0), 16u);
  EXPECT_EQ(img.mip_layer_offset(0, 1), 21u);
  // Now both layers of a mip lie together: mip 0 takes 2 * 16 = 32 bytes and mip 1 takes 2 * 4 =
  // 8, so mip 2 starts at 40 and its second layer at 41.
  img.data_order = fw::TextureDataOrder::MipMajor;
  EXPECT_EQ(img.mip_layer_offset(0, 1), 16u);
  EXPECT_EQ(img.mip_layer_offset(1, 0), 32u);
  EXPECT_EQ(img.mip_layer_offset(2, 1), 41u);
}

TEST(Image, pixels_colours_and_conversion) {
  const std::uint8_t red[4] = {255, 0, 0, 255};
  fw::Image img = fw::Image::new_fill({2, 2, 1}, fw::TextureDimension::D2, red, fw::TextureFormat::Rgba8UnormSrgb, {});
  ASSERT_TRUE(img.set_color_at(1, 1, fw::Color::srgb_u8(0, 0, 255)).has_value());
  EXPECT_EQ(img.get_color_at(0, 0)->to_srgba(), fw::Srgba::rgb_u8(255, 0, 0));
  EXPECT_EQ(img.get_color_at(1, 1)->to_srgba(), fw::Srgba::rgb_u8(0, 0, 255));
  // x = 2 is one past the last column of a 2x2 image.
  EXPECT_EQ(img.get_color_at(2, 0).error().kind, fw::TextureAccessErrorKind::OutOfBounds);
  const auto linear = img.convert(fw::TextureFormat::Rgba32Float);
  ASSERT_TRUE(linear.has_value());
  EXPECT_EQ(linear->get_color_at(0, 0)->to_linear(), fw::LinearRgba::rgb(1, 0, 0));
  // Conversion to a block-compressed format is refused with an empty result.
  EXPECT_EQ(img.convert(fw::TextureFormat::Bc1RgbaUnorm), std::nullopt);

  // With this flag set, resizing keeps the pixels that fit both sizes. Going from 2x2 to 3x1
  // leaves 3 * 4 = 12 bytes: the red at (1, 0) stays and the new column is transparent black.
  img.copy_on_resize = true;
  img.resize({3, 1, 1});
  EXPECT_EQ(img.data->size(), 12u);
  EXPECT_EQ(img.get_color_at(1, 0)->to_srgba(), fw::Srgba::rgb_u8(255, 0, 0));
  EXPECT_EQ(img.get_color_at(2, 0)->to_srgba(), fw::Srgba::NONE);
}

TEST(Image, stacked_array_and_take_gpu_data) {
  fw::Image img = fw::Image::create({2, 6, 1}, fw::TextureDimension::D2, std::vector<std::uint8_t>(12),
                                    fw::TextureFormat::R8Unorm, {});
  // The layers are stacked vertically, so the count must divide the height: 6 rows do not split
  // into 4, but 3 layers get 2 rows each.
  EXPECT_EQ(img.reinterpret_stacked_2d_as_array(4).error(), fw::TextureReinterpretationError::InvalidLayerCount);
  ASSERT_TRUE(img.reinterpret_stacked_2d_as_array(3).has_value());
  EXPECT_EQ(img.size(), (fw::Extent3d{2, 2, 3}));
  // Taking moves the pixels into the returned image and leaves the source without data. A second
  // take then reports an error, and resizing the emptied image is fatal.
  auto taken = img.take_gpu_data();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->data->size(), 12u);
  EXPECT_FALSE(img.data.has_value());
  EXPECT_EQ(img.take_gpu_data().error(), fw::ImageExtractionError::AlreadyTaken);
  EXPECT_FATAL(img.resize({1, 1, 1}), std::string(fw::Image::EXTRACTED_TEXT));
}

}  // namespace
