/*
 * Covers creating buffers and textures together with their initial data. For textures, a
 * descriptor and a data order are turned into a sequence of sub-resource writes, each with its
 * offset into the data, byte count and block-rounded size. `plan_texture_upload` returns that
 * sequence as a vector, `for_each_texture_upload` visits it step by step until the callback
 * returns false, and `create_texture_with_data` issues one queue write per entry. Most tests check
 * the arithmetic of the plan; others read the stored bytes back from the core.
 */
#include "fixture.hpp"

namespace kelvo::gpu_api::testing {
namespace {

using gpu_core::TextureDimension;
using gpu_core::TextureFormat;

using Upload = ApiTest;

struct BufferInitCase {
  std::size_t contents;
  std::uint64_t expected_size;
};

// Sizes round up to a multiple of four: 5 bytes need 8, while 0 stays 0. The usage must come back
// as requested, with nothing added for the initial mapping.
TEST_F(Upload, buffer_init_rounds_to_whole_words) {
  for (BufferInitCase c : {BufferInitCase{0, 0}, {1, 4}, {4, 4}, {5, 8}, {8, 8}}) {
    SCOPED_TRACE(c.contents);
    auto data = bytes(c.contents, 1);
    auto b = device().create_buffer_init(
        {"init", data, gpu_core::buffer_usage::COPY_SRC | gpu_core::buffer_usage::VERTEX});
    EXPECT_EQ(b.size(), c.expected_size);
    EXPECT_EQ(b.usage(), gpu_core::buffer_usage::COPY_SRC | gpu_core::buffer_usage::VERTEX);
    // No mapped range and no views may remain, which shows that the buffer was unmapped before it
    // was returned.
    auto ctx = b.map_context()->lock().ignore_poison();
    EXPECT_FALSE(ctx->mapped_range.has_value());
    EXPECT_TRUE(ctx->views.empty());
    auto stored = core().debug_read_buffer(b.id());
    ASSERT_EQ(stored.size(), c.expected_size);
    // Compares only the caller's bytes; padding after them is not checked.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin()));
  }
}

// The refused creation does not itself stop the call. It carries on until it asks for the mapped
// range, and that step ends fatally.
TEST_F(Upload, buffer_init_of_a_refused_buffer_is_fatal) {
  install_recording_handler();
  core().inject_fault("device_create_buffer", gpu_core::validation_error("refused"));
  auto data = bytes(8);
  EXPECT_FATAL((void)device().create_buffer_init({"x", data, gpu_core::buffer_usage::COPY_SRC}),
               "Failed to get mapped range for buffer created with mapped_at_creation");
}

std::vector<std::uint64_t> byte_counts(const std::vector<SubresourceUpload>& plan) {
  std::vector<std::uint64_t> out;
  for (const auto& u : plan) out.push_back(u.byte_count);
  return out;
}

// At 4 bytes per texel, the levels of one layer take 16x16x4 = 1024, 8x8x4 = 256 and 4x4x4 = 64
// bytes, 1344 together and 2688 for both layers. Layer-major order finishes all levels of a layer
// first, so entry 3 starts layer 1; mip-major order puts layer 1 right after layer 0 of the same
// level, at offset 1024.
TEST_F(Upload, layer_major_and_mip_major_orders) {
  TextureDescriptor d;
  d.size = {16, 16, 2};
  d.mip_level_count = 3;
  d.format = TextureFormat::Rgba8Unorm;
  auto layer_major = plan_texture_upload(d, TextureDataOrder::LayerMajor);
  EXPECT_EQ(byte_counts(layer_major), (std::vector<std::uint64_t>{1024, 256, 64, 1024, 256, 64}));
  EXPECT_EQ(layer_major.back().offset + layer_major.back().byte_count, 2688u);
  EXPECT_EQ(layer_major[3].layer, 1u);
  EXPECT_EQ(layer_major[3].mip_level, 0u);
  auto mip_major = plan_texture_upload(d, TextureDataOrder::MipMajor);
  EXPECT_EQ(byte_counts(mip_major), (std::vector<std::uint64_t>{1024, 1024, 256, 256, 64, 64}));
  EXPECT_EQ(mip_major[1].layer, 1u);
  EXPECT_EQ(mip_major[1].offset, 1024u);
}

// BC1 stores 4x4 texels in 8 bytes. Six texels round up to two blocks, giving 2 x 8 = 16 bytes per
// row, 2 block rows and 32 bytes. Rows are counted in blocks, whereas the physical size is in
// texels, rounded up to 8.
TEST_F(Upload, bc1_six_by_six_uploads_two_by_two_blocks) {
  TextureDescriptor d;
  d.size = {6, 6, 1};
  d.format = TextureFormat::Bc1RgbaUnorm;
  auto plan = plan_texture_upload(d, TextureDataOrder::LayerMajor);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].bytes_per_row, 16u);
  EXPECT_EQ(plan[0].rows_per_image, 2u);
  EXPECT_EQ(plan[0].byte_count, 32u);
  EXPECT_EQ(plan[0].physical_size, (Extent3d{8, 8, 1}));
}

