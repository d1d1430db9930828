/*
 * Checks the fallback images, samplers and buffer, and the cache upkeep system, against a software
 * GPU. The tests share a fixture that puts the device, queue and default sampler into a world,
 * then look at results through texture readback, the GPU call log or an error handler.
 */
#include "fw/ecs.hpp"
#include "kelvo/render/texture/texture_plugin.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

// The GPU is declared before the world, so the world and the handles in its resources are
// destroyed first.
class FallbackTest : public ::testing::Test {
protected:
  // The order matters: the default sampler is created through the RenderDevice resource inserted
  // two lines earlier.
  FallbackTest() {
    world.insert_resource(RenderDevice{gpu.pair.first});
    world.insert_resource(RenderQueue{gpu.pair.second});
    world.insert_resource(DefaultImageSampler{world.resource<RenderDevice>().create_sampler({.label = "default"})});
  }
  std::vector<std::byte> texel_bytes(const GpuImage& image, std::uint32_t layer = 0) {
    // The flush comes before the readback, which goes to the core directly and not through the
    // queue.
    gpu.flush();
    return gpu.core().debug_read_texture(image.texture.object.id(), 0, layer);
  }

  SoftwareGpu gpu;
  fw::World world;
};

TEST_F(FallbackTest, start_up_makes_white_black_and_cube_images_that_read_back) {
  init_fallback_images(world);
  const auto& white = world.resource<FallbackImage>();
  const auto& zero = world.resource<ZeroFallbackImage>();
  const auto& cube = world.resource<CubeFallbackImage>();
  // Four bytes are one Rgba8 texel, and each layer of a fallback image holds just one.
  const std::vector<std::byte> ones(4, std::byte{255});
  const std::vector<std::byte> zeros(4, std::byte{0});
  // The loop reads layer 0 only; all six faces are read further down, on the separate cube
  // resource.
  for (const GpuImage* image : {&white.d1, &white.d2, &white.d2_array, &white.cube, &white.cube_array, &white.d3}) {
    EXPECT_EQ(texel_bytes(*image), ones);
    EXPECT_EQ(image->texture_format, gpu_core::TextureFormat::Rgba8UnormSrgb);
    EXPECT_EQ(image->sampler.id, world.resource<DefaultImageSampler>().sampler.id);
  }
  EXPECT_EQ(texel_bytes(zero.image), zeros);
  for (std::uint32_t layer = 0; layer < 6; ++layer) EXPECT_EQ(texel_bytes(cube.image, layer), ones);
  EXPECT_EQ(white.cube.texture.object.size().depth_or_array_layers, 6u);
  EXPECT_EQ(white.cube_array.texture.object.size().depth_or_array_layers, 6u);
  EXPECT_EQ(white.d2_array.texture.object.size().depth_or_array_layers, 1u);
  EXPECT_EQ(white.d3.texture.object.descriptor().dimension, gpu_core::TextureDimension::D3);
  EXPECT_EQ(white.d3.texture.object.size(), (gpu_core::Extent3d{1, 1, 1}));
  using namespace gpu_core::texture_usage;
  // D1 and D3 lack RENDER_ATTACHMENT, while the cube, a 2D texture underneath, has it.
  EXPECT_EQ(white.d1.texture.object.usage(), COPY_SRC | COPY_DST | TEXTURE_BINDING);
  EXPECT_EQ(white.d3.texture.object.usage(), COPY_SRC | COPY_DST | TEXTURE_BINDING);
  EXPECT_EQ(white.cube.texture.object.usage(), COPY_SRC | COPY_DST | TEXTURE_BINDING | RENDER_ATTACHMENT);
}

