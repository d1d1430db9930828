// The three built-in images on this run's GPU back end: prepared as the
// render world prepares every image and read back from the device (under
// KELVO_GPU_TEST_BACKEND=vulkan, from the machine's Vulkan device).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fw/image_io/texel_packing.hpp"
#include "kelvo/lit_renderer/plugin/pbr_plugin.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::lit_renderer {
namespace {

struct ImageGpu : render::testing::PipelineTestGpu {
  ImageGpu() : PipelineTestGpu("built-in images") {}
  render::DefaultImageSampler sampler{device.create_sampler({})};
  // The bytes of every layer of mip 0, layer after layer.
  std::vector<std::byte> upload_and_read(const fw::Image& image) {
    const render::GpuImage gpu = render::GpuImage::prepare(image, device, queue, sampler, nullptr);
    (void)queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    std::vector<std::byte> out;
    for (std::uint32_t layer = 0; layer < image.texture_descriptor.size.depth_or_array_layers; ++layer) {
      const auto bytes = core().debug_read_texture(gpu.texture.object.id(), 0, layer);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  }
};

TEST(BuiltinImagesGpu, the_placeholders_read_back_magenta_and_zero) {
  ImageGpu gpu;
  const auto blue = gpu.upload_and_read(blue_noise_placeholder());
  ASSERT_EQ(blue.size(), 4u);
  const float texel[4] = {std::to_integer<int>(blue[0]) / 255.0f, std::to_integer<int>(blue[1]) / 255.0f,
                          std::to_integer<int>(blue[2]) / 255.0f, std::to_integer<int>(blue[3]) / 255.0f};
  EXPECT_EQ(texel[0], 1.0f);
  EXPECT_EQ(texel[1], 0.0f);
  EXPECT_EQ(texel[2], 1.0f);
  EXPECT_EQ(texel[3], 1.0f);
  const auto area = gpu.upload_and_read(area_light_luts_placeholder());
  ASSERT_EQ(area.size(), 16u);  // both layers
  for (std::byte b : area) EXPECT_EQ(b, std::byte{0});
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

TEST(BuiltinImagesGpu, the_dfg_table_reads_back_as_decoded) {
  ImageGpu gpu;
  const fw::Image lut = dfg_lut_image();
  const auto bytes = gpu.upload_and_read(lut);
  ASSERT_EQ(bytes.size(), std::size_t{64} * 64 * 4);
  // Every texel as the file holds it: finite, scale and bias within 0..1.
  for (std::size_t t = 0; t < 64 * 64; ++t) {
    std::uint16_t h[2];
    std::memcpy(h, bytes.data() + t * 4, sizeof h);
    const float scale = fw::f16_to_f32(h[0]), bias = fw::f16_to_f32(h[1]);
    ASSERT_TRUE(std::isfinite(scale) && std::isfinite(bias)) << t;
    EXPECT_GE(scale, 0.0f);
    EXPECT_LE(scale + bias, 1.001f) << t;
  }
  EXPECT_EQ(0, std::memcmp(bytes.data(), lut.data->data(), bytes.size()));
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
