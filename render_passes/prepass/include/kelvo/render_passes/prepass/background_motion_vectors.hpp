#pragma once
// Background motion vectors: pixels that no prepass geometry covers (sky,
// empty background) get the motion the camera's own movement gives them, a
// fullscreen triangle drawn at the end of the prepass with a depth test
// that passes only on the cleared depth. On by default for views with a
// motion-vector prepass; a camera opts out with NoBackgroundMotionVectors.
//
// The plugin installs nothing on an adapter that cannot give the colour
// targets of one pipeline different write masks (the normal target is
// attached but must stay untouched): it warns once at finish instead.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/reflect/reflect.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/render_passes/prepass/previous_view.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view BACKGROUND_MOTION_VECTORS_SHADER_PATH =
    "volmar_core_pipeline/prepass/background_motion_vectors.wesl";
inline constexpr std::string_view BACKGROUND_MOTION_VECTORS_LAYOUT_LABEL = "background_motion_vectors_bind_group_layout";
inline constexpr std::string_view BACKGROUND_MOTION_VECTORS_BIND_GROUP_LABEL = "background_motion_vectors_bind_group";
inline constexpr std::string_view BACKGROUND_MOTION_VECTORS_PIPELINE_LABEL = "background_motion_vectors_pipeline";
inline constexpr std::string_view BACKGROUND_MOTION_VECTORS_NOT_LOADED =
    "BackgroundMotionVectorsPlugin not loaded. GPU lacks support for required downlevel capability flags: ";

// Camera marker: no background motion vectors for this camera's views.
struct NoBackgroundMotionVectors {};

struct BackgroundMotionVectorsPipelineId {
  render::CachedRenderPipelineId id;
};
struct BackgroundMotionVectorsBindGroup {
  render::BindGroup bind_group;
};

struct BackgroundMotionVectorsPipelineKey {
  std::uint32_t samples = 1;
  bool normal_prepass = false;
  friend bool operator==(const BackgroundMotionVectorsPipelineKey&, const BackgroundMotionVectorsPipelineKey&) = default;
};
struct BackgroundMotionVectorsPipelineKeyHash {
  std::size_t operator()(const BackgroundMotionVectorsPipelineKey& k) const noexcept {
    return k.samples * 2u + (k.normal_prepass ? 1u : 0u);
  }
};

// Fragment only: 0 the view record (dynamic, 784 bytes), 1 the previous
// view (dynamic, 384 bytes).
render::BindGroupLayoutDescriptor background_motion_vectors_bind_group_layout();

struct BackgroundMotionVectorsPipeline {
  using Key = BackgroundMotionVectorsPipelineKey;
  render::BindGroupLayoutDescriptor layout;
  FullscreenShader fullscreen_shader;
  fw::Handle<render::Shader> fragment_shader;

  // The prepass's four target slots (normal from the key, motion vectors
  // on, deferred off) with the normal slot's write mask emptied; depth
  // Depth32Float without writes, greater-or-equal; the key's samples.
  render::RenderPipelineDescriptor specialize(const BackgroundMotionVectorsPipelineKey& key) const;
};

using BackgroundMotionVectorsPipelines =
    render::SpecializedRenderPipelines<BackgroundMotionVectorsPipeline, BackgroundMotionVectorsPipelineKeyHash>;

// Whether the flags hold what the feature needs (independent blending).
bool background_motion_vectors_supported(std::uint32_t downlevel_flags);

// Render world, RenderStartup (needs FullscreenShader and the asset server).
void init_background_motion_vectors_pipeline(fw::World& render_world);

// Render, Prepare.
void prepare_background_motion_vectors_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> cache, fw::ResMut<BackgroundMotionVectorsPipelines> pipelines,
    fw::Res<BackgroundMotionVectorsPipeline> pipeline,
    fw::Query<std::tuple<fw::Entity, fw::Has<NormalPrepass>, const render::Msaa&>, fw::With<MotionVectorPrepass>,
              fw::Without<NoBackgroundMotionVectors>>
        views);
// Render, Prepare: views that lost the motion-vector prepass or opted out
// lose the pipeline id and the bind group.
void cleanup_background_motion_vectors(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Has<MotionVectorPrepass>, fw::Has<NoBackgroundMotionVectors>>,
              fw::With<BackgroundMotionVectorsPipelineId>>
        views);
// Render, PrepareBindGroups: a new bind group per qualifying view once both
// uniform buffers exist.
void prepare_background_motion_vectors_bind_groups(
    fw::Commands commands, fw::Res<BackgroundMotionVectorsPipeline> pipeline, fw::Res<render::ViewUniforms> view_uniforms,
    fw::Res<PreviousViewUniforms> previous_view_uniforms, fw::Res<render::RenderDevice> device,
    fw::Res<render::PipelineCache> cache,
    fw::Query<fw::Entity, fw::With<MotionVectorPrepass>, fw::Without<NoBackgroundMotionVectors>> views);

// The module "volmar_core_pipeline/prepass/background_motion_vectors.wesl".
std::span<const render::EmbeddedShader> prepass_shader_library();

class BackgroundMotionVectorsPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override {
    return "volmar_core_pipeline::prepass::background_motion_vectors::BackgroundMotionVectorsPlugin";
  }
};

FW_REFLECT_OPAQUE(NoBackgroundMotionVectors, "volmar_core_pipeline::prepass::background_motion_vectors::NoBackgroundMotionVectors");
FW_TYPE_PATH(BackgroundMotionVectorsPipelineId, "volmar_core_pipeline::prepass::background_motion_vectors::BackgroundMotionVectorsPipelineId")
FW_TYPE_PATH(BackgroundMotionVectorsBindGroup, "volmar_core_pipeline::prepass::background_motion_vectors::BackgroundMotionVectorsBindGroup")

}  // namespace kelvo::render_passes
