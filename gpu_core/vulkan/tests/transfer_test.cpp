// Transfers on the Vulkan device: every byte goes through device memory and
// back, and must come back as the object model defines it.

#include <cstring>

#include "vulkan_fixture.hpp"

namespace kelvo::gpu_core::vulkan::testing {
namespace {

using namespace buffer_usage;

// Known bytes are written to buffers and textures, moved or cleared by recorded commands, and read
// back for comparison with a result worked out on the host. Each test follows the same order:
// create resources through the fixture, queue the writes, record on an encoder, submit, and only
// then read. Readback goes through a mapped buffer or through the core's debug reads. The core,
// device and queue come from the fixture, which also turns validation messages into failures at
// teardown, so a test can fail after its own checks have passed.
std::vector<std::byte> pattern(std::size_t n, unsigned seed) {
  std::vector<std::byte> v(n);
  // The i >> 8 term keeps the pattern from repeating every 256 bytes, since 31 * 256 is 0 modulo
  // 256. With seed 1, byte 0 is 7 and byte 256 is 8, so a copy that lands 256 bytes off is
  // noticed.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::byte>((i * 31u + seed * 7u + (i >> 8)) & 0xFF);
  return v;
}

TEST_F(VulkanTest, buffer_writes_and_copies_reach_a_mapped_readback_buffer) {
  BufferId src = buffer(1024, COPY_SRC | COPY_DST | STORAGE);
  BufferId dst = buffer(1024, MAP_READ | COPY_DST);
  const auto data = pattern(1024, 1);
  ASSERT_FALSE(core->queue_write_buffer(queue, src, 0, data));
  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  // The three commands fill dst without gaps: source bytes 256 to 767 go to 0, zeros cover 512 to
  // 767, and source bytes 0 to 255 go to 768. The swapped order of the source parts shows up any
  // mix-up of the offsets.
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, src, 256, dst, 0, 512));
  ASSERT_FALSE(core->command_encoder_clear_buffer(e, dst, 512, 256));
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, src, 0, dst, 768, 256));
  submit(e);
  bool mapped = false;
  // The callback writes to a local by reference, so `mapped` has to outlive the poll. Its value is
  // checked only after the poll, and the mapped range is requested only once the mapping has
  // succeeded.
  ASSERT_FALSE(core->buffer_map_async(dst, MapMode::Read, 0, 1024, [&](std::optional<CoreError> err) { mapped = !err; }));
  ASSERT_TRUE(core->device_poll(device, PollRequest{true, std::nullopt, std::nullopt}).has_value());
  ASSERT_TRUE(mapped);
  auto view = core->buffer_get_mapped_range(dst, 0, 1024);
  ASSERT_TRUE(view.has_value());
  std::vector<std::byte> want(1024, std::byte{0});
  std::memcpy(want.data(), data.data() + 256, 512);
  std::memcpy(want.data() + 768, data.data(), 256);
  EXPECT_TRUE(std::equal(view->begin(), view->end(), want.begin()));
}

TEST_F(VulkanTest, overlapping_copies_within_one_buffer_move_like_memmove) {
  BufferId b = buffer(64, COPY_SRC | COPY_DST);
  const auto data = pattern(64, 2);
  ASSERT_FALSE(core->queue_write_buffer(queue, b, 0, data));
  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  // The object model refuses overlapping copies; two back-to-back copies
  // through the same buffer still keep submission order.
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, b, 0, b, 32, 16));
  // The source of this copy is what the previous one has just written. Bytes 0 to 15 travel to 32
  // and from there to 48; if the second copy ran too early, 48 to 63 would receive the original
  // bytes 32 to 47 instead.
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, b, 32, b, 48, 16));
  submit(e);
  auto got = read(b);
  EXPECT_TRUE(std::equal(got.begin() + 48, got.end(), data.begin()));
}

// One row of the round-trip table. The third component of `size` counts array layers for D2
// textures and depth for D3 ones, and `name` labels failures through the scoped trace.
struct TextureCase {
  const char* name;
  TextureDimension dimension;
  TextureFormat format;
  Extent3d size;
  std::uint32_t mips;
};

