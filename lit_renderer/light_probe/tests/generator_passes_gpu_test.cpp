// The whole generation on the device: a source cube map copied into the
// working cube, its mips built by the core passes' downsampler, every
// radiance level and the irradiance map filtered, through the render-world
// systems. A constant source must give that constant everywhere (within
// 1e-3). A PNG of the specular map's +Y face lands under the build tree.

#include <gtest/gtest.h>

#include <filesystem>

#include "kelvo/lit_renderer/light_probe/generate/environment_map_generation.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_passes.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_resources.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_plugin.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::lit_renderer::generate {
namespace {

using render_passes::testing::HalfTexel;
using namespace gpu_core::texture_usage;

constexpr gpu_core::TextureFormat HALF = gpu_core::TextureFormat::Rgba16Float;

class GenerationGpu : public render_passes::testing::PostProcessGpu {
public:
  GenerationGpu() {
    add_shaders(render::globals_shader_library());
    add_shaders(render::mesh_shader_library());
    add_shaders(pbr_shader_library());
    add_shaders(light_probe_shader_library());
    add_shaders(render_passes::mip_generation_shader_library());
    gpu_core::shader::ShaderDefs limits;
    configure_light_shader_limits(limits);
    cache.add_base_shader_defs(limits);
  }
  render::GpuImage cube(std::uint32_t size, std::uint32_t mips) {
    gpu_api::TextureDescriptor d;
    d.label = "generation test cube";
    d.size = {size, size, 6};
    d.mip_level_count = mips;
    d.format = HALF;
    d.usage = TEXTURE_BINDING | STORAGE_BINDING | COPY_DST | COPY_SRC;
    render::Texture texture = device.create_texture(d);
    render::TextureView view = render::create_view(texture);
    return render::GpuImage{texture, view, HALF, device.create_sampler({}), d, std::nullopt, true};
  }
};

std::filesystem::path png_dir() {
#ifdef KELVO_TEST_PNG_DIR
  return KELVO_TEST_PNG_DIR;
#else
  return std::filesystem::temp_directory_path() / "kelvo_test_pngs";
#endif
}

TEST(GeneratorPassesGpu, a_constant_source_is_copied_downsampled_and_filtered_to_that_constant) {
  if (!GenerationGpu::drawing()) GTEST_SKIP() << "runs compute shaders on the Vulkan back end";
  GenerationGpu gpu;
  constexpr std::uint32_t S = 16;
  const HalfTexel c{0.25f, 0.5f, 0.75f, 0.3f};  // alpha is not copied
  const render::GpuImage source = gpu.cube(S, 1);
  std::vector<HalfTexel> texels(std::size_t(S) * S * 6, c);
  gpu.queue.queue.write_texture({&source.texture.object, 0, {0, 0, 0}}, render_passes::testing::to_half_bytes(texels),
                                gpu_core::TexelCopyBufferLayout{0, S * 8, S}, {S, S, 6});
  const render::GpuImage diffuse = gpu.cube(DIFFUSE_SIZE, 1);
  const render::GpuImage specular = gpu.cube(S, generator_plan(S).mip_levels);

  fw::World world;
  world.insert_resource(render::RenderDevice(gpu.device));
  world.insert_resource(render::RenderQueue(gpu.queue));
  world.insert_resource(render::TextureCache{});
  world.insert_resource(render_passes::MipGenerationPipeline{gpu.shader(render_passes::DOWNSAMPLE_SHADER_PATH), false});
  world.insert_resource(render_passes::MipGenerationPipelines{});
  world.insert_resource(std::move(gpu.cache));
  init_generator_resources_with(world, gpu.shader(ENVIRONMENT_FILTER_SHADER_PATH), gpu.shader(COPY_SHADER_PATH));
  world.resource_mut<render::PipelineCache>().bypass_change_detection().process_queue();
  const fw::Entity map = world.spawn(RenderEnvironmentMap{source, diffuse, specular}).id();
  prepare_intermediate_textures(world);
  prepare_generator_bind_groups(world);
  ASSERT_NE(world.get<GeneratorBindGroups>(map), nullptr);
  EXPECT_EQ(world.get<GeneratorBindGroups>(map)->radiance.size(), 5u);
  run_generator_passes(world);
  gpu.flush();

  for (std::uint32_t m = 0; m < generator_plan(S).mip_levels; ++m) {
    for (std::uint32_t face = 0; face < 6; ++face) {
      const auto level = render_passes::testing::from_half_bytes(
          gpu.core().debug_read_texture(specular.texture.object.id(), m, face));
      if (m == 0 && face == 2) render_passes::testing::write_half_texels_png(level, S, S, png_dir() / "generated_specular_plus_y.png");
      for (const HalfTexel& t : level) {
        ASSERT_NEAR(t.r, c.r, 1e-3f) << "mip " << m << " face " << face;
        ASSERT_NEAR(t.g, c.g, 1e-3f) << "mip " << m << " face " << face;
        ASSERT_NEAR(t.b, c.b, 1e-3f) << "mip " << m << " face " << face;
        ASSERT_EQ(t.a, 1.0f);
      }
    }
  }
  for (std::uint32_t face = 0; face < 6; ++face) {
    for (const HalfTexel& t : render_passes::testing::from_half_bytes(
             gpu.core().debug_read_texture(diffuse.texture.object.id(), 0, face))) {
      ASSERT_NEAR(t.r, c.r, 1e-3f) << "face " << face;
      ASSERT_NEAR(t.b, c.b, 1e-3f) << "face " << face;
    }
  }
  GenerationGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer::generate
