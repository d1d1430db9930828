/*
 * Checks that the core and the framework agree on the types that describe textures and samplers.
 * Types meant to be one and the same are compared by static_assert, so a second definition stops
 * the build. TextureDescriptor is converted by to_core instead, so its fields are compared at run
 * time, and the last test checks the facts that the core reports for each listed format.
 */
#include <type_traits>

#include <gtest/gtest.h>

#include "kelvo/gpu_core/commands.hpp"
#include "kelvo/gpu_core/framework_descriptors.hpp"
#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core {
namespace {

// One definition of each vocabulary type: the core's names are the framework's.
static_assert(std::is_same_v<TextureFormat, fw::TextureFormat>);
static_assert(std::is_same_v<TextureAspect, fw::TextureAspect>);
static_assert(std::is_same_v<Extent3d, fw::Extent3d>);
static_assert(std::is_same_v<TextureViewDescriptor, fw::TextureViewDescriptor>);
static_assert(std::is_same_v<SamplerDescriptor, fw::SamplerDescriptor>);
static_assert(std::is_same_v<AddressMode, fw::AddressMode>);
static_assert(std::is_same_v<IndexFormat, fw::IndexFormat>);

TEST(FrameworkDescriptors, texture_descriptor_keeps_every_field_and_the_usage_bits) {
  // The numbers 64, 32, 6, 7 and 4 all differ, so two swapped fields would show. The descriptor is
  // only converted and never given to a device, so the combination need not be one that a device
  // would accept.
  const fw::TextureDescriptor d{.label = "albedo",
                                .size = {64, 32, 6},
                                .mip_level_count = 7,
                                .sample_count = 4,
                                .dimension = fw::TextureDimension::D2,
                                .format = fw::TextureFormat::Bc7RgbaUnormSrgb,
                                .usage = fw::texture_usages::RENDER_ATTACHMENT | fw::texture_usages::COPY_SRC,
                                .view_formats = {fw::TextureFormat::Bc7RgbaUnorm}};
  const TextureDescriptor c = to_core(d);
  EXPECT_EQ(c.label, "albedo");
  EXPECT_EQ(c.size, (Extent3d{64, 32, 6}));
  EXPECT_EQ(c.mip_level_count, 7u);
  EXPECT_EQ(c.sample_count, 4u);
  EXPECT_EQ(c.dimension, TextureDimension::D2);
  EXPECT_EQ(c.format, TextureFormat::Bc7RgbaUnormSrgb);
  // The expected value uses the core's own constants, which proves that each usage keeps its
  // meaning across the conversion.
  EXPECT_EQ(c.usage, texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC);
  EXPECT_EQ(c.view_formats, std::vector<TextureFormat>{TextureFormat::Bc7RgbaUnorm});
  EXPECT_EQ(to_core(fw::TextureUsages{}), 0u);
}

TEST(FrameworkDescriptors, storage_facts_of_formats_follow_the_shared_format_table) {
  // Sizes are per block, not per texel: a Bc1 block of 4 by 4 texels takes 8 bytes, which is half
  // a byte per texel. For uncompressed formats the block is a single texel.
  struct Case {
    TextureFormat format;
    const char* name;
    std::uint32_t block_w, block_h, bytes;
    bool depth, stencil, compressed, srgb;
    std::uint64_t feature;
  };
  // A feature of 0 means that no WebGPU feature is required; it says nothing about native
  // features. The Astc12x10 row has unequal sides, so a swap of block width and height would be
  // noticed.
  const Case cases[] = {
      {TextureFormat::R8Unorm, "R8Unorm", 1, 1, 1, false, false, false, false, 0},
      {TextureFormat::Rgba8UnormSrgb, "Rgba8UnormSrgb", 1, 1, 4, false, false, false, true, 0},
      {TextureFormat::Rgba32Float, "Rgba32Float", 1, 1, 16, false, false, false, false, 0},
      {TextureFormat::Stencil8, "Stencil8", 1, 1, 1, false, true, false, false, 0},
      {TextureFormat::Depth24Plus, "Depth24Plus", 1, 1, 4, true, false, false, false, 0},
      {TextureFormat::Depth24PlusStencil8, "Depth24PlusStencil8", 1, 1, 4, true, true, false, false, 0},
      {TextureFormat::Depth32FloatStencil8, "Depth32FloatStencil8", 1, 1, 8, true, true, false, false,
       feature::DEPTH32_FLOAT_STENCIL8},
      {TextureFormat::NV12, "NV12", 1, 1, 4, false, false, false, false, 0},
      {TextureFormat::P010, "P010", 1, 1, 4, false, false, false, false, 0},
      {TextureFormat::Bc1RgbaUnormSrgb, "Bc1RgbaUnormSrgb", 4, 4, 8, false, false, true, true,
       feature::TEXTURE_COMPRESSION_BC},
      {TextureFormat::EacRg11Snorm, "EacRg11Snorm", 4, 4, 16, false, false, true, false,
       feature::TEXTURE_COMPRESSION_ETC2},
      {TextureFormat::Astc4x4Unorm, "Astc4x4Unorm", 4, 4, 16, false, false, true, false,
       feature::TEXTURE_COMPRESSION_ASTC},
      {TextureFormat::Astc12x10UnormSrgb, "Astc12x10UnormSrgb", 12, 10, 16, false, false, true, true,
       feature::TEXTURE_COMPRESSION_ASTC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FormatFacts f = format_facts(c.format);
    // Compares the characters, since two equal names may be stored at different addresses. The
    // names must match the enumerators exactly, including the Srgb ending.
    EXPECT_STREQ(texture_format_name(c.format), c.name);
    EXPECT_EQ(f.block_width, c.block_w);
    EXPECT_EQ(f.block_height, c.block_h);
    EXPECT_EQ(f.block_bytes, c.bytes);
    EXPECT_EQ(f.has_depth, c.depth);
    EXPECT_EQ(f.has_stencil, c.stencil);
    EXPECT_EQ(f.compressed, c.compressed);
    EXPECT_EQ(f.srgb, c.srgb);
    EXPECT_EQ(f.required_webgpu_feature, c.feature);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core
