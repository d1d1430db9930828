#pragma once
// Per view with a prepass or deferred G-buffer phase, the prepass pipeline
// and draw function of every visible material mesh, kept up to date
// incrementally (specialize_prepass_material_meshes, PrepareMeshes): only
// newly visible, changed and last frame's parked entities are examined.
//
// Stage 1 builds the key of each entity (view key, mesh bits, alpha mode,
// deferred when the material is deferred and the view has a deferred
// prepass, lightmap bits, dither, the material-prepass-shader bit, previous
// skin and morph under motion vectors) and parks entities whose material
// instance, mesh instance or prepared material is not there yet. Blended
// materials, materials with the prepass off and materials that read the
// view transmission texture lose their entry. Stage 2 picks the draw
// function by phase type and key (depth only exactly where the prepass
// specialiser builds a depth-only pipeline) and specialises through the
// material's prepass entry.
//
// A deferred material in a view without a deferred prepass gets the forward
// pipeline and draw function of its phase type (the queueing then files it
// in the forward prepass phase).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::lit_renderer {

struct PrepassPipelineEntry {
  render::CachedRenderPipelineId pipeline;
  std::uint32_t change_tick = 0;
  render::DrawFunctionIndex draw_function = 0;
};

// Render-world resource.
struct SpecializedPrepassMaterialPipelineCache {
  using ViewCache = std::unordered_map<fw::Entity, PrepassPipelineEntry>;
  std::unordered_map<render::RetainedViewEntity, ViewCache, render::RetainedViewEntityHash> views;
};

// The prepass's per-view pending sets.
struct PendingPrepassMeshMaterialQueues : render::PendingQueues {};

// The system's scratch state, kept between runs; `work_items` counts what
// the last run pushed.
struct PrepassSpecializationState {
  // The main pass's request record: the same six fields.
  using WorkItem = MaterialSpecializationRequest;
  std::vector<WorkItem> items;
  std::vector<std::pair<render::RetainedViewEntity, fw::Entity>> removals;
  std::unordered_set<render::RetainedViewEntity, render::RetainedViewEntityHash> views_seen;
  std::size_t work_items = 0, specialized = 0, failed = 0;
};

// The draw-function label of a work item; none when its phase type is not
// drawn in a prepass.
std::optional<MaterialDrawFunctionLabel> prepass_draw_function_label(MaterialRenderPhaseType phase, MeshPipelineKey key,
                                                                     bool depth_clip_control);

void specialize_prepass_material_meshes(fw::World& render, PrepassSpecializationState& state);

}  // namespace kelvo::lit_renderer
