/*
 * Keeps the CPU side of GPU-driven batching: work item lists per view, gathered per phase.
 * Batching asks for a view's entry and appends items to it; views with occlusion culling also get
 * late dispatch records. The finished set is handed over to tables keyed by phase, uploaded from
 * there by tasks and swapped back emptied at a later hand-over, so phase and table hold two
 * alternating sets. Clearing empties the lists but keeps the view entries; the prune removes those
 * of vanished views.
 */
#include "kelvo/render/batching/gpu_preprocessing.hpp"

#include <algorithm>
#include <unordered_set>

namespace kelvo::render {

void collect_batching_views(BatchingViewQuery& query, std::vector<BatchingView>& out) {
  out.clear();
  for (auto [view, no_indirect, occlusion] : query)
    out.push_back(BatchingView{view.retained_view_entity, no_indirect, occlusion});
}

// The key and bin pointers point into `bins`, so use the result before the bins change. An empty
// bin still yields its key and bin but leaves `entity` unset, a case callers must handle.
FirstMultidrawBin first_multidraw_bin(const BinnedRenderPhaseBins& bins) {
  if (bins.key_to_slot.empty()) fw::fatal("At least one bin must be present in each batch set");
  const auto& [key, slot] = *bins.key_to_slot.begin();
  // The range check comes first so that the slot is not read out of bounds. A key naming a freed
  // slot means the two tables disagree, which is fatal.
  if (slot >= bins.slots.size() || !bins.slots[slot]) fw::fatal("Bin should be present");
  FirstMultidrawBin out;
  out.key = &key;
  out.bin = &*bins.slots[slot];
  if (!out.bin->empty()) out.entity = out.bin->begin()->first;
  return out;
}

// The last argument depends on the view's mode: a direct view's items name output slots, an
// indirect view's items name a draw slot that several instances may share.
void ViewWorkItemBuffers::push_work_item(bool is_indexed, std::uint32_t input_index,
                                         std::uint32_t output_or_indirect_index) {
  const PreprocessWorkItem item{input_index, output_or_indirect_index};
  if (DirectWorkItemBuffers* d = direct()) {
    d->items.push(item);
    return;
  }
  IndirectWorkItemBuffers& i = *indirect();
  i.of(is_indexed).push(item);
  // The late list has no CPU values, just a length that sizes its GPU buffer at upload, so it
  // grows by one for each early item.
  if (i.occlusion) ++i.occlusion->late(is_indexed).len;
}

void ViewWorkItemBuffers::clear() {
  if (DirectWorkItemBuffers* d = direct()) {
    d->items.clear();
    return;
  }
  IndirectWorkItemBuffers& i = *indirect();
  i.indexed.clear();
  i.non_indexed.clear();
  if (i.occlusion) {
    i.occlusion->late_indexed.clear();
    i.occlusion->late_non_indexed.clear();
    // These indices point into the phase's late dispatch lists, which the phase's clear empties as
    // well; init_late_dispatch_records assigns new ones.
    i.occlusion->late_indexed_dispatch_index = 0;
    i.occlusion->late_non_indexed_dispatch_index = 0;
  }
}

ViewWorkItemBuffers& PhaseInstanceBuffers::get_or_create_view_work_item_buffers(const RetainedViewEntity& view,
                                                                                bool no_indirect_drawing,
                                                                                bool occlusion_culling) {
  auto [it, inserted] = work_item_buffers.try_emplace(view);
  ViewWorkItemBuffers& entry = it->second;
  // A mode change replaces the whole form and drops the old lists. An entry that keeps its mode is
  // returned with what it holds, so items pile up unless the set is cleared between frames.
  if (inserted || entry.is_direct() != no_indirect_drawing) {
    if (no_indirect_drawing) {
      entry.form.emplace<DirectWorkItemBuffers>();
    } else {
      entry.form.emplace<IndirectWorkItemBuffers>();
    }
  }
  if (IndirectWorkItemBuffers* i = entry.indirect()) {
    if (occlusion_culling && !i->occlusion) i->occlusion.emplace();
    if (!occlusion_culling && i->occlusion) i->occlusion.reset();
  }
  return entry;
}

// Appends one default record per mesh class, so call it once per view and frame. The index is the
// list's size before the push: the first culled view gets 0, the second 1.
void PhaseInstanceBuffers::init_late_dispatch_records(ViewWorkItemBuffers& view) {
  IndirectWorkItemBuffers* i = view.indirect();
  if (!i || !i->occlusion) return;
  i->occlusion->late_indexed_dispatch_index = static_cast<std::uint32_t>(late_indexed_dispatch.size());
  late_indexed_dispatch.push(LatePreprocessWorkItemIndirectParameters{});
  i->occlusion->late_non_indexed_dispatch_index = static_cast<std::uint32_t>(late_non_indexed_dispatch.size());
  late_non_indexed_dispatch.push(LatePreprocessWorkItemIndirectParameters{});
}

void PhaseInstanceBuffers::clear() {
  late_indexed_dispatch.clear();
  late_non_indexed_dispatch.clear();
  output_slots.clear();
  for (auto& [view, buffers] : work_item_buffers) buffers.clear();
}

namespace gpu_preprocessing {

void hand_over_phase_buffers(fw::TypeId phase, PhaseInstanceBuffers& instances,
                             PhaseIndirectParametersBuffers& indirect, MeshInstanceBuffers& tables,
                             IndirectParametersBufferMap& indirect_table, bool copyable) {
  // A phase's first hand-over leaves a fresh set in the phase; every later
  // one swaps, so both sets keep their storage and GPU buffers.
  if (auto it = tables.phases.find(phase); it != tables.phases.end()) {
    // After the swap `instances` holds the previously handed-over set, so the clear must come
    // second; clearing first would discard the frame just built. The table holds set A, then B,
    // then A again.
    std::swap(it->second, instances);
    instances.clear();
  } else {
    tables.phases.emplace(phase, std::exchange(instances, PhaseInstanceBuffers{}));
  }
  if (auto it = indirect_table.phases.find(phase); it != indirect_table.phases.end()) {
    std::swap(it->second, indirect);
    indirect.clear();
  } else {
    indirect_table.phases.emplace(phase, std::exchange(indirect, PhaseIndirectParametersBuffers(copyable)));
  }
}

// Reaches the sets in the tables alone. The phase's own set may still hold a vanished view and
// loses it at the prune after its next hand-over.
void prune_view_work_item_buffers(MeshInstanceBuffers& tables, std::span<const RetainedViewEntity> live_views) {
  std::unordered_set<RetainedViewEntity, RetainedViewEntityHash> live;
  live.reserve(live_views.size());
  live.insert(live_views.begin(), live_views.end());
  for (auto& [phase, buffers] : tables.phases)
    std::erase_if(buffers.work_item_buffers, [&](const auto& entry) { return !live.contains(entry.first); });
}

void clear_batched_gpu_instance_buffers(MeshInstanceBuffers* tables) {
  if (!tables) return;
  for (auto& [phase, buffers] : tables->phases) buffers.clear();
}

void spawn_phase_buffer_uploads(fw::Scope<int>& scope, MeshInstanceBuffers& tables, const RenderDevice& device,
                                const RenderQueue& queue) {
  for (auto& [phase, buffers] : tables.phases) {
    // The tasks copy this pointer because the loop variables may be gone when they run. The tables
    // must not gain or lose entries until the scope has finished.
    PhaseInstanceBuffers* p = &buffers;
    scope.spawn([p, &device, &queue]() -> int {
      p->output_slots.reserve_for_len(device);
      p->late_indexed_dispatch.write_buffer(device, queue);
      p->late_non_indexed_dispatch.write_buffer(device, queue);
      return 0;
    });
    for (auto& [view, items] : buffers.work_item_buffers) {
      ViewWorkItemBuffers* v = &items;
      scope.spawn([v, &device, &queue]() -> int {
        if (DirectWorkItemBuffers* d = v->direct()) {
          d->items.write_buffer(device, queue);
          return 0;
        }
        IndirectWorkItemBuffers& i = *v->indirect();
        i.indexed.write_buffer(device, queue);
        i.non_indexed.write_buffer(device, queue);
        if (i.occlusion) {
          i.occlusion->late_indexed.reserve_for_len(device);
          i.occlusion->late_non_indexed.reserve_for_len(device);
        }
        return 0;
      });
    }
  }
}

GpuBatchingCounts count_gpu_batching(const MeshInstanceBuffers& tables, const IndirectParametersBufferMap& indirect,
                                     const PreprocessingMetadataBuffers& metadata) {
  GpuBatchingCounts out;
  for (const auto& [phase, buffers] : tables.phases) {
    for (const auto& [view, items] : buffers.work_item_buffers) {
      if (const DirectWorkItemBuffers* d = items.direct()) {
        out.work_items += d->items.size();
      } else {
        const IndirectWorkItemBuffers& i = *items.indirect();
        // Items reserved for the GPU are counted in `tail`, apart from the CPU-written values: 2
        // written and a tail of 4 make 6.
        out.work_items += i.indexed.size() + i.indexed.tail + i.non_indexed.size() + i.non_indexed.tail;
      }
    }
  }
  for (const auto& [phase, buffers] : indirect.phases)
    out.batch_sets += buffers.indexed.batch_sets.size() + buffers.non_indexed.batch_sets.size();
  for (const auto& [key, lists] : metadata.jobs) out.jobs += lists.indexed.size() + lists.non_indexed.size();
  return out;
}

void prune_view_work_item_buffers_system(fw::ResMut<MeshInstanceBuffers> tables, fw::Query<const ExtractedView&> views,
                                         fw::Local<std::vector<RetainedViewEntity>> scratch) {
  // The local vector keeps its contents between runs; without this, vanished views would still
  // count as live.
  scratch->clear();
  for (const ExtractedView& view : views) scratch->push_back(view.retained_view_entity);
  prune_view_work_item_buffers(tables.write(), *scratch);
}

}  // namespace gpu_preprocessing

}  // namespace kelvo::render
