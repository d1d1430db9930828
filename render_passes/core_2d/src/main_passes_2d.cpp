/*
 * Records the two main passes of a 2D view into its colour target and depth texture. Each function
 * finds the view's phases by its retained key, opens a pass, sets the camera viewport and lets the
 * phase draw itself. Every early return comes before the pass is opened, so a skipped view records
 * nothing.
 */
#include "kelvo/render_passes/core_2d/main_passes_2d.hpp"

#include <string>

#include "fw/core/log.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render_passes/prepass/prepass_passes.hpp"

namespace kelvo::render_passes {

namespace {
// Log targets end in _node, unlike the system names the plugin registers, so a log filter needs
// this form.
constexpr const char* OPAQUE_TARGET = "volmar_core_pipeline::core_2d::main_opaque_pass_2d_node";
constexpr const char* TRANSPARENT_TARGET = "volmar_core_pipeline::core_2d::main_transparent_pass_2d_node";

}  // namespace

void main_opaque_pass_2d(fw::World& world, MainPass2dView view, render::RenderContext context) {
  auto& [entity, camera, extracted, target, depth] = view.data();
  auto* opaque_phases = world.get_resource<render::ViewBinnedRenderPhases<Opaque2d>>();
  auto* alpha_phases = world.get_resource<render::ViewBinnedRenderPhases<AlphaMask2d>>();
  if (!opaque_phases || !alpha_phases) return;
  auto opaque = opaque_phases->phases.find(extracted.retained_view_entity);
  auto alpha_mask = alpha_phases->phases.find(extracted.retained_view_entity);
  // A missing entry stops here, while an empty phase goes on to open the pass.
  if (opaque == opaque_phases->phases.end() || alpha_mask == alpha_phases->phases.end()) return;

  render::TrackedRenderPass pass = begin_main_pass(context, MAIN_OPAQUE_PASS_2D_LABEL, target, depth);
  render::PassSpanGuard span =
      render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(MAIN_OPAQUE_PASS_2D_LABEL));
  // Without a camera viewport none is set, and the pass keeps its default of the whole target.
  if (const auto viewport = main_pass_viewport(camera.viewport, nullptr)) pass.set_camera_viewport(*viewport);
  if (!opaque->second.is_empty()) {
    // An error here is logged without returning, so the alpha mask phase still draws in the same
    // pass.
    if (auto r = opaque->second.template render<Opaque2d>(pass, world, entity); !r)
      FW_ERROR(OPAQUE_TARGET, "Error encountered while rendering the 2d opaque phase {}", render::debug_string(r.error()));
  }
  if (!alpha_mask->second.is_empty()) {
    if (auto r = alpha_mask->second.template render<AlphaMask2d>(pass, world, entity); !r)
      FW_ERROR(OPAQUE_TARGET, "Error encountered while rendering the 2d alpha mask phase {}",
               render::debug_string(r.error()));
  }
  // The span writes into the pass, so it has to end while the pass is still open.
  span.end(pass.pass());
  // Reached only when the opaque pass was recorded; the transparent pass adds nothing, so a view
  // counts once.
  if (const auto* counts = world.get_resource<render::CorePassCounts>()) counts->counts->views_2d++;
}

// Does no sorting itself; it relies on the PhaseSort system having run.
void main_transparent_pass_2d(fw::World& world, MainPass2dView view, render::RenderContext context) {
  auto& [entity, camera, extracted, target, depth] = view.data();
  auto* phases = world.get_resource<render::ViewSortedRenderPhases<Transparent2d>>();
  if (!phases || phases->empty()) return;
  auto it = phases->phases.find(extracted.retained_view_entity);
  // The map may hold other views' phases, so this view's entry is checked separately.
  if (it == phases->phases.end() || it->second.size() == 0) return;

  render::TrackedRenderPass pass = begin_main_pass(context, MAIN_TRANSPARENT_PASS_2D_LABEL, target, depth);
  render::PassSpanGuard span =
      render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(MAIN_TRANSPARENT_PASS_2D_LABEL));
  if (const auto viewport = main_pass_viewport(camera.viewport, nullptr)) pass.set_camera_viewport(*viewport);
  if (auto r = it->second.render(pass, world, entity); !r)
    FW_ERROR(TRANSPARENT_TARGET, "Error encountered while rendering the transparent 2D phase {}",
             render::debug_string(r.error()));
  span.end(pass.pass());
}

}  // namespace kelvo::render_passes