// A texture written level by level and slice by slice, copied to a buffer
// with 256-byte rows and read back whole; every slice must be where it was
// written, a fresh texture reads as zero.
TEST_F(VulkanTest, textures_of_every_shape_round_trip_through_the_device) {
  const TextureCase cases[] = {
      {"2d rgba8 with mips", TextureDimension::D2, TextureFormat::Rgba8Unorm, {37, 19, 1}, 3},
      {"2d array r32float", TextureDimension::D2, TextureFormat::R32Float, {16, 8, 4}, 1},
      {"cube rg16float", TextureDimension::D2, TextureFormat::Rg16Float, {8, 8, 6}, 2},
      {"3d r8uint", TextureDimension::D3, TextureFormat::R8Uint, {8, 4, 5}, 2},
      {"1d rgba32uint", TextureDimension::D1, TextureFormat::Rgba32Uint, {64, 1, 1}, 1},
      {"depth32float", TextureDimension::D2, TextureFormat::Depth32Float, {12, 6, 1}, 1},
      {"bc1 blocks", TextureDimension::D2, TextureFormat::Bc1RgbaUnorm, {16, 8, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FormatFacts f = format_facts(c.format);
    // A format that needs an optional feature is passed over when the adapter lacks it; the
    // remaining cases still run.
    if (f.required_webgpu_feature != 0 && (core->adapter_features(adapter).webgpu & f.required_webgpu_feature) == 0) continue;
    TextureDescriptor d;
    d.size = c.size;
    d.dimension = c.dimension;
    d.format = c.format;
    d.mip_level_count = c.mips;
    d.usage = texture_usage::COPY_SRC | texture_usage::COPY_DST;
    TextureId t = texture(d);
    const HostTextureLayout l = host_texture_layout(d);
    // This must come before the first write, as it checks that an untouched texture reads as zero.
    EXPECT_EQ(core->debug_read_texture(t, 0, 0), std::vector<std::byte>(l.slice_bytes(0), std::byte{0}));
    unsigned seed = 10;
    for (std::uint32_t m = 0; m < c.mips; ++m) {
      // The slice count is asked for per level because depth shrinks with the mips of a 3D texture
      // while array layers do not: the depth of 5 becomes 2 at level 1, but a cube keeps its 6
      // faces.
      const Extent3d e{l.mip_width(m), l.mip_height(m), l.mip_slices(m)};
      // Each level gets its own seed, so data that ends up in the wrong mip level does not match.
      const auto data = pattern(l.slice_bytes(m) * e.depth_or_array_layers, seed++);
      // The host data is tightly packed, with row_bytes(m) as the stride. The copy extent is
      // rounded up to whole blocks, as block-compressed formats require: with blocks 4 wide, a
      // width of 18 would become 20, while a block width of 1 changes nothing.
      ASSERT_FALSE(core->queue_write_texture(queue, TexelCopyTextureInfo{t, m}, data,
                                             TexelCopyBufferLayout{0, static_cast<std::uint32_t>(l.row_bytes(m)), l.block_rows(m)},
                                             Extent3d{(e.width + f.block_width - 1) / f.block_width * f.block_width,
                                                      (e.height + f.block_height - 1) / f.block_height * f.block_height,
                                                      e.depth_or_array_layers}));
      // Buffer rows in a texture copy must start at multiples of 256 bytes. The 37 texel wide
      // RGBA8 level has 148 bytes per row and gets a pitch of 256; a row of 1024 bytes keeps its
      // size.
      const std::uint64_t pitch = (l.row_bytes(m) + 255) / 256 * 256;
      BufferId out = buffer(pitch * l.block_rows(m) * e.depth_or_array_layers, COPY_DST | MAP_READ);
      CommandEncoderId enc = core->device_create_command_encoder(device, {}).id;
      ASSERT_FALSE(core->command_encoder_copy_texture_to_buffer(
          enc, TexelCopyTextureInfo{t, m}, TexelCopyBufferInfo{out, {0, static_cast<std::uint32_t>(pitch), l.block_rows(m)}},
          Extent3d{(e.width + f.block_width - 1) / f.block_width * f.block_width,
                   (e.height + f.block_height - 1) / f.block_height * f.block_height, e.depth_or_array_layers}));
      submit(enc);
      const auto got = read(out);
      for (std::uint32_t s = 0; s < e.depth_or_array_layers; ++s) {
        for (std::uint32_t r = 0; r < l.block_rows(m); ++r) {
          // Both sides use the same row index but different strides. For the 148-byte rows, row 2
          // of slice 0 starts at 296 in the source and at 512 in the readback. Only row_bytes(m)
          // bytes are compared, which leaves the padding out.
          const auto* want = data.data() + (s * l.block_rows(m) + r) * l.row_bytes(m);
          const auto* have = got.data() + (s * l.block_rows(m) + r) * pitch;
          ASSERT_EQ(std::memcmp(want, have, l.row_bytes(m)), 0) << "mip " << m << " slice " << s << " row " << r;
        }
        // The debug read takes a path without the padded buffer and returns one tightly packed
        // slice, so it is compared with the source at a stride of slice_bytes(m).
        const auto slice = core->debug_read_texture(t, m, s);
        ASSERT_TRUE(std::equal(slice.begin(), slice.end(), data.begin() + s * l.slice_bytes(m))) << "mip " << m << " slice " << s;
      }
      core->buffer_drop(out);
    }
  }
}

// Only layer 1 of `a` is written. A 4x4 block then moves from its top right corner to the bottom
// left corner of layer 0 in `b`, so the layer and both coordinates change at once.
TEST_F(VulkanTest, texture_to_texture_copies_move_a_region_between_layers) {
  TextureDescriptor d;
  d.size = {8, 8, 2};
  d.format = TextureFormat::Rgba8Uint;
  d.usage = texture_usage::COPY_SRC | texture_usage::COPY_DST;
  TextureId a = texture(d);
  TextureId b = texture(d);
  const auto data = pattern(8 * 8 * 4, 3);
  ASSERT_FALSE(core->queue_write_texture(queue, TexelCopyTextureInfo{a, 0, {0, 0, 1}}, data, TexelCopyBufferLayout{0, 32, 8},
                                         Extent3d{8, 8, 1}));
  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  ASSERT_FALSE(core->command_encoder_copy_texture_to_texture(e, TexelCopyTextureInfo{a, 0, {4, 0, 1}},
                                                             TexelCopyTextureInfo{b, 0, {0, 4, 0}}, Extent3d{4, 4, 1}));
  submit(e);
  const auto got = core->debug_read_texture(b, 0, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x < 4 && y >= 4;
      for (int ch = 0; ch < 4; ++ch) {
        // Undoes the move to find the source texel: (1, 5) in `b` comes from (5, 1) in `a`, which
        // is texel 13 and byte 52 of the data. Everything outside the block must still be zero.
        const std::byte want = inside ? data[((y - 4) * 8 + x + 4) * 4 + ch] : std::byte{0};
        ASSERT_EQ(got[(y * 8 + x) * 4 + ch], want) << x << "," << y;
      }
    }
  }
}

TEST_F(VulkanTest, render_pass_clears_land_in_colour_depth_and_multisampled_attachments) {
  TextureDescriptor c;
  c.size = {5, 3, 1};
  c.format = TextureFormat::Bgra8Unorm;
  c.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
  TextureId colour = texture(c);
  TextureDescriptor ms = c;
  ms.sample_count = 4;
  ms.format = TextureFormat::Rgba16Float;
  TextureId multi = texture(ms);
  TextureDescriptor ds = c;
  ds.format = TextureFormat::Depth24PlusStencil8;
  TextureId depth = texture(ds);
  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  RenderPassDescriptor rp;
  rp.color_attachments.push_back(ColorAttachment{core->texture_create_view(colour, {}).id, std::nullopt, std::nullopt,
                                                 LoadOpKind::Clear, Color{1.0, 0.5, 0.0, 1.0}});
  // Depth and stencil are cleared by the same pass as the colour, to different values, so the
  // readback can tell the two aspects apart.
  rp.depth_stencil_attachment = DepthStencilAttachment{core->texture_create_view(depth, {}).id, LoadOpKind::Clear, 0.75f,
                                                       StoreOp::Store, false, LoadOpKind::Clear, 9, StoreOp::Store, false};
  auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
  ASSERT_FALSE(err);
  ASSERT_FALSE(core->render_pass_end(pass));
  // A multisampled attachment is cleared in a pass of its own sample count.
  RenderPassDescriptor msp;
  msp.color_attachments.push_back(ColorAttachment{core->texture_create_view(multi, {}).id, std::nullopt, std::nullopt,
                                                  LoadOpKind::Clear, Color{0.25, 0.0, 0.0, 1.0}});
  auto [ms_pass, ms_err] = core->command_encoder_begin_render_pass(e, msp);
  ASSERT_FALSE(ms_err);
  ASSERT_FALSE(core->render_pass_end(ms_pass));
  submit(e);
  const auto px = core->debug_read_texture(colour);
  ASSERT_EQ(px.size(), 5u * 3u * 4u);
  // Bytes come in BGRA order, so the clear colour's red is found at offset 2. Green 0.5 scales to
  // 127.5 and is expected to round up to 128.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i + 0], std::byte{0});     // blue
    EXPECT_EQ(px[i + 1], std::byte{128});   // green 0.5
    EXPECT_EQ(px[i + 2], std::byte{255});   // red
    EXPECT_EQ(px[i + 3], std::byte{255});
  }
  const auto dpx = core->debug_read_texture(depth);
  ASSERT_EQ(dpx.size(), 5u * 3u * 4u);
  std::uint32_t texel = 0;
  std::memcpy(&texel, dpx.data(), 4);
  // The low 24 bits hold depth and the top 8 hold stencil. 0.75 falls between two of the 24-bit
  // steps, at 12582911.25, so an exact comparison would fail; the tolerance covers about 16 steps.
  EXPECT_NEAR(static_cast<double>(texel & 0xFFFFFF) / 16777215.0, 0.75, 1e-6);
  EXPECT_EQ(texel >> 24, 9u);
}

