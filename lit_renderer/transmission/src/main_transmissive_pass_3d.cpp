/*
 * Records the transmissive draws of one view, either in a single render pass or as alternating
 * texture copies and passes. The view's phase is looked up first, and one render pass descriptor
 * is built and shared by every pass recorded here. In the stepped form, `transmissive_step_ranges`
 * cuts the phase's item order into slices, and each slice is drawn after a copy of the main
 * texture as the slices before it left it.
 */
#include "kelvo/lit_renderer/transmission/main_transmissive_pass_3d.hpp"

#include <algorithm>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"
#include "kelvo/render_passes/prepass/prepass_passes.hpp"

namespace kelvo::lit_renderer {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::core_3d::main_transmissive_pass_3d";
}  // namespace

// Ranges are half-open, [start, end), and together cover every item once in order. With 7 items
// and 3 steps, q = 2 and r = 1, giving [0, 3), [3, 5) and [5, 7); with 2 items and 5 steps, c = 2
// and each range holds one item.
std::vector<std::pair<std::size_t, std::size_t>> transmissive_step_ranges(std::size_t items, std::size_t steps) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t c = std::min(items, steps);
  // Also keeps the division and remainder below from dividing by zero.
  if (c == 0) return out;
  const std::size_t q = items / c, r = items % c;
  out.reserve(c);
  std::size_t start = 0;
  for (std::size_t i = 0; i < c; ++i) {
    const std::size_t end = std::min(items, start + q + (i < r ? 1 : 0));
    out.emplace_back(start, end);
    start = end;
  }
  return out;
}

void main_transmissive_pass_3d(fw::World& world, MainTransmissivePass3dView view, render::RenderContext context) {
  auto& [entity, camera, extracted, transmission, target, transmission_texture, depth, resolution] = view.data();
  auto* phases = world.get_resource<render::ViewSortedRenderPhases<render_passes::Transmissive3d>>();
  if (!phases || phases->empty()) return;
  auto phase_it = phases->phases.find(extracted.retained_view_entity);
  if (phase_it == phases->phases.end()) return;
  const render::SortedRenderPhase<render_passes::Transmissive3d>* phase = &phase_it->second;
  if (!camera.physical_target_size) return;
  const fw::UVec2 size = *camera.physical_target_size;

  // Taken before the empty test: the main texture counts as used this frame.
  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = std::string(MAIN_TRANSMISSIVE_PASS_3D_LABEL);
  descriptor.color_attachments.push_back(target.get_color_attachment());
  // Depth is stored because later passes, including the next step's, still test against it.
  descriptor.depth_stencil_attachment = depth.get_attachment(gpu_core::StoreOp::Store);
  if (phase->size() == 0) return;

  // Turns a failed draw into a log line instead of an early return, so the span is still ended and
  // later steps still run.
  auto log_failure = [](const render::DrawResult& r) {
    if (!r) FW_ERROR(TARGET, "Error encountered while rendering the transmissive phase {}", render::debug_string(r.error()));
  };

  // Without steps no copy is made, so this branch neither needs nor checks the view's transmission
  // texture.
  if (transmission.steps == 0) {
    render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
    render::PassSpanGuard span = render::begin_pass_span(context.diagnostic_recorder(), pass.pass(),
                                                         std::string(MAIN_TRANSMISSIVE_PASS_3D_LABEL));
    if (const std::optional<render::Viewport> viewport =
            render_passes::main_pass_viewport(camera.viewport, resolution ? &*resolution : nullptr))
      pass.set_camera_viewport(*viewport);
    log_failure(phase->render(pass, world, entity));
    // The span is closed through the pass it was opened on, so this must come while that pass is
    // still open.
    span.end(pass.pass());
    return;
  }

  // Reached only with steps above 0 and at least one item, so views that draw nothing may lack the
  // texture.
  if (!transmission_texture) fw::fatal(MISSING_TRANSMISSION_TEXTURE_MESSAGE);
  for (const auto& [start, end] : transmissive_step_ranges(phase->size(), transmission.steps)) {
    gpu_api::TexelCopyTextureInfo source;
    source.texture = &target.main_texture().object;
    gpu_api::TexelCopyTextureInfo destination;
    destination.texture = &transmission_texture->texture.texture.object;
    // Must be recorded outside any render pass. The pass below is local to the loop body, so it
    // has ended before the next iteration copies.
    context.command_encoder().copy_texture_to_texture(source, destination, gpu_core::Extent3d{size.x, size.y, 1});

    render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
    render::PassSpanGuard span = render::begin_pass_span(context.diagnostic_recorder(), pass.pass(),
                                                         std::string(MAIN_TRANSMISSIVE_PASS_3D_LABEL));
    // The resolution override is not applied between copies: the copies
    // are of the full target.
    if (camera.viewport) pass.set_camera_viewport(*render_passes::main_pass_viewport(camera.viewport, nullptr));
    // Draws only this step's slice; the bounds index the phase's items in their sorted order.
    log_failure(phase->render_range(pass, world, entity, start, end));
    span.end(pass.pass());
  }
}

}  // namespace kelvo::lit_renderer
