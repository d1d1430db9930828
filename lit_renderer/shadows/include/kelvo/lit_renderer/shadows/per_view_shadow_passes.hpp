#pragma once
// The shadow maps of one camera view: once per camera view with
// ViewLightEntities, the early system draws each listed shadow view's
// Shadow phase into its depth layer and the late system draws the
// occlusion-culled ones again on top; each camera's work is one
// "per_view_shadow_pass" diagnostics span. Listed entities without a
// ShadowView or ExtractedView are passed over.
//
// GPU-driven shadow views would first build their indirect draw parameters
// ("early_view_shadow_indirect_parameters_building" /
// "late_view_shadow_indirect_parameters_building"); that build belongs to
// GPU mesh preprocessing, which does not exist yet, so every shadow view
// draws from its CPU-built batches.

#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/shadows/shadow_views.hpp"
#include "kelvo/render/core/render_context.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* PER_VIEW_SHADOW_PASS_SPAN = "per_view_shadow_pass";

using CameraShadowViews = render::ViewQuery<const ViewLightEntities&>;

void per_view_early_shadow_pass(fw::World& world, CameraShadowViews view, render::RenderContext context);
void per_view_late_shadow_pass(fw::World& world, CameraShadowViews view, render::RenderContext context);

}  // namespace kelvo::lit_renderer
