#pragma once
// The deferred prepass of a 3D view: one render pass that draws the view's
// Opaque3dDeferred and AlphaMask3dDeferred phases into its prepass targets
// (normals, motion vectors, G-buffer, lighting-pass id) and depth, then
// copies the depth into the prepass depth texture. The late run records
// anything only for views with OcclusionCulling and without
// NoIndirectDrawing. A failing phase draw is logged and the pass goes on.

#include <string_view>

#include "fw/ecs/system_param.hpp"
#include "kelvo/render_passes/prepass/prepass_passes.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view EARLY_DEFERRED_PREPASS_LABEL = "early deferred prepass";
inline constexpr std::string_view LATE_DEFERRED_PREPASS_LABEL = "late deferred prepass";

using DeferredPrepassView =
    render::ViewQuery<std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&,
                                 const render::ViewDepthStencilTexture&, const ViewPrepassTextures&,
                                 fw::Option<const fw::MainPassResolutionOverride&>, fw::Has<render::OcclusionCulling>,
                                 fw::Has<render::NoIndirectDrawing>>>;

void run_deferred_prepass_phases(fw::World& world, DeferredPrepassView& view, render::RenderContext& context,
                                 std::string_view label);

// Per-view systems of Core3d, set Prepass.
void early_deferred_prepass(fw::World& world, DeferredPrepassView view, render::RenderContext context);
void late_deferred_prepass(fw::World& world, DeferredPrepassView view, render::RenderContext context);

}  // namespace kelvo::render_passes