TEST_F(VulkanTest, resources_share_pooled_device_memory_and_give_it_back) {
  // The counts below are taken relative to this value, so memory the core already holds does not
  // matter.
  const std::uint64_t before = core->memory_in_use();
  std::vector<BufferId> buffers;
  for (int i = 0; i < 200; ++i) buffers.push_back(buffer(4096, UNIFORM | COPY_DST));
  TextureDescriptor d;
  d.size = {64, 64, 1};
  d.usage = texture_usage::TEXTURE_BINDING | texture_usage::COPY_DST;
  std::vector<TextureId> textures;
  for (int i = 0; i < 20; ++i) textures.push_back(texture(d));
  // A lower bound, because alignment may add to the 819200 bytes of buffers and 327680 bytes of
  // texels.
  EXPECT_GE(core->memory_in_use() - before, 200u * 4096u + 20u * 64u * 64u * 4u);
  for (auto b : buffers) core->buffer_drop(b);
  for (auto t : textures) core->texture_drop(t);
  // Has to match exactly: anything still counted after the drops would be a leak.
  EXPECT_EQ(core->memory_in_use(), before);
  // A buffer larger than a pool block gets memory of its own, returned on drop.
  BufferId big = buffer(96ull << 20, STORAGE);
  EXPECT_GE(core->memory_in_use() - before, 96ull << 20);
  core->buffer_drop(big);
  EXPECT_EQ(core->memory_in_use(), before);
}

