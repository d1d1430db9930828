#pragma once
// Core3dPlugin: what a 3D camera needs to be drawn. Its build, in order:
//   1. the framework's 3D camera requires DebandDither Enabled,
//      CameraRenderGraph Core3d and Tonemapping TonyMcMapface (a refused
//      registration stops the program);
//   2. the 3D camera and the mirrored components get render-world twins and
//      the 3D camera component is copied there each frame;
//   3. main world, PostUpdate: disable_msaa_for_deferred;
//   4-5. render world: the draw-function registries and per-view phase maps
//      of the seven 3D items;
//   6. extraction: extract_3d_camera_phases, extract_prepass_phases_and_markers;
//   7. Render: sort_transparent_phases (PhaseSort),
//      configure_occlusion_culling_depth_usage (PrepareViews),
//      prepare_3d_view_depth_textures and prepare_prepass_textures
//      (PrepareResources);
//   8-9. the Core3d schedule (build_core_3d_pass_schedule), or its sets and
//      passes added to the Core3d schedule earlier plugins made, whose
//      systems are kept.
// Step 2 also adds SkyboxPlugin.

#include <cstdint>
#include <optional>
#include <utility>
#include <unordered_set>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"
#include "kelvo/render_passes/prepass/view_texture_key.hpp"

namespace kelvo::render_passes {

// Texture usage bits a stored depth usage keeps; others are dropped.
inline constexpr std::uint32_t KNOWN_TEXTURE_USAGES = 0x1003F;
inline constexpr const char* VIEW_DEPTH_TEXTURE_LABEL = "view_depth_texture";

// "view_depth_texture": Depth32Float, 2D, one mip and layer.
gpu_api::TextureDescriptor view_depth_texture_descriptor(fw::UVec2 size, std::uint32_t samples, std::uint32_t usage);

// The live views one extraction saw; emptied at the start of every run.
struct LiveViews {
  std::unordered_set<render::RetainedViewEntity, render::RetainedViewEntityHash> views;
};

// The lower of the device's level and the camera's wish (culling, or
// preprocessing only with NoIndirectDrawing).
render::GpuPreprocessingLevel camera_preprocessing_level(std::uint8_t supported, bool no_indirect_drawing) noexcept;

// Extraction (render world; the main world through MainWorld).
void extract_3d_camera_phases(fw::World& render, fw::Local<LiveViews> live);
// Stops with "Camera entity wasn't synced." for a camera whose twin is gone.
void extract_prepass_phases_and_markers(fw::World& render, fw::Local<LiveViews> live);

// Render, PhaseSort: every view's transparent items get their distance from
// the view's depth row again, then the phase is sorted. Items are retained
// across frames with the world point they were queued at; sorting the
// distance of the frame they were queued in would blend them in that
// frame's order after the camera moves.
void sort_transparent_phases(fw::ResMut<render::ViewSortedRenderPhases<Transparent3d>> phases,
                             fw::Query<const render::ExtractedView&> views);

// Render, PrepareViews: views with OcclusionCulling and DepthPrepass and
// without NoIndirectDrawing get TEXTURE_BINDING in their depth usages.
void configure_occlusion_culling_depth_usage(
    fw::Query<fw::Mut<fw::Camera3d>, fw::With<render::OcclusionCulling>, fw::With<DepthPrepass>,
              fw::Without<render::NoIndirectDrawing>>
        views);

// Render, PrepareResources: one depth texture per (target, sample count),
// with the union of the usages every 3D camera on the target asks for
// (COPY_SRC added for a depth prepass).
void prepare_3d_view_depth_textures(
    fw::Commands commands, fw::ResMut<render::TextureCache> cache, fw::Res<render::RenderDevice> device,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&, fw::Has<DepthPrepass>, const fw::Camera3d&,
                         const render::Msaa&>>
        views);

// Main world, PostUpdate: deferred cameras are not multisampled; warns
// "MSAA is incompatible with deferred rendering and has been disabled."
// each time it switches one off.
void disable_msaa_for_deferred(fw::Query<fw::Mut<render::Msaa>, fw::With<fw::Camera>, fw::With<DeferredPrepass>> cameras);

// The four prepass systems, unordered: early prepass, early deferred
// prepass, late prepass, late deferred prepass.
fw::SystemConfigs prepass_systems();

// The Core3d schedule as Core3dPlugin adds it: the prepass systems chained
// in Prepass, the deferred lighting id copy between Prepass and MainPass,
// main_opaque_pass_3d then main_transparent_pass_3d (chained, so the
// transparent pass sees the opaque colour and depth) in MainPass, the tonemapping pass on the render
// world's ViewUniforms in PostProcess, upscaling after PostProcess.
fw::Schedule build_core_3d_pass_schedule();
// The prepass group, the id copy, the main passes, tonemapping and upscaling.
void add_core_3d_passes(fw::Schedule& schedule);

class Core3dPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::core_3d::Core3dPlugin"; }
};

}  // namespace kelvo::render_passes