// Depth halves with each level here, unlike array layers, and all slices of a level go into one
// write: 4x4x4 texels of 4 bytes make 256, then 2x2x2 make 32.
TEST_F(Upload, three_d_texture_uploads_one_box_per_level) {
  TextureDescriptor d;
  d.size = {4, 4, 4};
  d.mip_level_count = 2;
  d.dimension = TextureDimension::D3;
  d.format = TextureFormat::R32Float;
  auto plan = plan_texture_upload(d, TextureDataOrder::LayerMajor);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].byte_count, 256u);
  EXPECT_EQ(plan[0].physical_size, (Extent3d{4, 4, 4}));
  EXPECT_EQ(plan[1].byte_count, 32u);
  EXPECT_EQ(plan[1].physical_size, (Extent3d{2, 2, 2}));
}

TEST_F(Upload, texture_with_data_writes_every_subresource_and_adds_copy_dst) {
  TextureDescriptor d;
  d.label = "atlas";
  d.size = {16, 16, 2};
  d.mip_level_count = 3;
  d.format = TextureFormat::Rgba8Unorm;
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING;
  auto data = bytes(2688, 3);
  core().clear_call_log();
  auto t = device().create_texture_with_data(queue(), d, TextureDataOrder::LayerMajor, data);
  EXPECT_EQ(t.usage(), gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST);
  // Two layers of three levels each.
  EXPECT_EQ(log_lines({"queue_write_texture"}).size(), 6u);
  // The writes are queued; this submission and the poll complete them before the texture is read
  // back.
  queue().submit(device().create_command_encoder("flush").finish());
  poll();
  auto layer1_mip0 = core().debug_read_texture(t.id(), 0, 1);
  ASSERT_EQ(layer1_mip0.size(), 1024u);
  // Layer 1 starts after the 1024 + 256 + 64 = 1344 bytes of layer 0. Below, level 2 of layer 0
  // starts at 1024 + 256 = 1280.
  EXPECT_EQ(layer1_mip0[0], data[1344]);
  auto layer0_mip2 = core().debug_read_texture(t.id(), 2, 0);
  EXPECT_EQ(layer0_mip2[0], data[1280]);
}

// The injected fault hits one write only. That gives one report, while the log shows all three
// calls, the refused one included: a failure must not cut the upload short.
TEST_F(Upload, refused_subresource_write_is_reported_and_the_rest_written) {
  auto seen = install_recording_handler();
  TextureDescriptor d;
  d.size = {4, 4, 1};
  d.mip_level_count = 3;
  d.format = TextureFormat::Rgba8Unorm;
  auto data = bytes(64 + 16 + 4);
  core().inject_fault("queue_write_texture", gpu_core::validation_error("refused"));
  core().clear_call_log();
  (void)device().create_texture_with_data(queue(), d, TextureDataOrder::LayerMajor, data);
  EXPECT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->front().find("In Queue::write_texture\n"), std::string::npos);
  EXPECT_EQ(log_lines({"queue_write_texture"}).size(), 3u);
}

// A 4x4 level of 4-byte texels needs 64 bytes, one more than given. Short data is a fatal stop,
// not a handler report, and the message names the sub-resource at which the data ran out.
TEST_F(Upload, data_too_short_stops_with_both_lengths) {
  TextureDescriptor d;
  d.size = {4, 4, 1};
  d.format = TextureFormat::Rgba8Unorm;
  auto data = bytes(63);
  EXPECT_FATAL((void)device().create_texture_with_data(queue(), d, TextureDataOrder::LayerMajor, data),
               "texture data of 63 bytes is too short: 64 bytes are needed up to mip level 0 of layer 0");
}

