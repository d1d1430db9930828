#pragma once
// The main opaque pass of a 3D view: one render pass into the view's colour
// target and depth texture that draws the view's Opaque3d phase, then its
// AlphaMask3d phase, then the skybox when the view has a ready one.
//
// Both phases must exist for the view (else nothing is recorded); empty
// phases still record the pass, so the colour target gets its first-use
// clear. A failing phase draw is logged ("Error encountered while rendering
// the opaque phase " / "... alpha mask phase " and the error's debug form)
// and the pass goes on.

#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"
#include "kelvo/render_passes/prepass/prepass_passes.hpp"
#include "kelvo/render_passes/skybox/skybox.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view MAIN_OPAQUE_PASS_3D_LABEL = "main_opaque_pass_3d";

using MainOpaquePass3dView =
    render::ViewQuery<std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&,
                                 const render::ViewTarget&, const render::ViewDepthStencilTexture&,
                                 const render::ViewUniformOffset&, fw::Option<const SkyboxPipelineId&>,
                                 fw::Option<const SkyboxBindGroup&>, fw::Option<const fw::MainPassResolutionOverride&>>>;

// Per-view system of Core3d, set MainPass. The phases' draw functions take
// the world, so the system has it whole (the views' passes run one after
// another anyway); the view query is checked first among the others.
void main_opaque_pass_3d(fw::World& world, MainOpaquePass3dView view, render::RenderContext context);

}  // namespace kelvo::render_passes