// Covers both reasons for having no contents: a depth format with one sample, and a colour format
// with four samples.
TEST_F(FallbackTest, depth_and_multisampled_images_have_no_contents_and_follow_the_view) {
  const auto& device = world.resource<RenderDevice>();
  const auto& queue = world.resource<RenderQueue>();
  const auto& sampler = world.resource<DefaultImageSampler>();
  // Clears what the fixture logged, so the counts below cover only the images made here.
  gpu.core().clear_call_log();
  const GpuImage depth = fallback_image_new(device, queue, sampler, gpu_core::TextureFormat::Depth32Float,
                                            gpu_core::TextureViewDimension::Cube, 1, 255);
  const GpuImage multi = fallback_image_new(device, queue, sampler, gpu_core::TextureFormat::Rgba8Unorm,
                                            gpu_core::TextureViewDimension::D2, 4, 255);
  EXPECT_TRUE(gpu.log_lines({"queue_write_texture"}).empty());
  EXPECT_EQ(depth.texture.object.size().depth_or_array_layers, 6u);
  EXPECT_EQ(multi.texture.object.descriptor().sample_count, 4u);
  // Two creations are expected because depth_3d is made after this check.
  EXPECT_EQ(gpu.log_lines({"device_create_texture"}).size(), 2u);
  for (const auto& line : gpu.log_lines({"device_create_texture", "texture_create_view"})) {
    EXPECT_EQ(line.find("invalid"), std::string::npos) << line;
  }
  // Without contents the texture dimension still follows the view: a 3D view
  // of a 2D texture would be invalid.
  const GpuImage depth_3d = fallback_image_new(device, queue, sampler, gpu_core::TextureFormat::Depth32Float,
                                               gpu_core::TextureViewDimension::D3, 1, 255);
  EXPECT_EQ(depth_3d.texture_descriptor.dimension, gpu_core::TextureDimension::D3);
  EXPECT_EQ(depth.texture_descriptor.dimension, gpu_core::TextureDimension::D2);
  EXPECT_EQ(depth_3d.texture_descriptor.usage & gpu_core::texture_usage::RENDER_ATTACHMENT, 0u);
  // Bc1RgbaUnorm is a single-sampled colour format, so the function wants to upload contents, but
  // a compressed format has no size per texel.
  EXPECT_FATAL(fallback_image_new(device, queue, sampler, gpu_core::TextureFormat::Bc1RgbaUnorm,
                                  gpu_core::TextureViewDimension::D2, 1, 255),
               "Image has no data");
}

TEST_F(FallbackTest, samplers_differ_only_in_label_and_comparison) {
  const auto d = fallback_sampler_descriptors();
  EXPECT_EQ(d[0].label, "fallback filtering sampler");
  EXPECT_EQ(d[1].label, "fallback non-filtering sampler");
  EXPECT_EQ(d[2].label, "fallback comparison sampler");
  gpu_api::SamplerDescriptor expected;
  // Each descriptor is taken by copy, so it can be stripped of label and comparison. What remains
  // must equal a default descriptor, which shows that no other field was set.
  for (auto desc : d) {
    const bool comparison = desc.compare.has_value();
    EXPECT_EQ(desc.compare, comparison ? std::optional(gpu_core::CompareFunction::Always) : std::nullopt);
    desc.label.clear();
    desc.compare.reset();
    EXPECT_EQ(desc, expected);
  }
}

TEST_F(FallbackTest, the_buffer_system_inserts_samplers_and_a_one_byte_buffer_bindable_both_ways) {
  fw::run_system_once(world, fw::sys<&create_fallback_samplers_and_buffer>);
  const auto& samplers = world.resource<FallbackSamplers>();
  // Rising ids show that the samplers were created in the order filtering, non-filtering,
  // comparison.
  EXPECT_LT(samplers.filtering.id, samplers.non_filtering.id);
  EXPECT_LT(samplers.non_filtering.id, samplers.comparison.id);
  const Buffer& buffer = world.resource<FallbackBuffer>().buffer;
  EXPECT_EQ(buffer.object.size(), 1u);
  // The handler and the test share this list, and the handler can append to it through the
  // captured pointer. It is installed before the bind groups are made, so that validation errors
  // from them are collected.
  auto seen = std::make_shared<std::vector<std::string>>();
  gpu.pair.first.set_error_handler(
      std::make_shared<const gpu_api::UncapturedErrorHandler>([seen](gpu_api::Error e) { seen->push_back(e.text()); }));
  // Binds the same buffer once as uniform and once as storage, which works only if it was created
  // with both usages.
  for (auto kind : {gpu_core::BindingKind::UniformBuffer, gpu_core::BindingKind::StorageBuffer}) {
    const auto layout = gpu.pair.first.create_bind_group_layout({"l", {{.binding = 0, .visibility = 2, .kind = kind}}});
    (void)gpu.pair.first.create_bind_group({"g", &layout, {{0, {gpu_api::BufferBinding{&buffer.object}}}}});
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(seen->empty()) << seen->front();
}

TEST_F(FallbackTest, the_upkeep_system_ages_the_cache) {
  world.insert_resource(TextureCache{});
  const auto d = gpu_api::TextureDescriptor{.label = "t", .size = {4, 4, 1}, .usage = gpu_core::texture_usage::TEXTURE_BINDING};
  (void)world.resource_mut<TextureCache>().write().get(world.resource<RenderDevice>(), d);
  // The entry starts at age 0 and reaches 1, 2 and 3; at 3 it is dropped, and the descriptor goes
  // with its last entry, leaving a count of 0.
  for (int i = 0; i < 3; ++i) fw::run_system_once(world, fw::sys<&update_texture_cache_system>);
  EXPECT_EQ(world.resource<TextureCache>().descriptor_count(), 0u);
}

}  // namespace
}  // namespace kelvo::render
