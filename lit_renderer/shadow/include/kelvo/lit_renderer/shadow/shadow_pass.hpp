#pragma once
// The shadow phase pass: draws one shadow view's Shadow phase (a cascade of
// a directional light, a cube face of a point light or a spot light's view)
// into that view's depth map.
//
// Early and late calls share one body. The late call draws only shadow
// views with OcclusionCulling, on top of what the early call drew: the
// depth attachment's first-use flag makes the first storing pass of the
// frame clear the map and every later one load it. A shadow view without a
// Shadow phase records nothing, so its map is neither cleared nor loaded. A
// failing draw is logged ("Error encountered while rendering the shadow
// phase " and the failure's debug form) and the pass still ends; the next
// shadow view draws normally.
//
// Reached two ways: the per-camera shadow systems call render_shadow_view_*
// for each shadow view the camera lists, and the per-view systems run the
// same body when the current view is itself a shadow view (any other view
// skips them without an error).
//
// Threads: render thread; the world and the phases are only read, the
// context belongs to the caller. The first-use flag is one atomic exchange.

#include <string>
#include <vector>

#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/texture/texture_attachment.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer {

// Binned phase item of the shadow passes; bins by mesh, batch sets by the
// shared batch-set key.
struct Shadow : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};

// A shadow view: its depth attachment on the shadow map's layer and its
// render pass label. Made by the light preparation with each shadow view.
struct ShadowView {
  render::DepthAttachment depth_attachment;
  std::string pass_name;
};

using ShadowPhases = render::ViewBinnedRenderPhases<Shadow>;

void render_shadow_view_early(fw::Entity view_entity, const ShadowView& view_light, const render::ExtractedView& extracted,
                              fw::World& world, const ShadowPhases& shadow_phases, render::RenderContext& context);
void render_shadow_view_late(fw::Entity view_entity, const ShadowView& view_light, const render::ExtractedView& extracted,
                             bool occlusion_culling, fw::World& world, const ShadowPhases& shadow_phases,
                             render::RenderContext& context);

using ShadowPassView = render::ViewQuery<std::tuple<fw::Entity, const ShadowView&, const render::ExtractedView&,
                                                    fw::Has<render::OcclusionCulling>>>;

// Per-view systems: the bodies above for a current view that is a shadow
// view; nothing without Shadow phases in the world.
void early_shadow_view_pass(fw::World& world, ShadowPassView view, render::RenderContext context);
void late_shadow_view_pass(fw::World& world, ShadowPassView view, render::RenderContext context);

// Adds both per-view systems to a per-view schedule: early, then late, the
// late one before `before` (the schedule's main pass set).
template <class Set>
void add_shadow_view_passes(fw::Schedule& schedule, Set before) {
  std::vector<fw::SystemConfigs> passes;
  passes.emplace_back(fw::system("volmar_pbr::render::light::early_shadow_view_pass", &early_shadow_view_pass));
  passes.emplace_back(fw::system("volmar_pbr::render::light::late_shadow_view_pass", &late_shadow_view_pass));
  schedule.add_systems(
      fw::SystemConfigs::group(std::move(passes), fw::SystemConfigs::Chain::Chained).before(before));
}

}  // namespace kelvo::lit_renderer
