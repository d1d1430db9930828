#include "kelvo/lit_renderer/shadows/per_view_shadow_passes.hpp"

#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"

namespace kelvo::lit_renderer {

namespace {

template <bool Late>
void per_view_shadow_pass(fw::World& world, CameraShadowViews& view, render::RenderContext& context) {
  const ShadowPhases* phases = world.get_resource<ShadowPhases>();
  const render::DiagnosticsRecorder* recorder = context.diagnostic_recorder();
  if (recorder) recorder->begin_time_span(context.command_encoder(), PER_VIEW_SHADOW_PASS_SPAN);
  const ViewLightEntities& lights = view.data();
  for (fw::Entity e : lights.lights) {
    const ShadowView* shadow_view = world.get<ShadowView>(e);
    const render::ExtractedView* extracted = world.get<render::ExtractedView>(e);
    if (!shadow_view || !extracted || !phases) continue;
    if constexpr (Late) {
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
