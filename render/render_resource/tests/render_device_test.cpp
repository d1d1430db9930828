/*
 * Checks RenderDevice against a software GPU: the ids it gives to buffers, the bytes it uploads
 * and a binding type it picks from the device limits. The fixture wraps one device and queue pair,
 * and results are compared with the GPU's own log and buffer contents. The limits test builds its
 * own GPU for each case, because limits are fixed when the device is requested.
 */
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

class RenderDeviceTest : public ::testing::Test {
protected:
  SoftwareGpu gpu;
  // Built from gpu.pair, so gpu has to be declared first.
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
};

TEST_F(RenderDeviceTest, buffers_take_consecutive_ids_whatever_is_made_between_them) {
  const Buffer a = device.create_buffer({"a", 16, gpu_core::buffer_usage::UNIFORM, false});
  const Texture t = device.create_texture(gpu_api::TextureDescriptor{
      .label = "t", .size = {4, 4, 1}, .format = gpu_core::TextureFormat::Rgba8Unorm,
      .usage = gpu_core::texture_usage::TEXTURE_BINDING});
  const Buffer b = device.create_buffer({"a", 16, gpu_core::buffer_usage::UNIFORM, false});
  // The texture made in between takes no buffer id. The difference is compared rather than fixed
  // values, since other tests in the process may have drawn ids.
  EXPECT_EQ(b.id.value(), a.id.value() + 1);
  // An equal descriptor makes a second object with its own id; a copy keeps the id and the object.
  EXPECT_NE(a.id, b.id);
  const Buffer copy = a;
  EXPECT_EQ(copy.id, a.id);
  EXPECT_EQ(copy.object.id(), a.object.id());
  // Two creations are logged for three Buffer values: the copy made none.
  EXPECT_EQ(gpu.log_lines({"device_create_buffer"}).size(), 2u);
  EXPECT_EQ(t.object.format(), gpu_core::TextureFormat::Rgba8Unorm);
}

TEST_F(RenderDeviceTest, buffers_with_data_round_their_size_up_to_whole_words) {
  struct Case {
    std::size_t contents;
    std::uint64_t size;
  };
  // Sizes go up to the next multiple of 4: 5 bytes take 8, 1 takes 4, and empty contents stay at
  // 0.
  for (const Case c : {Case{5, 8}, Case{1, 4}, Case{0, 0}}) {
    SCOPED_TRACE(c.contents);
    std::vector<std::byte> contents(c.contents, std::byte{0xAB});
    const Buffer b = device.create_buffer_with_data("init", contents, gpu_core::buffer_usage::VERTEX);
    EXPECT_EQ(b.object.size(), c.size);
    // The padding has to read as zero: for 5 bytes of contents, five 0xAB are followed by three
    // 0x00.
    std::vector<std::byte> expected(c.size, std::byte{0});
    std::fill_n(expected.begin(), c.contents, std::byte{0xAB});
    EXPECT_EQ(gpu.core().debug_read_buffer(b.object.id()), expected);
  }
}

TEST(RenderDeviceLimits, storage_or_uniform_follows_the_storage_buffer_limit) {
  struct Case {
    std::uint32_t limit;
    gpu_core::BindingKind expected;
  };
  // The test asks for 3 storage buffers: a limit of 3 just suffices and gives storage, while 2
  // falls short and gives uniform.
  for (const Case c : {Case{3, gpu_core::BindingKind::ReadOnlyStorageBuffer}, Case{2, gpu_core::BindingKind::UniformBuffer}}) {
    SCOPED_TRACE(c.limit);
    SoftwareGpu gpu;
    gpu_core::Limits limits = gpu.adapter.limits();
    limits.max_storage_buffers_per_shader_stage = c.limit;
    const RenderDevice device{SoftwareGpu::request_device(gpu.adapter, limits).first};
    EXPECT_EQ(device.storage_or_uniform_binding_type(3), c.expected);
  }
}

}  // namespace
}  // namespace kelvo::render
