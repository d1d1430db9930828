/*
 * Records one depth-only render pass for a shadow view each time that view has a phase to draw.
 * Both public draw functions go through one helper, which finds the phase, takes the depth
 * attachment and renders the phase's items into it; the early one then counts the pass, the late
 * one first checks its culling flag. The two systems fetch the phases from the world, unpack the
 * current view and call these functions.
 */
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"

#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* TARGET = "volmar_pbr::render::light";

// True when the view had a phase and a pass was recorded.
bool render_shadow_view(fw::Entity view_entity, const ShadowView& view_light, const render::ExtractedView& extracted,
                        fw::World& world, const ShadowPhases& shadow_phases, render::RenderContext& context) {
  // Phases are keyed by the retained view entity, while the draws get view_entity. The lookup must
  // come before get_attachment: a view without a phase then keeps its first-use flag, and a later
  // pass still clears the map.
  const auto it = shadow_phases.phases.find(extracted.retained_view_entity);
  if (it == shadow_phases.phases.end()) return false;

  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = view_light.pass_name;
  // Consumes the first-use flag: the frame's first pass clears, later ones load.
  descriptor.depth_stencil_attachment = view_light.depth_attachment.get_attachment(gpu_core::StoreOp::Store);
  {
    render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
    if (auto r = it->second.template render<Shadow>(pass, world, view_entity); !r) {
      FW_ERROR(TARGET, "Error encountered while rendering the shadow phase {}", render::debug_string(r.error()));
    }
    // The pass ends here, failed draw or not.
  }
  return true;
}

}  // namespace

void render_shadow_view_early(fw::Entity view_entity, const ShadowView& view_light, const render::ExtractedView& extracted,
                              fw::World& world, const ShadowPhases& shadow_phases, render::RenderContext& context) {
  if (!render_shadow_view(view_entity, view_light, extracted, world, shadow_phases, context)) return;
  // Counts recorded passes, not draws, so an empty phase still adds one. The late call adds
  // nothing, so a view drawn early and late counts once. A world without the counter resource is
  // accepted.
  if (const auto* counts = world.get_resource<LitViewCounts>()) counts->counts->shadow_this_frame++;
}

void render_shadow_view_late(fw::Entity view_entity, const ShadowView& view_light, const render::ExtractedView& extracted,
                             bool occlusion_culling, fw::World& world, const ShadowPhases& shadow_phases,
                             render::RenderContext& context) {
  if (!occlusion_culling) return;
  (void)render_shadow_view(view_entity, view_light, extracted, world, shadow_phases, context);
}

void early_shadow_view_pass(fw::World& world, ShadowPassView view, render::RenderContext context) {
  const auto* phases = world.get_resource<ShadowPhases>();
  if (!phases) return;
  auto& [entity, shadow_view, extracted, occlusion_culling] = view.data();
  (void)occlusion_culling;
  render_shadow_view_early(entity, shadow_view, extracted, world, *phases, context);
}

void late_shadow_view_pass(fw::World& world, ShadowPassView view, render::RenderContext context) {
  const auto* phases = world.get_resource<ShadowPhases>();
  if (!phases) return;
  auto& [entity, shadow_view, extracted, occlusion_culling] = view.data();
  render_shadow_view_late(entity, shadow_view, extracted, occlusion_culling, world, *phases, context);
}

}  // namespace kelvo::lit_renderer
