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

#include <optional>
#include <string_view>
#include <vector>

#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render_passes/prepass/background_motion_vectors.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view EARLY_PREPASS_LABEL = "early prepass";
inline constexpr std::string_view LATE_PREPASS_LABEL = "late prepass";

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
