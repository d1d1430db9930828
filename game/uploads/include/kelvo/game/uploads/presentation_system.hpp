#pragma once
// The render-world system of the presentation check (presentation.hpp):
// it gathers the check's inputs from the render world (prepared meshes,
// pipeline cache, extracted windows and cameras with their upscaling and
// tonemapping pipelines, the lit view phases), hands every cell that
// reached 3 to the queue's work-done callback and counts the drawable
// frames in a row (DrawableFrames).

#include <tuple>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/window/window.hpp"
#include "kelvo/game/uploads/presentation.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/gpu_api/device.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/window_records.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"
#include "kelvo/render_passes/tonemapping/view_tonemapping_pipeline.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"

namespace kelvo::game::uploads {

// The lit phases whose queued items must all have ready pipelines.
struct LitPhases {
  fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::Opaque3d>>> opaque;
  fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::AlphaMask3d>>> alpha_mask;
  fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::Opaque3dDeferred>>> deferred;
  fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::AlphaMask3dDeferred>>> deferred_alpha_mask;
  fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::Opaque3dPrepass>>> prepass;
  fw::Option<fw::Res<render::ViewSortedRenderPhases<render_passes::Transparent3d>>> transparent;
};

// Every queued item of every view's phases passes `ready`; a phase list
// absent from the render world has no items waiting.
bool lit_phases_ready(const LitPhases& phases, const std::function<bool(std::size_t)>& ready);

void advance_presentation(
    fw::Res<TravelFrame> travel, fw::Res<VehiclePresentation> vehicle, fw::Option<fw::Res<StartupGate>> gate,
    fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> meshes,
    fw::Option<fw::Res<render::PipelineCache>> cache, fw::Option<fw::Res<render::RenderQueue>> queue,
    fw::Option<fw::Res<render::RenderDevice>> device,
    fw::Query<std::tuple<const fw::MainEntity&, const render::ExtractedWindow&, fw::Option<const fw::RawHandleWrapper&>>>
        windows,
    fw::Query<std::tuple<const render::ExtractedCamera&, fw::Option<const render_passes::ViewUpscalingPipeline&>,
                         fw::Option<const render_passes::ViewTonemappingPipeline&>>>
        cameras,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::Opaque3d>>> opaque,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::AlphaMask3d>>> alpha_mask,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::Opaque3dDeferred>>> deferred,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::AlphaMask3dDeferred>>> deferred_alpha_mask,
    fw::Option<fw::Res<render::ViewBinnedRenderPhases<render_passes::Opaque3dPrepass>>> prepass,
    fw::Option<fw::Res<render::ViewSortedRenderPhases<render_passes::Transparent3d>>> transparent,
    fw::Option<fw::Res<DrawableFrames>> drawable_frames);

}  // namespace kelvo::game::uploads
