#pragma once
// A render world with what the depth pyramid's systems read: the pipeline
// test device (its cache moved into the world), the mip-generation shaders
// and any test shaders, a GPU preprocessing mode, the pipeline cache of the
// downsampling pipelines, the counts and the dummy texture; views with
// OcclusionCulling and a depth texture of their viewport.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render_passes/mip_generation/experimental/depth.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes::testing {

struct DepthWorld {
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;

  // `shaders`: (path, source) of test modules, added before the cache moves.
  explicit DepthWorld(std::uint8_t preprocessing_mode, std::vector<std::pair<std::string, std::string>> shaders = {}) {
    gpu.add_shaders(mip_generation_shader_library());
    for (auto& [path, source] : shaders) gpu.add_shader(path, std::move(source));
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(render::TextureCache{});
    world.insert_resource(render::GpuPreprocessingSupport{preprocessing_mode});
    world.insert_resource(MipGenerationShaders{gpu.shader(DOWNSAMPLE_DEPTH_SHADER_PATH), gpu.shader(DOWNSAMPLE_SHADER_PATH)});
    world.insert_resource(DownsampleDepthPipelineCache{});
    world.insert_resource(DepthPyramidCounts{});
    world.insert_resource(std::move(gpu.cache));
    init_depth_pyramid_dummy_texture(world);
  }
  render::PipelineCache& cache() { return world.resource_mut<render::PipelineCache>().bypass_change_detection(); }
  fw::Entity view(fw::UVec2 viewport, std::uint32_t samples = 1) {
    using namespace gpu_core::texture_usage;
    render::ExtractedView extracted;
    extracted.viewport = {0, 0, viewport.x, viewport.y};
    gpu_api::TextureDescriptor d = PostProcessGpu::descriptor("depth", {std::max(viewport.x, 1u), std::max(viewport.y, 1u), 1},
                                                              gpu_core::TextureFormat::Depth32Float,
                                                              RENDER_ATTACHMENT | TEXTURE_BINDING);
    d.sample_count = samples;
    return world
        .spawn(std::move(extracted), render::OcclusionCulling{},
               render::ViewDepthStencilTexture::create(textures.get(gpu.device, d), 0.0f, std::nullopt))
        .id();
  }
  template <class... S>
  void run(S... systems) {
    fw::Schedule s(fw::Label::intern("depth pyramid test"));
    s.add_systems(fw::chain(systems...));
    s.run(world);
  }
  void prepare() {
    run(fw::system("pipelines", &create_downsample_depth_pipelines), fw::system("pyramids", &prepare_view_depth_pyramids),
        fw::system("groups", &prepare_downsample_depth_bind_groups));
  }
};

}  // namespace kelvo::render_passes::testing
