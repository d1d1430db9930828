#pragma once
// The early and late prepass of a 3D view: one render pass over the view's
// prepass targets and depth that draws the Opaque3dPrepass phase, then the
// AlphaMask3dPrepass phase, then the background motion vectors behind them;
// after the pass the view's depth is copied into the prepass depth texture
// (not for deferred views, whose deferred prepass copies it).
//
// The late run records anything only for views with OcclusionCulling and
// without NoIndirectDrawing. Empty phases still record the pass, so the
// first-use clears reach the targets. A failing phase draw is logged and
// the pass goes on.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/log.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"

#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/prepass/background_motion_vectors.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view EARLY_PREPASS_LABEL = "early prepass";
inline constexpr std::string_view LATE_PREPASS_LABEL = "late prepass";

// Begins a main pass labelled `label` over the view target's colour
// attachment and the view depth (stored), each taking its first-use clear.
render::TrackedRenderPass begin_main_pass(render::RenderContext& context, std::string_view label,
                                          const render::ViewTarget& target, const render::ViewDepthStencilTexture& depth);

// The viewport of the prepass and the main passes: the override's size at the camera viewport's place and
// depth range (origin and 0..1 without one); else the camera viewport; else
// none (the whole target).
std::optional<render::Viewport> main_pass_viewport(const std::optional<fw::Viewport>& camera,
                                                   const fw::MainPassResolutionOverride* resolution_override);

// The four colour slots (normal, motion vectors, G-buffer, lighting pass
// id) of the present targets, each taking its first-use clear; empty when
// no slot is filled.
std::vector<std::optional<gpu_api::RenderPassColorAttachment>> prepass_color_attachments(
    const render::ColorAttachment* normal, const render::ColorAttachment* motion_vectors,
    const render::ColorAttachment* deferred, const render::ColorAttachment* deferred_lighting_pass_id);

// Copies the view's depth (mip 0, all aspects) into the prepass depth
// texture, `size` texels.
void copy_prepass_depth(gpu_api::CommandEncoder& encoder, const render::ViewDepthStencilTexture& view_depth,
                        const render::CachedTexture& prepass_depth, gpu_core::Extent3d size);

// The body both the prepass and the deferred prepass share. When the view
// has both phases (else nothing is recorded and it returns false): one pass
// `label` over the present colour slots and the view's depth, the
// viewport, the opaque phase then the alpha-mask phase (each failure logged
// under `log_target` as "Error encountered while rendering the {kind}
// phase " and the error's debug form), then `after(pass)`.
template <class Opaque, class AlphaMask, class After>
bool record_phase_pass(fw::World& world, fw::Entity entity, const render::ExtractedCamera& camera,
                       const render::ExtractedView& view, const render::ViewDepthStencilTexture& depth,
                       const std::array<const render::ColorAttachment*, 4>& slots,
                       const fw::MainPassResolutionOverride* resolution, render::RenderContext& context,
                       std::string_view label, const char* log_target, std::string_view opaque_kind,
                       std::string_view alpha_mask_kind, After&& after) {
  const auto* opaque_phases = world.get_resource<render::ViewBinnedRenderPhases<Opaque>>();
  const auto* alpha_phases = world.get_resource<render::ViewBinnedRenderPhases<AlphaMask>>();
  if (!opaque_phases || !alpha_phases) return false;
  auto opaque = opaque_phases->phases.find(view.retained_view_entity);
  auto alpha_mask = alpha_phases->phases.find(view.retained_view_entity);
  if (opaque == opaque_phases->phases.end() || alpha_mask == alpha_phases->phases.end()) return false;

  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = std::string(label);
  // Built only now: taking an attachment consumes its first-use clear.
  descriptor.color_attachments = prepass_color_attachments(slots[0], slots[1], slots[2], slots[3]);
  descriptor.depth_stencil_attachment = depth.get_attachment(gpu_core::StoreOp::Store);
  render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
  render::PassSpanGuard span = render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(label));
  if (const std::optional<render::Viewport> viewport = main_pass_viewport(camera.viewport, resolution))
    pass.set_camera_viewport(*viewport);
  if (!opaque->second.is_empty()) {
    if (auto r = opaque->second.template render<Opaque>(pass, world, entity); !r)
      FW_ERROR(log_target, "Error encountered while rendering the {} phase {}", opaque_kind, render::debug_string(r.error()));
  }
  if (!alpha_mask->second.is_empty()) {
    if (auto r = alpha_mask->second.template render<AlphaMask>(pass, world, entity); !r)
      FW_ERROR(log_target, "Error encountered while rendering the {} phase {}", alpha_mask_kind,
               render::debug_string(r.error()));
  }
  after(pass);
  span.end(pass.pass());
  return true;
}

using PrepassView = render::ViewQuery<
    std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&,
               const render::ViewDepthStencilTexture&, const ViewPrepassTextures&, const render::ViewUniformOffset&,
               fw::Has<DeferredPrepass>, fw::Option<const BackgroundMotionVectorsPipelineId&>,
               fw::Option<const BackgroundMotionVectorsBindGroup&>, fw::Option<const PreviousViewUniformOffset&>,
               fw::Option<const fw::MainPassResolutionOverride&>, fw::Has<render::OcclusionCulling>,
               fw::Has<render::NoIndirectDrawing>>>;

// The shared body; false when nothing was recorded (a view without either
// phase). The phases' draw functions take the world, so it has it whole.
bool run_prepass_phases(fw::World& world, PrepassView& view, render::RenderContext& context, std::string_view label);

// Per-view systems of Core3d, set Prepass.
void early_prepass(fw::World& world, PrepassView view, render::RenderContext context);
void late_prepass(fw::World& world, PrepassView view, render::RenderContext context);

}  // namespace kelvo::render_passes
