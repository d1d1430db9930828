#pragma once
// The prepass view's group-0 layouts and the bind groups built from them
// every frame.
//
//   "prepass_view_layout_motion_vectors"     0 view (dynamic, 784), 1 globals (12), 2 previous view
//                                            (dynamic, 384), 14 visibility ranges (16)
//   "prepass_view_grass_committed_history"   the same plus 8 grass history (read-only storage) and,
//                                            with the fragment trace, 9 trace (read-write storage);
//                                            replaces the former while the committed history is on
//   "prepass_view_layout_no_motion_vectors"  0, 1, 14
//   "prepass_empty_layout"                   nothing (groups 1, and 3 of depth-only draws)
//
// Bindings 0 to 2 are seen by both stages, 14 and 8 by the vertex stage, 9
// by the fragment stage. Binding 14 is a read-only storage buffer, or a
// uniform buffer on devices with fewer than 4 storage buffers per stage.
//
// build_prepass_view_bind_groups (PrepareBindGroups) rebuilds both groups
// every frame once their buffers exist; until the view, globals or
// visibility-range buffer exists it keeps the groups it had, and until the
// previous-view buffer exists the motion group keeps its old value. A
// committed-history or trace binding whose buffer is missing stops the
// program.

#include <optional>

#include "fw/ecs/world.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/lit_renderer/prepass/grass_switches.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t PREPASS_VISIBILITY_RANGE_STORAGE_BUFFERS = 4;
inline constexpr const char* GRASS_SNAPSHOT_MISSING = "grass snapshot must prepare before prepass bindings";
inline constexpr const char* GRASS_TRACE_MISSING = "trace prepare before bindings";

// Render-world resource, made at render start-up.
struct PrepassViewLayouts {
  render::BindGroupLayoutDescriptor motion_view_layout;
  render::BindGroupLayoutDescriptor no_motion_view_layout;
  render::BindGroupLayoutDescriptor empty_layout;
};

PrepassViewLayouts prepass_view_layouts(gpu_core::BindingKind visibility_ranges_kind, const GrassSwitches& grass);
PrepassViewLayouts prepass_view_layouts(const render::RenderDevice& device, const GrassSwitches& grass);

// The grass buffers the motion group binds while their switches are on
// (made by the grass history; none in this build).
struct GrassHistoryBuffers {
  std::optional<render::Buffer> history;
  std::optional<render::Buffer> trace;
};

// Render-world system body: both groups into PrepassViewBindGroup.
void build_prepass_view_bind_groups(fw::World& render);

}  // namespace kelvo::lit_renderer
