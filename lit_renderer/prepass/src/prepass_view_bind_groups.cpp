/*
 * Describes the view-level bind group layouts of the prepass and builds the matching bind groups,
 * one with motion vectors and one without. The layouts are plain descriptors kept in a resource;
 * the build step looks them up through the pipeline cache and binds the current view, globals,
 * visibility range, previous view and grass buffers. Binding numbers and sizes appear in both
 * halves, so a change to one must be made in the other.
 */
#include "kelvo/lit_renderer/prepass/prepass_view_bind_groups.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/lit_renderer/material/material_draw_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/prepass/previous_view.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::BindingKind;
constexpr std::uint32_t V = 1, F = 2;

}  // namespace

// Takes the binding kind of the visibility ranges as an argument, so the descriptors can be made
// without a device; the overload below asks the device for it.
PrepassViewLayouts prepass_view_layouts(BindingKind visibility_ranges_kind, const GrassSwitches& grass) {
  const render::BindGroupLayoutEntry view = buffer_layout_entry(0, V | F, BindingKind::UniformBuffer, true, 784);
  const render::BindGroupLayoutEntry globals = buffer_layout_entry(1, V | F, BindingKind::UniformBuffer, false, 12);
  const render::BindGroupLayoutEntry previous =
      buffer_layout_entry(2, V | F, BindingKind::UniformBuffer, true, render_passes::PREVIOUS_VIEW_DATA_SIZE);
  const render::BindGroupLayoutEntry ranges = buffer_layout_entry(14, V, visibility_ranges_kind, false, 16);
  PrepassViewLayouts l;
  l.motion_view_layout = {"prepass_view_layout_motion_vectors", {view, globals, previous, ranges}};
  // The trace entry sits inside the history switch, so fragment_trace on its own adds nothing.
  // With both on, the motion layout holds bindings 0, 1, 2, 14, 8 and 9.
  if (grass.committed_history) {
    l.motion_view_layout.label = "prepass_view_grass_committed_history";
    l.motion_view_layout.entries.push_back(
        buffer_layout_entry(8, V, BindingKind::ReadOnlyStorageBuffer, false, std::nullopt));
    if (grass.fragment_trace)
      l.motion_view_layout.entries.push_back(buffer_layout_entry(9, F, BindingKind::StorageBuffer, false, std::nullopt));
  }
  // Leaves out binding 2, the previous view, and takes no grass entries whatever the switches say.
  l.no_motion_view_layout = {"prepass_view_layout_no_motion_vectors", {view, globals, ranges}};
  l.empty_layout = {"prepass_empty_layout", {}};
  return l;
}

PrepassViewLayouts prepass_view_layouts(const render::RenderDevice& device, const GrassSwitches& grass) {
  return prepass_view_layouts(device.storage_or_uniform_binding_type(PREPASS_VISIBILITY_RANGE_STORAGE_BUFFERS), grass);
}

void build_prepass_view_bind_groups(fw::World& render) {
  const auto* layouts = render.get_resource<PrepassViewLayouts>();
  const auto* view_uniforms = render.get_resource<render::ViewUniforms>();
  const auto* globals = render.get_resource<render::GlobalsBuffer>();
  const auto* ranges = render.get_resource<render::RenderVisibilityRanges>();
  // Nothing is written while any of these is absent, so groups from an earlier call stay in place.
  if (!layouts || !view_uniforms || !view_uniforms->buffer() || !globals || !globals->buffer || !ranges ||
      !ranges->ranges.buffer())
    return;
  const auto& device = render.resource<render::RenderDevice>();
  const auto& cache = render.resource<render::PipelineCache>();
  const render::Buffer& view = *view_uniforms->buffer();
  // Binds a window of 784 bytes, the size the layout declares for binding 0, rather than the whole
  // buffer. The entries with no size reach to the end of theirs.
  const gpu_api::BindGroupEntry e0{0, {gpu_api::BufferBinding{&view.object, 0, 784}}};
  const gpu_api::BindGroupEntry e1{1, {gpu_api::BufferBinding{&globals->buffer->object, 0, std::nullopt}}};
  const gpu_api::BindGroupEntry e14{14, {gpu_api::BufferBinding{&ranges->ranges.buffer()->object, 0, std::nullopt}}};
  // Held in a named local because the descriptor below takes the address of its object, which must
  // live until the bind group is created.
  const render::BindGroupLayout no_motion_layout = cache.get_bind_group_layout(layouts->no_motion_view_layout);
  render::BindGroup no_motion = device.create_bind_group(
      {"prepass_view_no_motion_vectors_bind_group", &no_motion_layout.object, {e0, e1, e14}});
  auto groups = render.resource_mut<PrepassViewBindGroup>();
  // Stored before the previous view is looked up, so the group without motion vectors is renewed
  // even when the early return below leaves the motion group as it was.
  groups.write().no_motion_bind_group = std::move(no_motion);
  const auto* previous = render.get_resource<render_passes::PreviousViewUniforms>();
  if (!previous || !previous->uniforms.buffer()) return;
  std::vector<gpu_api::BindGroupEntry> entries{
      e0, e1, {2, {gpu_api::BufferBinding{&previous->uniforms.buffer()->object, 0, render_passes::PREVIOUS_VIEW_DATA_SIZE}}},
      e14};
  // The switches are read afresh here, while the layout was built from the ones passed in then.
  // The two must agree, or entries 8 and 9 won't fit the layout.
  const GrassSwitches& grass = grass_switches();
  const auto* buffers = render.get_resource<GrassHistoryBuffers>();
  if (grass.committed_history) {
    // A layout with binding 8 can't accept a group that lacks it, so a missing buffer is fatal
    // instead of being skipped.
    if (!buffers || !buffers->history) fw::fatal(GRASS_SNAPSHOT_MISSING);
    entries.push_back({8, {gpu_api::BufferBinding{&buffers->history->object, 0, std::nullopt}}});
  }
  if (grass.fragment_trace && grass.committed_history) {
    if (!buffers || !buffers->trace) fw::fatal(GRASS_TRACE_MISSING);
    entries.push_back({9, {gpu_api::BufferBinding{&buffers->trace->object, 0, std::nullopt}}});
  }
  const render::BindGroupLayout motion_layout = cache.get_bind_group_layout(layouts->motion_view_layout);
  render::BindGroup motion =
      device.create_bind_group({"prepass_view_motion_vectors_bind_group", &motion_layout.object, std::move(entries)});
  groups.write().motion_bind_group = std::move(motion);
}

}  // namespace kelvo::lit_renderer
