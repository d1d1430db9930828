#pragma once
// Core2dPlugin: what a 2D camera needs to be drawn. Its build: the 2D camera
// requires DebandDither Disabled, CameraRenderGraph Core2d and Tonemapping
// Linear; the 2D camera gets a render-world twin; the render world gets the
// draw-function registries and phase maps of Opaque2d, AlphaMask2d and
// Transparent2d (the maps free of ambiguity reports), the phase extraction,
// the Transparent2d sort and the 2D depth textures, and the Core2d schedule
// with main_opaque_pass_2d then main_transparent_pass_2d (chained) in
// MainPass, tonemapping in PostProcess and upscaling after it.
//
// 2D depth textures are keyed by (target, sample count), as the 3D ones:
// two views of one target with different sample counts would otherwise
// share a texture of the wrong sample count, which the GPU refuses.

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"

namespace kelvo::render_passes {

struct Opaque2d : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};
struct AlphaMask2d : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};
// Sorted by its key ascending (back to front for 2D depth keys).
struct Transparent2d : render::SortedPhaseItem {
  float sort_depth = 0.0f;
  float sort_key() const noexcept { return sort_depth; }
};

// Extraction: each active 2D camera's main view gets its three phases for
// the new frame (binned ones without GPU preprocessing); other views' go.
void extract_2d_camera_phases(fw::World& render, fw::Local<LiveViews> live);

// Render, PrepareResources: views with both their Opaque2d and Transparent2d
// phase and a target size get a RENDER_ATTACHMENT depth texture, cleared to
// 0, one per (target, sample count).
void prepare_2d_view_depth_textures(
    fw::Commands commands, fw::ResMut<render::TextureCache> cache, fw::Res<render::RenderDevice> device,
    fw::Res<render::ViewSortedRenderPhases<Transparent2d>> transparent,
    fw::Res<render::ViewBinnedRenderPhases<Opaque2d>> opaque,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&, const render::Msaa&>,
              fw::With<fw::Camera2d>>
        views);

class Core2dPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::core_2d::Core2dPlugin"; }
};

}  // namespace kelvo::render_passes
