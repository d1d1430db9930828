/*
 * Records the sorted transparent draws of one view into a render pass. Every reason to skip is
 * tested before begin_main_pass, so a skipped view leaves no pass and no diagnostic span behind.
 */
#include "kelvo/render_passes/core_3d/main_transparent_pass_3d.hpp"

#include <string>

#include "fw/core/log.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render_passes/prepass/prepass_passes.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::core_3d::main_transparent_pass_3d";
}  // namespace

void main_transparent_pass_3d(fw::World& world, MainTransparentPass3dView view, render::RenderContext context) {
  auto& [entity, camera, extracted, target, depth, resolution, oit, resolve_pipeline] = view.data();
  // The counters are optional: a world without the resource draws the same and counts nothing.
  const auto* counts = world.get_resource<render::CorePassCounts>();
  auto* phases = world.get_resource<render::ViewSortedRenderPhases<Transparent3d>>();
  if (!phases) return;
  auto it = phases->phases.find(extracted.retained_view_entity);
  if (it == phases->phases.end() || it->second.size() == 0) {
    // Counts a missing phase and an empty one alike. The returns for transparency resolve below
    // count nothing.
    if (counts) counts->counts->transparent_3d_empty++;
    return;
  }
  // Both the id on the view and a finished pipeline in the cache are required; an id alone may
  // belong to a pipeline that is still being built.
  if (oit) {
    if (!resolve_pipeline) return;
    const auto* cache = world.get_resource<render::PipelineCache>();
    if (!cache || !cache->get_render_pipeline(resolve_pipeline->id)) return;
  }

  render::TrackedRenderPass pass = begin_main_pass(context, MAIN_TRANSPARENT_PASS_3D_LABEL, target, depth);
  render::PassSpanGuard span =
      render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(MAIN_TRANSPARENT_PASS_3D_LABEL));
  if (const std::optional<render::Viewport> viewport =
          main_pass_viewport(camera.viewport, resolution ? &*resolution : nullptr))
    pass.set_camera_viewport(*viewport);
  // An error is logged and control falls through, so the span is still ended and the pass counted.
  if (auto r = it->second.render(pass, world, entity); !r)
    FW_ERROR(TARGET, "Error encountered while rendering the transparent phase {}", render::debug_string(r.error()));
  span.end(pass.pass());
  if (counts) counts->counts->transparent_3d++;
}

}  // namespace kelvo::render_passes