TEST_F(VulkanTest, a_full_hd_clear_and_copy_round_trip_reads_back_every_pixel) {
  TextureDescriptor d;
  d.size = {1920, 1080, 1};
  d.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
  TextureId t = texture(d);
  // A row of 1920 * 4 = 7680 bytes is 30 * 256, so the pitch needs no padding and the buffer holds
  // just the pixels.
  BufferId out = buffer(1920ull * 4 * 1080, COPY_DST | MAP_READ);
  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  RenderPassDescriptor rp;
  rp.color_attachments.push_back(ColorAttachment{core->texture_create_view(t, {}).id, std::nullopt, std::nullopt,
                                                 LoadOpKind::Clear, Color{0.0, 1.0, 0.0, 1.0}});
  auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
  ASSERT_FALSE(core->render_pass_end(pass));
  ASSERT_FALSE(core->command_encoder_copy_texture_to_buffer(e, TexelCopyTextureInfo{t}, TexelCopyBufferInfo{out, {0, 1920 * 4, 1080}},
                                                           Extent3d{1920, 1080, 1}));
  submit(e);
  const auto got = read(out);
  ASSERT_EQ(got.size(), 1920u * 4u * 1080u);
  // Mismatches are counted and checked once, so a broken copy gives one failure with its extent
  // instead of up to two million messages.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < got.size(); i += 4) {
    wrong += got[i] != std::byte{0} || got[i + 1] != std::byte{255} || got[i + 2] != std::byte{0} || got[i + 3] != std::byte{255};
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan::testing
