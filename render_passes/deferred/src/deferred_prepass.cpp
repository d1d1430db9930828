/*
 * Records the early and late deferred prepass through one shared function that differs only in the
 * label. It draws both phases in one pass, then copies depth and raises the pass counters; the
 * late system first decides whether the view needs a second run.
 */
#include "kelvo/render_passes/deferred/deferred_prepass.hpp"

#include <string>

#include "fw/core/log.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::deferred::node";

template <class C>
void count(const fw::World& world, C member) {
  // The counts resource is optional, and its counters sit behind a pointer, so they can be raised
  // through a const world.
  if (const auto* counts = world.get_resource<render::CorePassCounts>()) ((*counts->counts).*member)++;
}
}  // namespace

void run_deferred_prepass_phases(fw::World& world, DeferredPrepassView& view, render::RenderContext& context,
                                 std::string_view label) {
  auto& [entity, camera, extracted, view_depth, prepass, resolution, occlusion_culling, no_indirect_drawing] = view.data();
  (void)occlusion_culling;
  (void)no_indirect_drawing;
  // A missing target becomes a null entry instead of being left out, so the others keep their
  // positions: with no normals or motion vectors, the G-buffer is still third.
  auto present = [](const std::optional<render::ColorAttachment>& a) { return a ? &*a : nullptr; };
  // A false result skips both the depth copy and the counters.
  if (!record_phase_pass<Opaque3dDeferred, AlphaMask3dDeferred>(
          world, entity, camera, extracted, view_depth,
          {present(prepass.normal), present(prepass.motion_vectors), present(prepass.deferred),
           present(prepass.deferred_lighting_pass_id)},
          resolution ? &*resolution : nullptr, context, label, TARGET, "opaque deferred", "alpha mask deferred",
          [](render::TrackedRenderPass&) {}))
    return;
  if (const render::CachedTexture* target = prepass.prepass_depth_texture()) {
    copy_prepass_depth(context.command_encoder(), view_depth, *target, prepass.size);
    count(world, &render::CorePassCounts::Counts::depth_copies);
  }
  count(world, &render::CorePassCounts::Counts::deferred_prepass);
}

void early_deferred_prepass(fw::World& world, DeferredPrepassView view, render::RenderContext context) {
  run_deferred_prepass_phases(world, view, context, EARLY_DEFERRED_PREPASS_LABEL);
}

void late_deferred_prepass(fw::World& world, DeferredPrepassView view, render::RenderContext context) {
  // Indices 6 and 7 are OcclusionCulling and NoIndirectDrawing in the DeferredPrepassView tuple;
  // reordering that tuple changes this test.
  if (!std::get<6>(view.data()) || std::get<7>(view.data())) return;
  run_deferred_prepass_phases(world, view, context, LATE_DEFERRED_PREPASS_LABEL);
}

}  // namespace kelvo::render_passes
