#pragma once
// Files every visible material mesh of every view into the view's main
// phases: opaque and alpha-mask (binned by batch-set key and mesh) and
// transmissive and transparent (sorted, with the mesh's world-space centre
// and the material's depth bias as sort position). The phases are retained:
// a frame removes only the entities that left or changed
// (DirtySpecializations::iter_to_dequeue) and adds only the newly visible,
// the changed and last frame's pending ones (iter_to_queue), each once.
//
// An entity whose material instance, mesh instance or prepared material is
// not in the render world yet is kept pending and retried every frame; one
// without a pipeline for the view, without a vertex slab or whose material
// lacks the phase's draw function is skipped until it changes again.
//
// Threads: one exclusive render-world system (Render, QueueMeshes, after
// specialize_material_meshes). Cost: proportional to the dequeued, new,
// changed and pending entities, except in a view that must be wiped. A view
// without its pending entry (specialize_material_meshes makes it) stops the
// program: that is an ordering fault, not a frame's state.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "fw/app/app.hpp"
#include "fw/app/sub_app.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* MISSING_PENDING_QUEUE_MESSAGE =
    "View pending mesh material queues should have been created in `specialize_material_meshes`";

// The main phase a material's meshes go to in a view.
enum class MainPassPhase : std::uint8_t { Opaque, AlphaMask, Transmissive, Transparent };

// With screen-space transmission the material's phase kind decides, without
// it the alpha mode (so such a view never gets a transmissive item).
MainPassPhase main_pass_phase(const MaterialRenderProperties& material, bool screen_space_transmission);

// The system's state between runs.
struct MaterialQueueState {
  render::MainEntitySet scratch;
  std::size_t queued_total = 0;
};

// Render-world resource for summaries: what the phases hold after the last
// run, summed over the views.
struct MaterialQueueCounts {
  std::size_t queued = 0;         // entities filed by the last run
  std::size_t queued_total = 0;   // entities filed since start-up
  std::size_t pending = 0;        // pairs pending a retry after the last run
  std::size_t opaque_bins = 0;    // bins of the opaque phases
  std::size_t alpha_mask_bins = 0;
  std::size_t transmissive_items = 0;
  std::size_t transparent_items = 0;
  std::size_t views = 0;          // views queued into
};

// Resource of both worlds (one shared record): the last run's counts for
// the main world's summaries while the render world runs on its own thread.
struct MaterialQueueSummary {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<MaterialQueueCounts> counts = std::make_shared<MaterialQueueCounts>();
  MaterialQueueCounts read() const {
    std::lock_guard guard(*lock);
    return *counts;
  }
  void write(const MaterialQueueCounts& c) const {
    std::lock_guard guard(*lock);
    *counts = c;
  }
};

// One run over the render world, the slabs from its MeshAllocator.
void queue_material_meshes(fw::World& render, MaterialQueueState& state);
// The same with the slabs from `placement` (tests give exact placements).
void queue_material_meshes(fw::World& render, MaterialQueueState& state, const MeshPlacement& placement);

// Adds the system after specialize_material_meshes and inserts its counts,
// and the summary into both worlds (MaterialsPlugin's part).
void add_material_mesh_queueing(fw::App& app, fw::SubApp& render_app);

}  // namespace kelvo::lit_renderer
