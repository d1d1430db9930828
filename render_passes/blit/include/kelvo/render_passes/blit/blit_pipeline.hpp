#pragma once
// The render-world blit pipeline resource: the two-entry layout (source
// texture and its non-filtering sampler), the fullscreen vertex shader, the
// fragment shader and the sampler; and the specialisation of a pipeline
// description from a key.

#include "fw/asset/asset_server.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render_passes/blit/blit_pipeline_key.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view BLIT_PIPELINE_LABEL = "blit pipeline";

// Fragment-only: 0 the source (2D float, not filterable, single-sampled),
// 1 its non-filtering sampler.
render::BindGroupLayoutDescriptor blit_bind_group_layout();

struct BlitPipeline {
  using Key = BlitPipelineKey;
  render::BindGroupLayoutDescriptor layout;
  FullscreenShader fullscreen_shader;
  fw::Handle<render::Shader> fragment_shader;
  render::Sampler sampler;

  // "blit pipeline": the one layout, the fullscreen vertex stage, the
  // fragment shader's default entry (fs_main) with the compositing space's
  // definition, one target of the key's format blending when the key has a
  // blend state, all channels written; no depth; the key's sample count.
  render::RenderPipelineDescriptor specialize(const BlitPipelineKey& key) const;

  // An unlabelled group-0 bind group on the cached layout: the source view
  // and this pipeline's sampler. A new group on every call.
  render::BindGroup create_bind_group(const render::RenderDevice& device, const render::TextureView& source,
                                      const render::PipelineCache& pipeline_cache) const;
};

// Per key, the queued pipeline's id; only grows.
using BlitPipelines = render::SpecializedRenderPipelines<BlitPipeline, BlitPipelineKeyHash>;

BlitPipeline make_blit_pipeline(const render::RenderDevice& device, const fw::AssetServer& server,
                                const FullscreenShader& fullscreen);

// Render world, "RenderStartup": inserts BlitPipeline made from the world's
// RenderDevice, AssetServer and FullscreenShader.
void init_blit_pipeline(fw::World& render_world);

}  // namespace kelvo::render_passes
