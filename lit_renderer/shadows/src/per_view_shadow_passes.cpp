/*
 * Draws the shadow views that belong to one camera view, in an early and a late pass built from
 * the same template. For each view listed in ViewLightEntities, which prepare_lights fills with
 * directional cascades, it first runs the GPU parameter build where that applies and then records
 * the draw.
 */
#include "kelvo/lit_renderer/shadows/per_view_shadow_passes.hpp"

#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::lit_renderer {

// A view is GPU driven only if the build hooks exist, it has preprocess bind groups and it lacks
// the NoIndirectDrawing marker, which prepare_lights puts on cascades below the full culling
// level. An unset skipped hook means that no view is skipped.
bool shadow_view_gpu_driven(const fw::World& world, const ShadowIndirectParametersBuilding* building,
                            fw::Entity shadow_view) {
  if (!building || !world.contains<PreprocessBindGroups>(shadow_view) ||
      world.contains<render::NoIndirectDrawing>(shadow_view))
    return false;
  return !building->skipped || !building->skipped(world, shadow_view);
}

namespace {

template <bool Late>
void per_view_shadow_pass(fw::World& world, CameraShadowViews& view, render::RenderContext& context) {
  const render::DiagnosticsRecorder* recorder = context.diagnostic_recorder();
  if (recorder) recorder->begin_time_span(context.command_encoder(), PER_VIEW_SHADOW_PASS_SPAN);
  const auto* building = world.get_resource<ShadowIndirectParametersBuilding>();
  const ViewLightEntities& lights = view.data();
  for (fw::Entity e : lights.lights) {
    // The pointers fetched below are dereferenced without a further check, so a build must leave
    // both components on the entity.
    if (!world.contains<ShadowView>(e) || !world.contains<render::ExtractedView>(e)) continue;
    if (shadow_view_gpu_driven(world, building, e)) {
      const ShadowIndirectParametersBuilding::Build build = Late ? building->late : building->early;
      if (build) build(world, e, context);
    }
    // Read after the build, which has the world mutably.
    const ShadowPhases* phases = world.get_resource<ShadowPhases>();
    const ShadowView* shadow_view = world.get<ShadowView>(e);
    const render::ExtractedView* extracted = world.get<render::ExtractedView>(e);
    if (!phases) continue;
    if constexpr (Late) {
      // The late pass is also told whether the view takes part in occlusion culling; the early
      // pass does not need to know.
      render_shadow_view_late(e, *shadow_view, *extracted, world.contains<render::OcclusionCulling>(e), world, *phases,
                              context);
    } else {
      render_shadow_view_early(e, *shadow_view, *extracted, world, *phases, context);
    }
  }
  if (recorder) recorder->end_time_span(context.command_encoder());
}

}  // namespace

void per_view_early_shadow_pass(fw::World& world, CameraShadowViews view, render::RenderContext context) {
  per_view_shadow_pass<false>(world, view, context);
}

void per_view_late_shadow_pass(fw::World& world, CameraShadowViews view, render::RenderContext context) {
  per_view_shadow_pass<true>(world, view, context);
}

}  // namespace kelvo::lit_renderer