// Shifting a 32-bit value by 32 or more is undefined in C++, so deep levels cannot come from a
// plain shift of the base size. At level 20 the width is 2^31 >> 20 = 2^11 and the height has just
// reached 1.
TEST_F(Upload, sizes_stay_one_from_level_32_on) {
  TextureDescriptor d;
  d.size = {1u << 31, 1u << 20, 1};
  d.mip_level_count = 40;
  d.format = TextureFormat::Rgba8Unorm;
  const std::vector<SubresourceUpload> seen = plan_texture_upload(d, TextureDataOrder::LayerMajor);
  ASSERT_EQ(seen.size(), 40u);
  EXPECT_EQ(seen[0].physical_size, (Extent3d{1u << 31, 1u << 20, 1}));
  EXPECT_EQ(seen[0].bytes_per_row, 0xFFFF'FFFFu);  // 2^33 bytes: saturated, the core refuses such a texture
  EXPECT_EQ(seen[0].byte_count, std::uint64_t{1} << 53);  // 2^33 x 2^20, computed in 64 bits
  EXPECT_EQ(seen[20].physical_size, (Extent3d{1u << 11, 1, 1}));
  // 31 is the last valid shift of a 32-bit value, 32 and 33 lie just past it, and 39 is the final
  // level of the plan.
  for (std::uint32_t level : {31u, 32u, 33u, 39u}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(seen[level].physical_size, (Extent3d{1, 1, 1}));
    EXPECT_EQ(seen[level].byte_count, 4u);
  }
}

// Nearly 2^64 sub-resources are described, so anything that builds the full list, or loops over it
// without an early exit, would never finish.
TEST_F(Upload, counts_of_two_to_the_32_are_walked_lazily) {
  TextureDescriptor d;
  d.size = {1, 1, 0xFFFF'FFFFu};
  d.mip_level_count = 0xFFFF'FFFFu;
  d.format = TextureFormat::R8Unorm;
  for (const auto order : {TextureDataOrder::LayerMajor, TextureDataOrder::MipMajor}) {
    std::uint64_t visited = 0;
    for_each_texture_upload(d, order, [&](const SubresourceUpload& u) {
      // Each sub-resource is a single one-byte texel, so its offset equals the number visited
      // before it. The callback returns false on the 1000th call, which ends the walk.
      EXPECT_EQ(u.offset, visited);
      return ++visited < 1000;
    });
    EXPECT_EQ(visited, 1000u);
  }
  // The texture is refused; the upload ends at the data's length instead of
  // planning 2^64 sub-resources first.
  auto seen = install_recording_handler();
  // Three bytes cover levels 0 to 2; level 3 needs the fourth. The smaller descriptor further down
  // must give the same message, with one layer and five million levels.
  auto data = bytes(3);
  EXPECT_FATAL((void)device().create_texture_with_data(queue(), d, TextureDataOrder::LayerMajor, data),
               "texture data of 3 bytes is too short: 4 bytes are needed up to mip level 3 of layer 0");
  d.size = {1, 1, 1};
  d.mip_level_count = 5'000'000;
  EXPECT_FATAL((void)device().create_texture_with_data(queue(), d, TextureDataOrder::LayerMajor, data),
               "texture data of 3 bytes is too short: 4 bytes are needed up to mip level 3 of layer 0");
}

// `copy_size` is in bytes per block, `block_width` in texels.
TEST_F(Upload, block_facts_of_the_format_families) {
  EXPECT_EQ(texel_block_facts(TextureFormat::Stencil8).copy_size, 1u);
  EXPECT_EQ(texel_block_facts(TextureFormat::Depth16Unorm).copy_size, 2u);
  EXPECT_EQ(texel_block_facts(TextureFormat::Depth24PlusStencil8).copy_size, 4u);
  EXPECT_EQ(texel_block_facts(TextureFormat::NV12).copy_size, 4u);
  EXPECT_EQ(texel_block_facts(TextureFormat::R64Uint).copy_size, 8u);
  EXPECT_EQ(texel_block_facts(TextureFormat::EacRg11Unorm).copy_size, 16u);
  EXPECT_EQ(texel_block_facts(TextureFormat::Astc4x4Unorm).block_width, 4u);
}

TEST_F(Upload, pipeline_cache_key_only_for_vulkan) {
  AdapterInfo info;
  info.vendor = 10;
  info.device = 20;
  info.backend = gpu_core::BackendKind::Vulkan;
  // Vendor and device ids appear in decimal, in that order. Other back ends yield no value, so
  // callers must be ready for an empty result.
  EXPECT_EQ(util::pipeline_cache_key(info), "webvane_pipeline_cache_vulkan_10_20");
  info.backend = gpu_core::BackendKind::Dx12;
  EXPECT_FALSE(util::pipeline_cache_key(info).has_value());
}

}  // namespace
}  // namespace kelvo::gpu_api::testing
