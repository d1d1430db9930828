#pragma once
// The main transparent pass of a 3D view: one render pass over the colour
// and depth the opaque pass left (chained after it in MainPass) that draws
// the view's sorted Transparent3d phase back to front.
//
// Nothing is recorded for a view without a phase or with an empty one (so
// the colour target's first-use clear does not happen here), nor, on a view
// with order-independent transparency, while its resolve pipeline id is
// missing or the pipeline is not ready: the captured lists would otherwise
// never be resolved and emptied. A failing draw is logged ("Error encountered
// while rendering the transparent phase " and the error's debug form) and
// the pass is closed normally.

#include <string_view>

#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"
#include "kelvo/render_passes/oit/oit_settings.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view MAIN_TRANSPARENT_PASS_3D_LABEL = "main_transparent_pass_3d";

using MainTransparentPass3dView =
    render::ViewQuery<std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&,
                                 const render::ViewTarget&, const render::ViewDepthStencilTexture&,
                                 fw::Option<const fw::MainPassResolutionOverride&>,
                                 fw::Has<OrderIndependentTransparencySettings>, fw::Option<const OitResolvePipelineId&>>>;

// Per-view system of Core3d, set MainPass, after main_opaque_pass_3d.
void main_transparent_pass_3d(fw::World& world, MainTransparentPass3dView view, render::RenderContext context);

}  // namespace kelvo::render_passes
