#pragma once
// GPU building's hand-over from extraction to the persistent input buffers.
//
// Extraction workers each fill their own MeshExtractQueue (changed meshes
// with their builders, removed entities). Once a frame in PrepareMeshes,
// collect_gpu_mesh_inputs drains every queue with one task per queue on the
// compute pool: each entry becomes a MeshInputUniform (or, while its
// material is not prepared, a re-extraction next frame). Entries of a
// GPU-culling queue whose layers and no-CPU-culling bit are unchanged are
// written in place by the task (the slot is kept and the old transform
// copied to the previous-input list for motion vectors); everything else
// goes through three channels and is applied on the calling thread, in the
// order updates, removals, re-extractions.
//
// Slots of removed instances are reused last-freed first, so the input
// buffer only grows. The previous-input list holds at least as many records
// as the input buffer had at the start of the frame, and never fewer than
// one (the shaders bind it whatever happens).
//
// Threads: tasks write distinct slots (one queue per entity and frame), take
// previous slots from one atomic counter and set dirty bits with atomic OR.

#include <atomic>
#include <optional>
#include <cstdint>
#include <vector>

#include "fw/core/task_pool.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/mesh/per_thread_slots.hpp"
#include "kelvo/render/render_resource/sparse_buffer_vec.hpp"

namespace kelvo::lit_renderer {

struct GpuCullingQueueEntry {
  MeshInstanceBuilder builder;
  fw::Entity entity;
  MeshCullingData culling;
};

// One extraction worker's list for this frame.
struct MeshExtractQueue {
  enum class Form : std::uint8_t { Unset, CpuCulling, GpuCulling };
  Form form = Form::Unset;
  std::vector<std::pair<fw::Entity, MeshInstanceBuilder>> cpu_changed;
  std::vector<GpuCullingQueueEntry> gpu_changed;
  std::vector<GpuCullingQueueEntry> gpu_changed_no_cpu_culling;
  std::vector<fw::Entity> removed;

  // Empties the lists (keeping their storage), re-forming the queue when it
  // is unset or in the other form.
  void reset(bool any_gpu_culling);
  void push_changed(MeshInstanceBuilder builder, fw::Entity entity, const MeshCullingData& culling,
                    bool any_gpu_culling);
  void push_removed(fw::Entity entity, bool any_gpu_culling);
  std::size_t changed_count() const { return cpu_changed.size() + gpu_changed.size() + gpu_changed_no_cpu_culling.size(); }
};

// Render-world resource: one queue per worker thread, created on a thread's
// first use and kept across frames.
using MeshExtractQueues = PerThreadSlots<MeshExtractQueue>;

// Render-world resource: the input, previous-input and culling buffers.
// The previous-input list starts with one zeroed record, so its GPU buffer
// can be made and bound before any mesh input exists.
struct MeshInputBuffers {
  render::AtomicSparseBufferVec<MeshInputUniform> current;
  std::vector<PreviousMeshInput> previous{PreviousMeshInput{}};
  std::uint32_t previous_used = 0;  // previous slots handed out this frame
  std::vector<std::uint32_t> free_slots;  // last freed at the back
  render::AtomicSparseBufferVec<MeshCullingData> culling;
  // The previous inputs' GPU buffer: exactly as many records as the largest
  // upload so far, never shrinking.
  std::optional<render::Buffer> previous_buffer;
  std::size_t previous_capacity = 0;

  MeshInputBuffers();

  // A copy of the input at the index; none past the end or for a released
  // slot (whose stale record stays until the slot is reused).
  std::optional<MeshInputUniform> current_input_at(std::uint32_t index) const;
  // Records 0..max(previous_used, 1) to the GPU, the buffer grown to exactly
  // that many first. A range past the list is fatal.
  void write_previous_inputs(const render::RenderDevice& device, const render::RenderQueue& queue);
};

// What one frame's collection did, for summaries and tests.
struct MeshInputCollectionCounts {
  std::uint32_t in_place = 0;
  std::uint32_t updated = 0;
  std::uint32_t inserted = 0;
  std::uint32_t removed = 0;
  std::uint32_t not_ready = 0;
};

// The frame's collection (GPU building only: a CPU-form store returns at
// once). `pool` null runs the tasks on the calling thread.
MeshInputCollectionCounts collect_gpu_mesh_inputs(RenderMeshInstances& instances, MeshExtractQueues& queues,
                                                  MeshesToReextractNextFrame& reextract, MeshInputBuffers& buffers,
                                                  RenderGpuCulledEntities& culled, const MeshInputLookups& lookups,
                                                  std::uint32_t frame, fw::TaskPool* pool);

}  // namespace kelvo::lit_renderer
