/*
 * Pins the format tables and size arithmetic of the GPU types to known values, so a changed entry
 * or rounding rule fails here. Texture formats are checked for texel size, block shape, sRGB
 * pairing and sample type; mip extents, vertex sizes and asset usage flags follow. The tests share
 * no state.
 */
#include <gtest/gtest.h>

#include "fw/gpu_types.hpp"

namespace {

TEST(TextureFormat, texel_sizes_table) {
  using F = fw::TextureFormat;
  using A = fw::TextureAspect;
  struct Case {
    F format;
    A aspect;
    // Empty where no single size applies: P010 with All is empty because its planes differ, 2
    // bytes for Plane0 against 4 for Plane1.
    std::optional<std::uint32_t> copy_size;
    // Looked up without the aspect, so Depth32FloatStencil8 expects none here although its
    // DepthOnly copy size is 4.
    std::optional<std::uint32_t> pixel;
    fw::BlockDimensions block;
    std::uint8_t components;
  };
  const Case cases[] = {
      {F::R8Unorm, A::All, 1, 1, {1, 1}, 1},
      {F::Rgba8UnormSrgb, A::All, 4, 4, {1, 1}, 4},
      {F::Rgba16Float, A::All, 8, 8, {1, 1}, 4},
      {F::Rgba32Float, A::All, 16, 16, {1, 1}, 4},
      {F::Rg11b10Ufloat, A::All, 4, 4, {1, 1}, 3},
      {F::Depth32Float, A::All, 4, 4, {1, 1}, 1},
      {F::Depth24Plus, A::All, std::nullopt, std::nullopt, {1, 1}, 1},
      {F::Depth24PlusStencil8, A::StencilOnly, 1, std::nullopt, {1, 1}, 1},
      {F::Depth32FloatStencil8, A::DepthOnly, 4, std::nullopt, {1, 1}, 1},
      {F::Bc1RgbaUnorm, A::All, 8, std::nullopt, {4, 4}, 4},
      {F::Bc7RgbaUnormSrgb, A::All, 16, std::nullopt, {4, 4}, 4},
      {F::Astc10x8Hdr, A::All, 16, std::nullopt, {10, 8}, 4},
      {F::Etc2Rgb8Unorm, A::All, 8, std::nullopt, {4, 4}, 3},
      {F::NV12, A::Plane1, 2, std::nullopt, {1, 1}, 2},
      {F::P010, A::All, std::nullopt, std::nullopt, {1, 1}, 3},
      {F::P010, A::Plane0, 2, std::nullopt, {1, 1}, 1},
      {F::P010, A::Plane1, 4, std::nullopt, {1, 1}, 2},
      {F::P010, A::Plane2, std::nullopt, std::nullopt, {1, 1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fw::to_string(c.format)));
    EXPECT_EQ(fw::block_copy_size(c.format, c.aspect), c.copy_size);
    EXPECT_EQ(fw::pixel_size(c.format), c.pixel);
    EXPECT_EQ(fw::block_dimensions(c.format), c.block);
    EXPECT_EQ(fw::components(c.format, c.aspect), c.components);
  }
}

TEST(TextureFormat, srgb_twins_and_sample_types) {
  using F = fw::TextureFormat;
  EXPECT_TRUE(fw::is_srgb(F::Bgra8UnormSrgb));
  EXPECT_FALSE(fw::is_srgb(F::Bgra8Unorm));
  EXPECT_EQ(fw::add_srgb_suffix(F::Rgba8Unorm), F::Rgba8UnormSrgb);
  EXPECT_EQ(fw::add_srgb_suffix(F::Astc12x12Unorm), F::Astc12x12UnormSrgb);
  EXPECT_EQ(fw::add_srgb_suffix(F::Rgba8Snorm), F::Rgba8Snorm);  // no twin
  EXPECT_EQ(fw::add_srgb_suffix(F::Astc12x12UnormSrgb), F::Astc12x12UnormSrgb);
  EXPECT_EQ(fw::remove_srgb_suffix(F::Bc3RgbaUnormSrgb), F::Bc3RgbaUnorm);

  using K = fw::TextureSampleKind;
  EXPECT_EQ(fw::sample_type(F::Rgba8Unorm)->kind, K::Float);
  EXPECT_FALSE(fw::sample_type(F::R32Float)->filterable);
  // The same format becomes filterable once the feature flag is passed; the empty second argument
  // is the aspect.
  EXPECT_TRUE(fw::sample_type(F::R32Float, std::nullopt, {.float32_filterable = true})->filterable);
  EXPECT_EQ(fw::sample_type(F::Depth32Float)->kind, K::Depth);
  // Depth and stencil together have no single sample type, so an aspect must be chosen before the
  // result may be dereferenced.
  EXPECT_EQ(fw::sample_type(F::Depth24PlusStencil8), std::nullopt);
  EXPECT_EQ(fw::sample_type(F::Depth24PlusStencil8, fw::TextureAspect::StencilOnly)->kind, K::Uint);
  EXPECT_EQ(fw::sample_type(F::Rgba8Uint)->kind, K::Uint);
}

TEST(Extent3d, mip_chains) {
  const fw::Extent3d e{256, 64, 6};
  // 256 halves eight times to reach 1, giving levels 0 to 8.
  EXPECT_EQ(e.max_mips(fw::TextureDimension::D2), 9u);
  EXPECT_EQ(e.mip_level_size(3, fw::TextureDimension::D2), (fw::Extent3d{32, 8, 6}));
  // 64 >> 8 is 0, so the height is held at 1; the 6 layers of a D2 texture do not shrink.
  EXPECT_EQ(e.mip_level_size(8, fw::TextureDimension::D2), (fw::Extent3d{1, 1, 6}));
  // In D3 the third number is depth and halves too: 6 >> 2 is 1.
  EXPECT_EQ(e.mip_level_size(2, fw::TextureDimension::D3), (fw::Extent3d{64, 16, 1}));
  EXPECT_EQ((fw::Extent3d{1, 1, 1}).max_mips(fw::TextureDimension::D2), 1u);
  // Rounded up to whole 4x4 blocks: 10 becomes 12 and 7 becomes 8.
  EXPECT_EQ((fw::Extent3d{10, 7, 1}).physical_size(fw::TextureFormat::Bc1RgbaUnorm), (fw::Extent3d{12, 8, 1}));
}

TEST(VertexFormat, byte_sizes) {
  EXPECT_EQ(fw::vertex_format_size(fw::VertexFormat::Float32x3), 12u);
  EXPECT_EQ(fw::vertex_format_size(fw::VertexFormat::Uint16x4), 8u);
  EXPECT_EQ(fw::vertex_format_size(fw::VertexFormat::Unorm8x4Bgra), 4u);
  // Three 8-byte doubles, with no padding to a fourth.
  EXPECT_EQ(fw::vertex_format_size(fw::VertexFormat::Float64x3), 24u);
  EXPECT_EQ(fw::to_string(fw::VertexFormat::Snorm16x2), "Snorm16x2");
}

TEST(RenderAssetUsages, default_is_both_worlds) {
  const fw::RenderAssetUsages d;
  EXPECT_EQ(d.bits, 3);
  EXPECT_TRUE(d.contains(fw::RenderAssetUsages::MAIN_WORLD));
  EXPECT_FALSE(fw::RenderAssetUsages(fw::RenderAssetUsages::RENDER_WORLD).contains(fw::RenderAssetUsages::MAIN_WORLD));
}

}  // namespace
