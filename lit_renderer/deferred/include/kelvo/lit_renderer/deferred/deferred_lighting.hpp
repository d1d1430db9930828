#pragma once
// Deferred lighting: cameras that draw their opaque materials into the
// G-buffer (DeferredPrepass) are lit afterwards by one full-screen triangle
// per camera, in the Core3d MainPass set before the main opaque pass.
//
// Pixels are picked by the depth test, not by branching: the core passes
// copy each pixel's material lighting-pass id into the view's
// DeferredLightingIdDepthTexture as id / 255, and the triangle is drawn at
// depth (camera's pass id) / 255 with an Equal test, so a camera lights only
// the pixels whose material uses its own pass id.
//
// The pass id travels as PbrDeferredLightingDepthId: extracted from every
// camera that has one, uploaded as one dynamic-uniform record per camera,
// and bound at group 2 with the camera's own dynamic offset (binding the
// first record for every view would light a second camera's pixels with the
// first camera's id).
//
// Failure: a view whose pipeline is not compiled yet, whose pass-id record
// is not uploaded, or that has no mesh view bind group is skipped for the
// frame, silently; a view without a cached mesh key keeps what it had; a
// view whose cached key lacks the deferred bit is not lit (one warning).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fw/app/app.hpp"
#include "fw/asset/handle.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/core/uniform_component.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"
#include "kelvo/render_passes/deferred/copy_lighting_id.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::string_view DEFERRED_LIGHTING_SHADER_PATH = "volmar_pbr/deferred/deferred_lighting.wesl";
inline constexpr std::string_view DEFERRED_LIGHTING_GROUP_2_LABEL = "deferred_lighting_layout_group_2";
inline constexpr std::string_view DEFERRED_LIGHTING_PIPELINE_LABEL = "deferred_lighting_pipeline";
inline constexpr std::string_view DEFERRED_LIGHTING_PASS_LABEL = "deferred_lighting";
// The id a camera with a deferred prepass gets when it has none.
inline constexpr std::uint32_t DEFAULT_PBR_DEFERRED_LIGHTING_PASS_ID = 1;
// The pass-id record the shader reads: one u32 (three pad floats follow
// only in the sixteen-byte-aligned form, which no back end here needs).
inline constexpr std::uint64_t DEFERRED_LIGHTING_DEPTH_ID_SIZE = 4;

// Camera component, main and render world: the camera's lighting pass id;
// only the low 8 bits take part in the depth test.
struct PbrDeferredLightingDepthId {
  std::uint32_t depth_id = DEFAULT_PBR_DEFERRED_LIGHTING_PASS_ID;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
  friend bool operator==(const PbrDeferredLightingDepthId&, const PbrDeferredLightingDepthId&) = default;
};

// Camera marker: the camera writes its G-buffer but is not lit by this pass.
struct SkipDeferredLighting {};

// Render-world resource, made at render start-up: the mesh pipeline (its
// view layouts and device flags), the pass's group-2 layout and the shader.
struct DeferredLightingLayout {
  using Key = MeshPipelineKey;

  MeshPipeline mesh_pipeline;
  render::BindGroupLayoutDescriptor bind_group_layout_group_2;
  fw::Handle<render::Shader> deferred_lighting_shader;

  // For the specialised-pipelines cache: DeferredLightingPipeline::specialize.
  render::RenderPipelineDescriptor specialize(const MeshPipelineKey& key) const;
};

using DeferredLightingPipelines = render::SpecializedRenderPipelines<DeferredLightingLayout>;

// View component: the view's specialised pipeline.
struct DeferredLightingPipeline {
  render::CachedRenderPipelineId pipeline_id;

  // The pass's pipeline for a view key. A colour target format code of 23
  // or more stops the program with "Unknown bits in
  // `COLOR_TARGET_FORMAT_MASK_BITS` of the pipeline key".
  static render::RenderPipelineDescriptor specialize(const DeferredLightingLayout& layout, MeshPipelineKey key);
};

// The shader definitions of a key, in the pipeline's order.
render::ShaderDefs deferred_lighting_shader_defs(MeshPipelineKey key, bool binding_arrays_usable,
                                                 bool clustered_decals_usable);

// Binding 0, vertex and fragment, uniform with a dynamic offset, at least 4 bytes.
render::BindGroupLayoutDescriptor deferred_lighting_group_2_layout();

// Main world, PostUpdate: cameras with a deferred prepass and no pass id
// get the default one (through commands).
void add_default_deferred_lighting_id(
    fw::Commands commands,
    fw::Query<fw::Entity, fw::With<render_passes::DeferredPrepass>, fw::Without<PbrDeferredLightingDepthId>> cameras);

// Render world, RenderStartup after the mesh pipeline (nothing without one).
void create_deferred_lighting_layout(fw::World& render_world);

// The views already warned about a key without the deferred bit.
struct DeferredKeyWarnings {
  std::unordered_set<render::RetainedViewEntity, render::RetainedViewEntityHash> views;
};

// Render, Prepare: each camera view with DeferredPrepass and without
// SkipDeferredLighting gets the pipeline of its cached mesh key; the other
// camera views lose theirs. A deferred view whose cached key lacks the
// deferred-prepass bit gets none either, with one warning per view.
void specialize_deferred_lighting_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache, fw::ResMut<DeferredLightingPipelines> pipelines,
    fw::Option<fw::Res<DeferredLightingLayout>> layout, fw::Option<fw::Res<MeshViewKeyCache>> keys,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, fw::Has<render_passes::DeferredPrepass>,
                         fw::Has<SkipDeferredLighting>>,
              fw::With<render::ExtractedCamera>>
        views,
    fw::Local<DeferredKeyWarnings> warned);

using DeferredLightingPassView = render::ViewQuery<
    std::tuple<const render::ExtractedCamera&, const MeshViewBindGroup&, const render::ViewTarget&,
               const render_passes::DeferredLightingIdDepthTexture&, const DeferredLightingPipeline&,
               const render::DynamicUniformIndex<PbrDeferredLightingDepthId>&,
               fw::Option<const fw::MainPassResolutionOverride&>>>;

// Per-view system of Core3d, MainPass, before main_opaque_pass_3d.
void deferred_lighting_pass(DeferredLightingPassView view, fw::Res<render::PipelineCache> pipeline_cache,
                            fw::Option<fw::Res<DeferredLightingLayout>> layout,
                            fw::Option<fw::Res<render::ComponentUniforms<PbrDeferredLightingDepthId>>> uniforms,
                            render::RenderContext context);

// deferred_lighting.wesl, compiled in.
std::span<const render::EmbeddedShader> deferred_lighting_shader_library();

class DeferredPbrLightingPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_pbr::deferred::DeferredPbrLightingPlugin"; }
};

FW_TYPE_PATH(PbrDeferredLightingDepthId, "volmar_pbr::deferred::PbrDeferredLightingDepthId")
FW_TYPE_PATH(SkipDeferredLighting, "volmar_pbr::deferred::SkipDeferredLighting")
FW_TYPE_PATH(DeferredLightingPipeline, "volmar_pbr::deferred::DeferredLightingPipeline")

}  // namespace kelvo::lit_renderer
