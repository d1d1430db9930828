#pragma once
// The GPU objects of environment-map generation that never change: the
// filter and copy bind-group layouts, the linear clamp-to-edge sampler and
// the compute pipelines of "environment_filter.wesl" (radiance, irradiance)
// and "copy.wesl"; and per frame the views and bind groups of one filter
// dispatch. Cube maps are bound as 2D arrays of six layers.

#include <cstdint>
#include <string>
#include <string_view>

#include "fw/asset/handle.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/lit_renderer/light_probe/generate/environment_map_generation.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer::generate {

inline constexpr std::string_view ENVIRONMENT_FILTER_SHADER_PATH = "volmar_pbr/light_probe/environment_filter.wesl";
inline constexpr std::string_view COPY_SHADER_PATH = "volmar_pbr/light_probe/copy.wesl";

// "radiance_bind_group_layout" / "irradiance_bind_group_layout": the working
// cube map, the sampler, the output storage array, the 24-byte constants and
// the blue-noise array.
render::BindGroupLayoutDescriptor filter_layout_descriptor(std::string label);
render::BindGroupLayoutDescriptor copy_layout_descriptor();
gpu_api::SamplerDescriptor generator_sampler_descriptor();

// "radiance_pipeline" (generate_radiance_map), "irradiance_pipeline"
// (generate_irradiance_map) and "copy_pipeline" (copy); no definitions.
render::ComputePipelineDescriptor radiance_pipeline_descriptor(fw::Handle<render::Shader> environment_filter);
render::ComputePipelineDescriptor irradiance_pipeline_descriptor(fw::Handle<render::Shader> environment_filter);
render::ComputePipelineDescriptor copy_pipeline_descriptor(fw::Handle<render::Shader> copy);

// A 2D-array view of one mip of `texture`, usable as a storage texture
// ("storage_view_mip_" and the level).
render::TextureView create_mip_storage_view(const render::Texture& texture, gpu_core::TextureFormat format,
                                            std::uint32_t mip);
// A 2D-array view of every mip (or of one, from `base` on when `count` is set).
render::TextureView create_array_view(const render::Texture& texture, gpu_core::TextureFormat format,
                                      std::uint32_t base = 0, std::optional<std::uint32_t> count = std::nullopt);

// The bind group of one filter dispatch, with a new constants buffer.
render::BindGroup filter_bind_group(const render::RenderDevice& device, const render::PipelineCache& cache,
                                    std::string label, const render::TextureView& input,
                                    const render::Sampler& sampler, const render::TextureView& output,
                                    const FilteringConstants& constants, const render::TextureView& blue_noise);

}  // namespace kelvo::lit_renderer::generate
