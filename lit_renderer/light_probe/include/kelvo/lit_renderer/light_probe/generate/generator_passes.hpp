#pragma once
// Environment-map generation in the render world, every frame for every
// generated map: its three GPU images (RenderEnvironmentMap), a 16-bit
// float working cube map with a full mip chain from the texture cache
// (IntermediateTextures), the frame's bind groups (GeneratorBindGroups) and
// five compute passes: copy the source's base level into the working cube,
// build its mips with the core passes' two-pass downsampler, filter every
// radiance level and the irradiance map.
//
// Work that is not ready (an image not prepared, a pipeline compiling) is
// skipped for the frame without a message. The blue-noise binding of the
// filters is bound to a 1 x 1 placeholder: the generator pipelines do not
// compile the blue-noise form, so it is never read.

#include <optional>
#include <vector>

#include "fw/ecs/world.hpp"
#include "fw/asset/handle.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::lit_renderer::generate {

struct RenderEnvironmentMap {
  render::GpuImage source_map;
  render::GpuImage diffuse_map;
  render::GpuImage specular_map;
};

struct IntermediateTextures {
  render::CachedTexture environment_map;
};

struct GeneratorPipelines {
  std::optional<render::CachedComputePipelineId> downsampling_first, downsampling_second;
  render::CachedComputePipelineId copy, radiance, irradiance;
};

struct GeneratorSampler {
  render::Sampler sampler;
};

struct GeneratorCombinedDownsampling {
  bool combined = false;
};

struct GeneratorBindGroups {
  std::vector<render::BindGroup> radiance;
  std::optional<render::BindGroup> downsampling_first, downsampling_second, irradiance, copy;
};

// The working cube map's descriptor for a source of side `size`.
gpu_api::TextureDescriptor intermediate_texture_descriptor(std::uint32_t size);

// RenderStartup: the sampler, the combined-downsampling choice and the
// pipelines (the downsampling ones only when the core passes' mip
// generation is present).
void init_generator_resources(fw::World& render_world);
// The same with the two shaders given (the system loads them by path).
void init_generator_resources_with(fw::World& render_world, fw::Handle<render::Shader> environment_filter,
                                   fw::Handle<render::Shader> copy);
// ExtractSchedule.
void extract_generated_environment_maps(fw::World& render_world);
// PrepareResources.
void prepare_intermediate_textures(fw::World& render_world);
// PrepareBindGroups.
void prepare_generator_bind_groups(fw::World& render_world);
// After PrepareBindGroups, before Render: records and submits the passes.
void run_generator_passes(fw::World& render_world);

}  // namespace kelvo::lit_renderer::generate
