#pragma once
// The deferred lighting id copy: every deferred view gets a Depth16Unorm
// texture (DeferredLightingIdDepthTexture) that a fullscreen pass fills,
// after the prepass and before the main pass, with depth = id / 255 of the
// view's 8-bit lighting-pass id texture. The deferred lighting selects the
// pixels of one pass with an equality depth test against it.
//
// Until the pipeline is compiled, or without an id texture, the pass draws
// nothing and the texture keeps what it held.

#include <span>
#include <string>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view COPY_DEFERRED_LIGHTING_ID_SHADER_PATH =
    "volmar_core_pipeline/deferred/copy_deferred_lighting_id.wesl";
inline constexpr std::string_view COPY_DEFERRED_LIGHTING_ID_LABEL = "copy_deferred_lighting_id";
inline constexpr std::string_view DEFERRED_LIGHTING_ID_DEPTH_TEXTURE_LABEL = "deferred_lighting_id_depth_texture_a";

struct CopyDeferredLightingIdPipeline {
  render::BindGroupLayoutDescriptor layout;
  render::CachedRenderPipelineId pipeline_id;
};

struct DeferredLightingIdDepthTexture {
  render::CachedTexture texture;
};

// One entry: binding 0, fragment, 2D unsigned-integer texture.
render::BindGroupLayoutDescriptor copy_deferred_lighting_id_bind_group_layout();
// "copy_deferred_lighting_id_pipeline": the fullscreen vertex stage, the
// shader's fragment entry without colour targets, Depth16Unorm written
// with compare always, one sample.
render::RenderPipelineDescriptor copy_deferred_lighting_id_pipeline_descriptor(const FullscreenShader& fullscreen,
                                                                                const fw::Handle<render::Shader>& shader);
// Depth16Unorm, render attachment and copy source, one sample and level.
gpu_api::TextureDescriptor deferred_lighting_id_depth_texture_descriptor(fw::UVec2 size);

// Render world, RenderStartup.
void init_copy_deferred_lighting_id_pipeline(fw::World& render_world);
// Render, PrepareResources.
void prepare_deferred_lighting_id_textures(
    fw::Commands commands, fw::ResMut<render::TextureCache> cache, fw::Res<render::RenderDevice> device,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&>, fw::With<DeferredPrepass>> views);

using CopyDeferredLightingIdView = render::ViewQuery<
    std::tuple<const render::ViewTarget&, const ViewPrepassTextures&, const DeferredLightingIdDepthTexture&>>;

// Per-view system of Core3d, after Prepass and before MainPass.
void copy_deferred_lighting_id(CopyDeferredLightingIdView view, fw::Res<CopyDeferredLightingIdPipeline> pipeline,
                               fw::Res<render::PipelineCache> cache, render::RenderContext context);

std::span<const render::EmbeddedShader> deferred_shader_library();

class CopyDeferredLightingIdPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override {
    return "volmar_core_pipeline::deferred::copy_lighting_id::CopyDeferredLightingIdPlugin";
  }
};

FW_TYPE_PATH(DeferredLightingIdDepthTexture, "volmar_core_pipeline::deferred::copy_lighting_id::DeferredLightingIdDepthTexture")

}  // namespace kelvo::render_passes
