#pragma once
// The three command sequences every material mesh is drawn with, the
// prepass view's bind groups they bind, and their eleven registrations.
//
//   MainPassCommands          main opaque, alpha-mask, transmissive and
//                             transparent passes: the mesh view groups at 0
//                             and 1, the mesh at 2, the material at 3
//   PrepassCommands           prepass, deferred G-buffer and shadow passes of
//                             materials that read their own bind group
//   DepthOnlyPrepassCommands  the same passes without material data: group 3
//                             is the empty group, so items of different
//                             materials differ only in the mesh group
//
// (The sequences themselves are the render core's RenderCommand lists; the
// prepass steps are defined here.) A pipeline still compiling skips its item
// silently; a prepass view group missing at draw time is a broken invariant
// (the prepass view bind groups are rebuilt for every prepass view before
// any phase draws) and stops the program.
//
// Threads: steps run inside one phase's draw loop and only read.

#include <cstdint>
#include <optional>

#include "fw/app/sub_app.hpp"
#include "fw/core/fatal.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/lit_renderer/material/set_material_bind_group.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/render/render_phase/render_command.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"
#include "kelvo/render_passes/prepass/previous_view.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* PREPASS_MOTION_BIND_GROUP_MISSING =
    "prepass motion-vector view bind group is missing while drawing a prepass view";
inline constexpr const char* PREPASS_NO_MOTION_BIND_GROUP_MISSING =
    "prepass view bind group is missing while drawing a prepass view";

// Render-world resource: the prepass view's group-0 bind groups (with and
// without the previous view) and the empty group bound at 1, and at 3 by
// depth-only draws. The empty group is made once at render start-up; the
// other two are rebuilt every frame once their buffers exist.
struct PrepassViewBindGroup {
  render::BindGroup empty_bind_group;
  std::optional<render::BindGroup> motion_bind_group;
  std::optional<render::BindGroup> no_motion_bind_group;
};

// Which group 0 a prepass view binds and with which dynamic offsets: the
// motion group only when the view has a motion-vector prepass AND a
// previous-view offset this frame; otherwise the no-motion group with the
// view offset alone. Fatal when the chosen group does not exist.
render::RenderCommandOutcome set_prepass_view_bind_group(const PrepassViewBindGroup& groups, std::uint32_t index,
                                                         std::uint32_t view_offset, bool motion_vector_prepass,
                                                         std::optional<std::uint32_t> previous_view_offset,
                                                         render::TrackedRenderPass& pass);

// The material plugins' registrations: both shadow sequences on Shadow
// (material first, depth-only second), then the main sequence on
// Transparent3d, Opaque3d and AlphaMask3d, each row of the prepared
// materials' draw-function table filled. A registry of those four phase
// types that does not exist yet is made here.
void register_materials_plugin_draw_functions(fw::SubApp& render_app);
// The prepass plugin's five: PrepassCommands then DepthOnlyPrepassCommands
// on Opaque3dPrepass, PrepassCommands on AlphaMask3dPrepass,
// Opaque3dDeferred and AlphaMask3dDeferred. A registry missing (the 3D core
// passes not built) stops the program with the render core's message.
void register_prepass_draw_functions(fw::SubApp& render_app);

}  // namespace kelvo::lit_renderer

namespace kelvo::render {

template <std::uint32_t I>
struct SetPrepassViewBindGroup {
  using Param = fw::Res<lit_renderer::PrepassViewBindGroup>;
  using ViewQuery = std::tuple<const ViewUniformOffset&, fw::Has<render_passes::MotionVectorPrepass>,
                               fw::Option<const render_passes::PreviousViewUniformOffset&>>;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P&, const V& view, const E*, Param& groups, TrackedRenderPass& pass) {
    const auto& [offset, motion, previous] = view;
    std::optional<std::uint32_t> previous_offset;
    if (previous) previous_offset = previous->offset;
    return lit_renderer::set_prepass_view_bind_group(*groups, I, offset.offset, static_cast<bool>(motion),
                                                     previous_offset, pass);
  }
};

template <std::uint32_t I>
struct SetPrepassViewEmptyBindGroup {
  using Param = fw::Res<lit_renderer::PrepassViewBindGroup>;
  using ViewQuery = fw::Entity;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P&, const V&, const E*, Param& groups, TrackedRenderPass& pass) {
    pass.set_bind_group(I, groups->empty_bind_group);
    return RenderCommandOutcome::success();
  }
};

// The depth-only sequence's group 3: the same empty group, never the
// material's own.
template <std::uint32_t I>
struct SetPrepassEmptyMaterialBindGroup : SetPrepassViewEmptyBindGroup<I> {};

}  // namespace kelvo::render
