#pragma once
// The render-world tonemapping pipeline resource: its bind-group layout
// description (view uniform, source texture and sampler, table and table
// sampler), the source sampler, the fullscreen vertex shader and the
// fragment shader, and the specialisation of a pipeline description from a
// per-view key. Descriptions only: the pipeline cache makes the layout and
// compiles the pipeline.

#include <cstdint>

#include "fw/asset/asset_server.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline_key.hpp"

namespace kelvo::render_passes {

// One View record of the view-uniform buffer, the dynamic-offset stride.
inline constexpr std::uint64_t VIEW_UNIFORM_BYTES = 784;
inline constexpr std::string_view TONEMAPPING_LAYOUT_LABEL = "tonemapping_hdr_texture_bind_group_layout";
inline constexpr std::string_view TONEMAPPING_PIPELINE_LABEL = "tonemapping pipeline";

// Five fragment-only entries: 0 the view uniform (dynamic offset, at least
// one View record), 1 the source (2D float, not filterable), 2 its
// non-filtering sampler, 3 the table (3D float, filterable), 4 its filtering
// sampler.
render::BindGroupLayoutDescriptor tonemapping_bind_group_layout();

struct TonemappingPipeline {
  using Key = TonemappingPipelineKey;
  render::BindGroupLayoutDescriptor texture_bind_group;
  render::Sampler sampler;  // the source's, device defaults
  FullscreenShader fullscreen_shader;
  fw::Handle<render::Shader> fragment_shader;

  // "tonemapping pipeline": the one layout, the fullscreen vertex stage, the
  // fragment shader's default entry with the key's definitions, one colour
  // target of the key's format without blending writing every channel; no
  // depth, single-sampled.
  render::RenderPipelineDescriptor specialize(const TonemappingPipelineKey& key) const;
};

// Per key, the queued pipeline's id; only grows. Views with equal keys share
// one pipeline.
using TonemappingPipelines = render::SpecializedRenderPipelines<TonemappingPipeline, TonemappingPipelineKeyHash>;

// What the start-up system builds: the layout, the sampler from the device,
// the fragment shader loaded from the embedded source.
TonemappingPipeline make_tonemapping_pipeline(const render::RenderDevice& device, const fw::AssetServer& server,
                                              const FullscreenShader& fullscreen);

// Render world, "RenderStartup": inserts TonemappingPipeline made from the
// world's RenderDevice, AssetServer and FullscreenShader (a missing one stops
// with the framework's missing-resource error).
void init_tonemapping_pipeline(fw::World& render_world);

}  // namespace kelvo::render_passes
