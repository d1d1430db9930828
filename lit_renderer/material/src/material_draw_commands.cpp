/*
 * Binds the prepass view bind group while drawing, and registers the draw functions that materials
 * use in each render phase. A registration ties a phase type and a command set to a label, by
 * which a material can later find its draw function. One function covers the shadow and main-pass
 * phases and first creates their registries where absent; the other covers the prepass and
 * deferred phases.
 */
#include "kelvo/lit_renderer/material/material_draw_commands.hpp"

#include <array>

#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"

namespace kelvo::lit_renderer {

namespace {

template <class P>
void ensure_registry(fw::World& render) {
  // An existing registry is left alone, because replacing it would lose the draw functions already
  // added to it.
  if (!render.contains_resource<render::DrawFunctions<P>>()) render.insert_resource(render::DrawFunctions<P>{});
}

// Both calls take the same phase and command types, so the label ends up naming the command that
// was just added for that phase.
template <class P, class C>
void register_row(fw::SubApp& render_app, MaterialDrawFunctionLabel label) {
  render::add_render_command<P, C>(render_app);
  register_material_draw_function<P, C>(render_app.world(), label);
}

}  // namespace

render::RenderCommandOutcome set_prepass_view_bind_group(const PrepassViewBindGroup& groups, std::uint32_t index,
                                                         std::uint32_t view_offset, bool motion_vector_prepass,
                                                         std::optional<std::uint32_t> previous_view_offset,
                                                         render::TrackedRenderPass& pass) {
  // The motion group is used only if the pass wants motion vectors and the view also has a
  // previous offset; if either is lacking, the plain group is bound. The number of dynamic offsets
  // must match the bind group's layout, hence two offsets here, current view first, and one in the
  // other branch.
  if (motion_vector_prepass && previous_view_offset) {
    // The group is dereferenced below, so an absent one ends the program rather than skipping the
    // draw.
    if (!groups.motion_bind_group) fw::fatal(PREPASS_MOTION_BIND_GROUP_MISSING);
    const std::array<std::uint32_t, 2> offsets{view_offset, *previous_view_offset};
    pass.set_bind_group(index, *groups.motion_bind_group, offsets);
  } else {
    if (!groups.no_motion_bind_group) fw::fatal(PREPASS_NO_MOTION_BIND_GROUP_MISSING);
    const std::array<std::uint32_t, 1> offsets{view_offset};
    pass.set_bind_group(index, *groups.no_motion_bind_group, offsets);
  }
  return render::RenderCommandOutcome::success();
}

void register_materials_plugin_draw_functions(fw::SubApp& render_app) {
  using render::DepthOnlyPrepassCommands;
  using render::MainPassCommands;
  using render::PrepassCommands;
  using L = MaterialDrawFunctionLabel;
  fw::World& render = render_app.world();
  // The phases' owners (the 3D core passes, the light side) make the same
  // registries only when absent, so either may be built first.
  ensure_registry<Shadow>(render);
  ensure_registry<render_passes::Transparent3d>(render);
  ensure_registry<render_passes::Opaque3d>(render);
  ensure_registry<render_passes::AlphaMask3d>(render);
  // Shadow gets two rows that differ only in command set, so the label picks between the full
  // prepass commands and the depth-only ones.
  register_row<Shadow, PrepassCommands>(render_app, L::ShadowsDrawFunction);
  register_row<Shadow, DepthOnlyPrepassCommands>(render_app, L::ShadowsDepthOnlyDrawFunction);
  register_row<render_passes::Transparent3d, MainPassCommands>(render_app, L::MainPassTransparentDrawFunction);
  register_row<render_passes::Opaque3d, MainPassCommands>(render_app, L::MainPassOpaqueDrawFunction);
  register_row<render_passes::AlphaMask3d, MainPassCommands>(render_app, L::MainPassAlphaMaskDrawFunction);
}

// The deferred phases reuse the prepass commands. Only the opaque prepass has a depth-only row as
// well; alpha-masked meshes go through the full prepass commands.
void register_prepass_draw_functions(fw::SubApp& render_app) {
  using render::DepthOnlyPrepassCommands;
  using render::PrepassCommands;
  using L = MaterialDrawFunctionLabel;
  register_row<render_passes::Opaque3dPrepass, PrepassCommands>(render_app, L::PrepassOpaqueDrawFunction);
  register_row<render_passes::Opaque3dPrepass, DepthOnlyPrepassCommands>(render_app,
                                                                          L::PrepassOpaqueDepthOnlyDrawFunction);
  register_row<render_passes::AlphaMask3dPrepass, PrepassCommands>(render_app, L::PrepassAlphaMaskDrawFunction);
  register_row<render_passes::Opaque3dDeferred, PrepassCommands>(render_app, L::DeferredOpaqueDrawFunction);
  register_row<render_passes::AlphaMask3dDeferred, PrepassCommands>(render_app, L::DeferredAlphaMaskDrawFunction);
}

}  // namespace kelvo::lit_renderer
