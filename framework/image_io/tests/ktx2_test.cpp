#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "fw/image_io/decode.hpp"
#include "fw/image_io/ktx2.hpp"

namespace {

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

fw::Image make_image(fw::TextureFormat format, fw::Extent3d size, fw::TextureDimension dim, std::uint32_t mips,
                     std::optional<fw::TextureViewDimension> view) {
  fw::Image img;
  img.texture_descriptor.format = format;
  img.texture_descriptor.size = size;
  img.texture_descriptor.dimension = dim;
  img.texture_descriptor.mip_level_count = mips;
  img.data_order = fw::TextureDataOrder::MipMajor;
  if (view) {
    img.texture_view_descriptor = fw::TextureViewDescriptor{};
    img.texture_view_descriptor->dimension = view;
  }
  img.data = counting(img.expected_data_size());
  return img;
}

TEST(Ktx2, every_shape_round_trips_through_writer_and_reader) {
  using F = fw::TextureFormat;
  using D = fw::TextureDimension;
  using V = fw::TextureViewDimension;
  struct Case {
    std::string name;
    fw::Image image;
  };
  const std::vector<Case> cases = {
      {"rgba8_srgb_mips", make_image(F::Rgba8UnormSrgb, {13, 7, 1}, D::D2, 4, std::nullopt)},
      {"rg16float_lut", make_image(F::Rg16Float, {64, 64, 1}, D::D2, 1, std::nullopt)},
      {"rgba16float_3d", make_image(F::Rgba16Float, {8, 8, 8}, D::D3, 1, std::nullopt)},
      {"rgb9e5_3d_mips", make_image(F::Rgb9e5Ufloat, {12, 12, 12}, D::D3, 3, std::nullopt)},
      {"cube", make_image(F::Rgba8Unorm, {4, 4, 6}, D::D2, 2, V::Cube)},
      {"array", make_image(F::R8Unorm, {5, 3, 3}, D::D2, 2, V::D2Array)},
      {"bc7_mips", make_image(F::Bc7RgbaUnorm, {10, 6, 1}, D::D2, 3, std::nullopt)},
      {"r32float_1d", make_image(F::R32Float, {16, 1, 1}, D::D1, 5, std::nullopt)},
  };
  for (const Case& c : cases) {
    for (auto scheme : {fw::Ktx2Supercompression::Zstandard, fw::Ktx2Supercompression::None}) {
      SCOPED_TRACE(c.name + (scheme == fw::Ktx2Supercompression::None ? " none" : " zstd"));
      auto file = fw::encode_ktx2(c.image, {.supercompression = scheme, .zstd_level = 3});
      ASSERT_TRUE(file);
      auto header = fw::read_ktx2_header(*file);
      ASSERT_TRUE(header);
      EXPECT_EQ(header->supercompression_scheme, static_cast<std::uint32_t>(scheme));
      auto back = fw::decode_ktx2(*file, {});
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->texture_descriptor.format, c.image.texture_descriptor.format);
      EXPECT_EQ(back->texture_descriptor.size, c.image.texture_descriptor.size);
      EXPECT_EQ(back->texture_descriptor.dimension, c.image.texture_descriptor.dimension);
      EXPECT_EQ(back->texture_descriptor.mip_level_count, c.image.texture_descriptor.mip_level_count);
      EXPECT_EQ(back->data_order, fw::TextureDataOrder::MipMajor);
      EXPECT_EQ(back->texture_view_descriptor.has_value(), c.image.texture_view_descriptor.has_value());
      if (back->texture_view_descriptor && c.image.texture_view_descriptor) {
        EXPECT_EQ(back->texture_view_descriptor->dimension, c.image.texture_view_descriptor->dimension);
      }
      EXPECT_EQ(*back->data, *c.image.data);
    }
  }
}

TEST(Ktx2, format_numbers_match_the_vulkan_table) {
  // The numbers the built-in lookup tables and common tools write.
  EXPECT_EQ(fw::texture_format_from_vk(83), fw::TextureFormat::Rg16Float);
  EXPECT_EQ(fw::texture_format_from_vk(97), fw::TextureFormat::Rgba16Float);
  EXPECT_EQ(fw::texture_format_from_vk(123), fw::TextureFormat::Rgb9e5Ufloat);
  EXPECT_EQ(fw::texture_format_from_vk(43), fw::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(fw::texture_format_from_vk(146), fw::TextureFormat::Bc7RgbaUnormSrgb);
  EXPECT_EQ(fw::texture_format_from_vk(1000066000), fw::TextureFormat::Astc4x4Hdr);
  EXPECT_EQ(fw::texture_format_from_vk(0), std::nullopt);   // Basis Universal
  EXPECT_EQ(fw::texture_format_from_vk(23), std::nullopt);  // R8G8B8: no GPU twin here
  EXPECT_EQ(fw::vk_format_of(fw::TextureFormat::Depth24Plus), std::nullopt);
}

TEST(Ktx2, compressed_families_the_device_lacks_are_refused) {
  const auto file = fw::encode_ktx2(make_image(fw::TextureFormat::Bc1RgbaUnorm, {8, 8, 1}, fw::TextureDimension::D2, 1,
                                               std::nullopt));
  ASSERT_TRUE(file);
  fw::ImageLoaderSettings s;
  s.supported_compressed_formats = fw::compressed_image_formats::ASTC_LDR | fw::compressed_image_formats::ETC2;
  auto img = fw::decode_ktx2(*file, s);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().kind, fw::ImageLoadErrorKind::Unsupported);
  s.supported_compressed_formats = fw::compressed_image_formats::BC;
  EXPECT_TRUE(fw::decode_ktx2(*file, s));
}

}  // namespace
