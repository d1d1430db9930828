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
  if (const auto* counts = world.get_resource<render::CorePassCounts>()) ((*counts->counts).*member)++;
}
}  // namespace

void run_deferred_prepass_phases(fw::World& world, DeferredPrepassView& view, render::RenderContext& context,
                                 std::string_view label) {
  auto& [entity, camera, extracted, view_depth, prepass, resolution, occlusion_culling, no_indirect_drawing] = view.data();
  (void)occlusion_culling;
  (void)no_indirect_drawing;
  const auto* opaque_phases = world.get_resource<render::ViewBinnedRenderPhases<Opaque3dDeferred>>();
  const auto* alpha_phases = world.get_resource<render::ViewBinnedRenderPhases<AlphaMask3dDeferred>>();
  if (!opaque_phases || !alpha_phases) return;
  auto opaque_it = opaque_phases->phases.find(extracted.retained_view_entity);
  auto alpha_it = alpha_phases->phases.find(extracted.retained_view_entity);
  if (opaque_it == opaque_phases->phases.end() || alpha_it == alpha_phases->phases.end()) return;

  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = std::string(label);
  auto present = [](const std::optional<render::ColorAttachment>& a) { return a ? &*a : nullptr; };
  descriptor.color_attachments = prepass_color_attachments(present(prepass.normal), present(prepass.motion_vectors),
                                                           present(prepass.deferred),
                                                           present(prepass.deferred_lighting_pass_id));
  descriptor.depth_stencil_attachment = view_depth.get_attachment(gpu_core::StoreOp::Store);
  {
    render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
    render::PassSpanGuard span = render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(label));
    if (const std::optional<render::Viewport> viewport =
            main_pass_viewport(camera.viewport, resolution ? &*resolution : nullptr))
      pass.set_camera_viewport(*viewport);
    if (!opaque_it->second.is_empty()) {
      if (auto r = opaque_it->second.template render<Opaque3dDeferred>(pass, world, entity); !r)
        FW_ERROR(TARGET, "Error encountered while rendering the opaque deferred phase {}", render::debug_string(r.error()));
    }
    if (!alpha_it->second.is_empty()) {
      if (auto r = alpha_it->second.template render<AlphaMask3dDeferred>(pass, world, entity); !r)
        FW_ERROR(TARGET, "Error encountered while rendering the alpha mask deferred phase {}",
                 render::debug_string(r.error()));
    }
    span.end(pass.pass());
  }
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
  if (!std::get<6>(view.data()) || std::get<7>(view.data())) return;
  run_deferred_prepass_phases(world, view, context, LATE_DEFERRED_PREPASS_LABEL);
}

}  // namespace kelvo::render_passes
