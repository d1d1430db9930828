#pragma once
// The shadow maps of one camera view: once per camera view with
// ViewLightEntities, the early system draws each listed shadow view's
// Shadow phase into its depth layer and the late system draws the
// occlusion-culled ones again on top; each camera's work is one
// "per_view_shadow_pass" diagnostics span. Listed entities without a
// ShadowView or ExtractedView are passed over.
//
// A GPU-driven shadow view (PreprocessBindGroups, neither NoIndirectDrawing
// nor the preprocessing's skip marker) first builds its indirect draw
// parameters, early or late, right before it is drawn; the late build runs
// for such views with or without occlusion culling. The builds belong to GPU
// mesh preprocessing, which sits above this module and hands them down
// through ShadowIndirectParametersBuilding; without that resource every
// shadow view draws from its CPU-built batches.

#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/shadows/shadow_views.hpp"
#include "kelvo/render/core/render_context.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* PER_VIEW_SHADOW_PASS_SPAN = "per_view_shadow_pass";

using CameraShadowViews = render::ViewQuery<const ViewLightEntities&>;

// Render-world resource, inserted by GPU mesh preprocessing when it runs:
// its two per-shadow-view builds (each opens one compute pass labelled
// "early_view_shadow_indirect_parameters_building" or
// "late_view_shadow_indirect_parameters_building" and dispatches nothing
// while its pipelines compile) and its test of its own skip marker.
struct ShadowIndirectParametersBuilding {
  using Build = void (*)(fw::World&, fw::Entity shadow_view, render::RenderContext&);
  Build early = nullptr;
  Build late = nullptr;
  bool (*skipped)(const fw::World&, fw::Entity shadow_view) = nullptr;
};

// Whether `shadow_view`'s parameters are built on the GPU this frame.
bool shadow_view_gpu_driven(const fw::World& world, const ShadowIndirectParametersBuilding* building,
                            fw::Entity shadow_view);

void per_view_early_shadow_pass(fw::World& world, CameraShadowViews view, render::RenderContext context);
void per_view_late_shadow_pass(fw::World& world, CameraShadowViews view, render::RenderContext context);

}  // namespace kelvo::lit_renderer
