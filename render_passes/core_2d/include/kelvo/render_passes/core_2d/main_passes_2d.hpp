#pragma once
// The two main passes of a 2D view, chained in Core2d's MainPass.
//
// main_opaque_pass_2d: one render pass into the view's colour target and 2D
// depth texture drawing the Opaque2d phase, then the AlphaMask2d phase. Both
// phases must exist (else nothing is recorded); empty ones still record the
// pass, so targets on their first use are cleared. The camera's viewport is
// set; a main-pass resolution override is not applied here.
//
// main_transparent_pass_2d: the sorted Transparent2d phase over what the
// opaque pass left; nothing at all for a missing or empty phase.
//
// Failing draws are logged ("Error encountered while rendering the 2d
// opaque phase ", "... 2d alpha mask phase ", "... transparent 2D phase "
// and the error's debug form) and the pass is closed normally.

#include <string_view>

#include "fw/ecs/system_param.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/core_2d/core_2d_plugin.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view MAIN_OPAQUE_PASS_2D_LABEL = "main_opaque_pass_2d";
inline constexpr std::string_view MAIN_TRANSPARENT_PASS_2D_LABEL = "main_transparent_pass_2d";

using MainPass2dView =
    render::ViewQuery<std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&,
                                 const render::ViewTarget&, const render::ViewDepthStencilTexture&>>;

void main_opaque_pass_2d(fw::World& world, MainPass2dView view, render::RenderContext context);
void main_transparent_pass_2d(fw::World& world, MainPass2dView view, render::RenderContext context);

}  // namespace kelvo::render_passes
