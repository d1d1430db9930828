// The whole generation on the device: a source cube map copied into the
// working cube, its mips built by the core passes' downsampler, every
// radiance level and the irradiance map filtered, through the render-world
// systems. A constant source must give that constant everywhere (within
// 1e-3). A PNG of the specular map's +Y face lands under the build tree.

#include <gtest/gtest.h>

#include "kelvo/lit_renderer/light_probe/generate/environment_map_generation.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_passes.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_resources.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "light_probe_gpu.hpp"

namespace kelvo::lit_renderer::generate {
namespace {

using testing::HalfTexel;

// Cube images as the render core prepares them.
render::GpuImage cube_image(testing::LightProbeGpu& gpu, std::uint32_t size, std::uint32_t mips) {
  render::Texture texture = gpu.cube(size, mips, "generation test cube");
  render::TextureView view = render::create_view(texture);
  // Filled in by hand to describe the texture that gpu.cube just made, so its size, mip count and
  // format must be kept in step with that call.
  gpu_api::TextureDescriptor d;
  d.size = {size, size, 6};
  d.mip_level_count = mips;
  d.format = testing::HALF;
  return render::GpuImage{texture, view, testing::HALF, gpu.device.create_sampler({}), d, std::nullopt, true};
}

TEST(GeneratorPassesGpu, a_constant_source_is_copied_downsampled_and_filtered_to_that_constant) {
  if (!testing::LightProbeGpu::drawing()) GTEST_SKIP() << "runs compute shaders on the Vulkan back end";
  testing::LightProbeGpu gpu;
  constexpr std::uint32_t S = 16;
  // The three colour values are exact in half precision, so the tolerance below is left entirely
  // to the filtering.
  const HalfTexel c{0.25f, 0.5f, 0.75f, 0.3f};  // alpha is not copied
  const render::GpuImage source = cube_image(gpu, S, 1);
  std::vector<HalfTexel> texels(std::size_t(S) * S * 6, c);
  // The faces lie one after another in the buffer: a row is 16 texels of 8 bytes, 128 bytes, and
  // 16 rows make a face.
  gpu.queue.queue.write_texture({&source.texture.object, 0, {0, 0, 0}}, render_passes::testing::to_half_bytes(texels),
                                gpu_core::TexelCopyBufferLayout{0, S * 8, S}, {S, S, 6});
  const render::GpuImage diffuse = cube_image(gpu, DIFFUSE_SIZE, 1);
  const render::GpuImage specular = cube_image(gpu, S, generator_plan(S).mip_levels);

  fw::World world;
  world.insert_resource(render::RenderDevice(gpu.device));
  world.insert_resource(render::RenderQueue(gpu.queue));
  world.insert_resource(render::TextureCache{});
  world.insert_resource(render_passes::MipGenerationPipeline{gpu.shader(render_passes::DOWNSAMPLE_SHADER_PATH), false});
  world.insert_resource(render_passes::MipGenerationPipelines{});
  // The pipeline cache moves into the world here, so from now on it must be reached through the
  // world's resource and not through gpu.cache.
  world.insert_resource(std::move(gpu.cache));
  init_generator_resources_with(world, gpu.shader(ENVIRONMENT_FILTER_SHADER_PATH), gpu.shader(COPY_SHADER_PATH));
  // Compiles what the initialisation queued. This has to come before the bind groups and passes,
  // which depend on the pipelines being ready.
  world.resource_mut<render::PipelineCache>().bypass_change_detection().process_queue();
  const fw::Entity map = world.spawn(RenderEnvironmentMap{source, diffuse, specular}).id();
  // The order matters: the bind groups refer to the intermediate textures, and the passes use the
  // bind groups.
  prepare_intermediate_textures(world);
  prepare_generator_bind_groups(world);
  // An ASSERT, because the next line dereferences the same component.
  ASSERT_NE(world.get<GeneratorBindGroups>(map), nullptr);
  // One group per radiance level: a side of 16 has levels 16, 8, 4, 2 and 1.
  EXPECT_EQ(world.get<GeneratorBindGroups>(map)->radiance.size(), 5u);
  run_generator_passes(world);
  // The recorded work has to be submitted before the textures are read back.
  gpu.flush();

  for (std::uint32_t m = 0; m < generator_plan(S).mip_levels; ++m) {
    for (std::uint32_t face = 0; face < 6; ++face) {
      const auto level = render_passes::testing::from_half_bytes(
          gpu.core().debug_read_texture(specular.texture.object.id(), m, face));
      if (m == 0 && face == 2) render_passes::testing::write_half_texels_png(level, S, S, testing::png_dir() / "generated_specular_plus_y.png");
      for (const HalfTexel& t : level) {
        ASSERT_NEAR(t.r, c.r, 1e-3f) << "mip " << m << " face " << face;
        ASSERT_NEAR(t.g, c.g, 1e-3f) << "mip " << m << " face " << face;
        ASSERT_NEAR(t.b, c.b, 1e-3f) << "mip " << m << " face " << face;
        // The source's alpha was 0.3, so exactly 1 shows that the passes write their own alpha; 1
        // is exact in half precision and needs no tolerance.
        ASSERT_EQ(t.a, 1.0f);
      }
    }
  }
  // The irradiance map has a single level, so only mip 0 of its six faces is read.
  for (std::uint32_t face = 0; face < 6; ++face) {
    for (const HalfTexel& t : render_passes::testing::from_half_bytes(
             gpu.core().debug_read_texture(diffuse.texture.object.id(), 0, face))) {
      ASSERT_NEAR(t.r, c.r, 1e-3f) << "face " << face;
      ASSERT_NEAR(t.b, c.b, 1e-3f) << "face " << face;
    }
  }
  testing::LightProbeGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer::generate
