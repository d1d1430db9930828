#pragma once
// The CPU half of GPU-driven batching. Per phase item type and frame the
// batching turns every view's binned and sorted phase into preprocessing
// work items (which mesh input to expand into which output slot or
// indirect-draw slot), output slots, indirect-parameter slots with their
// metadata, batch sets and build jobs; cached multi-draw batch sets cost one
// step per set, their work items and metadata being written on the GPU into
// tails reserved behind everything the CPU wrote. The job preparation then
// files the bin-unpacking and uniform-allocation jobs of those sets, and the
// hand-over moves each phase's buffers into the shared tables that the
// upload and the compute passes read, giving the phase last frame's set back
// emptied (two sets alternate, so steady frames allocate nothing).
//
// A view with NoIndirectDrawing is drawn directly: one work-item list, no
// slots, batch sets or build jobs. A view with OcclusionCulling also gets a
// late work item per early one and one late dispatch record per class.
//
// A batch-data provider for this path is a type with
//   using Param = ...; using CompareData = ...;   (with a `mesh` member, the
//   rest of it being the bind state; without, all of it is the bind state)
//   static std::optional<std::uint32_t> get_binned_index(Param&, fw::Entity main);
//   static std::optional<std::pair<std::uint32_t, std::optional<CompareData>>>
//       get_index_and_compare_data(Param&, PhaseEntity);
// (the mesh pipeline is the renderer's).
//
// Threads: every function here owns its buffers exclusively; batching of
// different phase types touches disjoint buffers. Failures: broken
// invariants of the binned phase stop the program ("At least one bin must be
// present in each batch set", "Bin should be present"); a dynamic-uniform
// phase on this path loses its batches with an error log.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/batching/mesh_uniform.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render/core/gpu_preprocessing.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/indirect_parameters.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::render {

inline constexpr std::uint32_t NO_BATCH_SET = 0xFFFFFFFFu;

// One mesh instance's preprocessing, 8 bytes: which input record, and the
// output slot (direct views) or the indirect-draw slot (indirect views).
struct PreprocessWorkItem {
  std::uint32_t input_index = 0;
  std::uint32_t output_or_indirect_parameters_index = 0;
  friend bool operator==(const PreprocessWorkItem&, const PreprocessWorkItem&) = default;
};
static_assert(sizeof(PreprocessWorkItem) == 8);

// The late pass's indirect dispatch, 32 bytes; the early pass fills it.
struct LatePreprocessWorkItemIndirectParameters {
  std::uint32_t dispatch_x = 0;
  std::uint32_t dispatch_y = 1;
  std::uint32_t dispatch_z = 1;
  std::uint32_t work_item_count = 0;
  std::uint32_t pad[4] = {};
};
static_assert(sizeof(LatePreprocessWorkItemIndirectParameters) == 32);

inline constexpr std::uint64_t MESH_OUTPUT_SLOT_SIZE = sizeof(MeshUniform);

// The occlusion part of an indirect view: the late work items (count only)
// and the positions of its late dispatch records.
struct OcclusionWorkItemBuffers {
  GpuOnlyBufferVec late_indexed{sizeof(PreprocessWorkItem), gpu_core::buffer_usage::STORAGE};
  GpuOnlyBufferVec late_non_indexed{sizeof(PreprocessWorkItem), gpu_core::buffer_usage::STORAGE};
  std::uint32_t late_indexed_dispatch_index = 0;
  std::uint32_t late_non_indexed_dispatch_index = 0;

  GpuOnlyBufferVec& late(bool indexed) noexcept { return indexed ? late_indexed : late_non_indexed; }
};

struct DirectWorkItemBuffers {
  RawBufferVec<PreprocessWorkItem> items{gpu_core::buffer_usage::STORAGE};
};

struct IndirectWorkItemBuffers {
  GpuTailBufferVec<PreprocessWorkItem> indexed{gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST,
                                               "indexed preprocess work item buffer"};
  GpuTailBufferVec<PreprocessWorkItem> non_indexed{gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST,
                                                   "non-indexed preprocess work item buffer"};
  std::optional<OcclusionWorkItemBuffers> occlusion;

  GpuTailBufferVec<PreprocessWorkItem>& of(bool is_indexed) noexcept { return is_indexed ? indexed : non_indexed; }
};

// One view's work items for one phase type.
struct ViewWorkItemBuffers {
  std::variant<DirectWorkItemBuffers, IndirectWorkItemBuffers> form;

  bool is_direct() const noexcept { return form.index() == 0; }
  DirectWorkItemBuffers* direct() noexcept { return std::get_if<DirectWorkItemBuffers>(&form); }
  IndirectWorkItemBuffers* indirect() noexcept { return std::get_if<IndirectWorkItemBuffers>(&form); }
  const DirectWorkItemBuffers* direct() const noexcept { return std::get_if<DirectWorkItemBuffers>(&form); }
  const IndirectWorkItemBuffers* indirect() const noexcept { return std::get_if<IndirectWorkItemBuffers>(&form); }

  // Direct: one list whatever the class. Indirect: the class's list, and one
  // late work item more when the occlusion part is there.
  void push_work_item(bool is_indexed, std::uint32_t input_index, std::uint32_t output_or_indirect_index);
  // The list push_work_item appends to for the class, for callers that
  // append a whole bin at once; they then count its late work items.
  std::vector<PreprocessWorkItem>& work_item_list(bool is_indexed) noexcept {
    if (DirectWorkItemBuffers* d = direct()) return d->items.values;
    return std::get<IndirectWorkItemBuffers>(form).of(is_indexed).values;
  }
  // n late work items more when the occlusion part is there.
  void count_late_work_items(bool is_indexed, std::uint32_t n) noexcept {
    if (IndirectWorkItemBuffers* i = indirect(); i && i->occlusion) i->occlusion->late(is_indexed).len += n;
  }
  // Lengths, tails, late counts and dispatch indices to zero.
  void clear();
};

using ViewWorkItemBufferMap = std::unordered_map<RetainedViewEntity, ViewWorkItemBuffers, RetainedViewEntityHash>;

// One phase type's GPU-path buffers of one frame.
struct PhaseInstanceBuffers {
  RawBufferVec<LatePreprocessWorkItemIndirectParameters> late_indexed_dispatch{gpu_core::buffer_usage::STORAGE |
                                                                               gpu_core::buffer_usage::INDIRECT};
  RawBufferVec<LatePreprocessWorkItemIndirectParameters> late_non_indexed_dispatch{gpu_core::buffer_usage::STORAGE |
                                                                                   gpu_core::buffer_usage::INDIRECT};
  // Count-only: every mesh instance of the frame, all views, takes a slot.
  GpuOnlyBufferVec output_slots{MESH_OUTPUT_SLOT_SIZE, gpu_core::buffer_usage::STORAGE};
  ViewWorkItemBufferMap work_item_buffers;

  // The view's entry: made Direct or Indirect by the view's mode, and made
  // anew when the mode changed since it was made (a kept entry of the other
  // mode would take work items into buffers no pass of this mode reads). An
  // indirect entry gains or loses its occlusion part with the flag.
  ViewWorkItemBuffers& get_or_create_view_work_item_buffers(const RetainedViewEntity& view, bool no_indirect_drawing,
                                                            bool occlusion_culling);
  // One default late dispatch record per class for an indirect entry with an
  // occlusion part, its positions stored in the entry; nothing otherwise.
  void init_late_dispatch_records(ViewWorkItemBuffers& view);
  // The next n output slots; returns the first.
  std::uint32_t take_output_slot(std::uint32_t n = 1) {
    const auto first = static_cast<std::uint32_t>(output_slots.len);
    output_slots.len += n;
    return first;
  }
  // Every length to zero; entries, allocations and GPU buffers stay.
  void clear();
};

// Render-world resource of the GPU-driven path (its presence selects the
// path): every phase type's handed-over buffers by the item's type id. The
// mesh inputs the work items point at are the mesh renderer's.
struct MeshInstanceBuffers {
  std::unordered_map<fw::TypeId, PhaseInstanceBuffers> phases;
};

// Render-world resource of one phase type P holding a T of its own, so the
// batching systems of different phase types never share one.
template <class P, class T>
struct PerPhase {
  T value;
};
template <class P>
using PhaseInstanceBuffersOf = PerPhase<P, PhaseInstanceBuffers>;
template <class P>
using PhaseIndirectParametersBuffersOf = PerPhase<P, PhaseIndirectParametersBuffers>;

// A view as the batching sees it.
struct BatchingView {
  RetainedViewEntity key;
  bool no_indirect_drawing = false;
  bool occlusion_culling = false;
};

using BatchingViewQuery = fw::Query<std::tuple<const ExtractedView&, fw::Has<NoIndirectDrawing>, fw::Has<OcclusionCulling>>>;
// The query's views in its order, into `out` (emptied first).
void collect_batching_views(BatchingViewQuery& query, std::vector<BatchingView>& out);

// Whether a batch-set key's meshes are indexed.
inline bool batch_set_key_indexed(const PhaseBatchSetKey& k) noexcept { return k.index_slab.has_value(); }
inline bool batch_set_key_indexed(const OpaquePhaseBatchSetKey& k) noexcept { return k.base.index_slab.has_value(); }

// The first bin of a cached batch set and that bin's first entity, picked by
// the one walk both the batching and the job preparation use (the first
// entry of the bin-key map, the first entry of the bin's entity table), so
// the job preparation finds the batch set again through that entity.
// Fatal for a set without bins or a bin-key entry naming a free slot.
struct FirstMultidrawBin {
  const PhaseBinKey* key = nullptr;
  const BinEntityTable* bin = nullptr;
  std::optional<fw::Entity> entity;
};
FirstMultidrawBin first_multidraw_bin(const BinnedRenderPhaseBins& bins);

namespace gpu_preprocessing {

inline constexpr const char* LOG_TARGET = "volmar_render::batching::gpu_preprocessing";

// Pass 1 of the binned batching for one view: unbatchable, then batchable bins.
template <class BatchSetKey, class Provider>
void batch_binned_view_cpu_bins(const BatchingView& view, BinnedRenderPhase<BatchSetKey>& phase,
                                PhaseInstanceBuffers& instances, PhaseIndirectParametersBuffers& indirect,
                                typename Provider::Param& param) {
  ViewWorkItemBuffers& items =
      instances.get_or_create_view_work_item_buffers(view.key, view.no_indirect_drawing, view.occlusion_culling);
  instances.init_late_dispatch_records(items);
  const bool direct = view.no_indirect_drawing;

  for (auto& [keys, bin] : phase.unbatched_bins) {
    const bool indexed = batch_set_key_indexed(keys.first);
    // One block per bin, before any look-up: a skipped entity leaves a zero
    // slot at the end of the block, which draws nothing.
    std::uint32_t next_slot =
        direct ? 0 : indirect.allocate(indexed, static_cast<std::uint32_t>(bin.entities.size()));
    for (const auto& [main, render_entity] : bin.entities) {
      (void)render_entity;
      const std::optional<std::uint32_t> input = Provider::get_binned_index(param, main);
      if (!input) continue;
      const std::uint32_t output = instances.take_output_slot();
      if (direct) {
        items.push_work_item(indexed, *input, output);
        bin.buffer_indices.add(UnbatchableEntityIndices{output, ExtraDrawIndex::none()});
        continue;
      }
      const std::uint32_t slot = next_slot++;
      indirect.write_metadata(indexed, slot, output, NO_BATCH_SET);
      items.push_work_item(indexed, *input, slot);
      bin.buffer_indices.add(UnbatchableEntityIndices{slot, ExtraDrawIndex::indirect(std::nullopt, slot, slot + 1)});
      indirect.add_batch_set(indexed, slot);
      indirect.add_build_job(indexed, view.key, slot, slot + 1);
    }
  }

  // A batchable bin is one batch over consecutive output slots: its slots,
  // its indirect slot and its work items are taken once per bin, the work
  // items written in one tight loop (per entity this is the path's hot loop).
  for (const auto& [keys, bin] : phase.batched_bins) {
    if (bin.is_empty()) continue;
    const bool indexed = batch_set_key_indexed(keys.first);
    const auto n = static_cast<std::uint32_t>(bin.size());
    const std::uint32_t first_output = instances.take_output_slot(n);
    std::optional<PhaseBatch> batch = PhaseBatch{PhaseEntity{fw::Entity::PLACEHOLDER, bin.entities().begin()->first},
                                                 first_output, first_output + n, ExtraDrawIndex::none()};
    std::uint32_t slot = 0;
    std::optional<std::uint32_t> batch_set;
    if (!direct) {
      slot = indirect.allocate(indexed, 1);
      batch_set = indirect.next_batch_set_index(indexed);
      indirect.write_metadata(indexed, slot, first_output, *batch_set);
      indirect.add_batch_set(indexed, slot);
      indirect.add_build_job(indexed, view.key, slot, slot + 1);
      batch->extra_index = ExtraDrawIndex::indirect(batch_set, slot, slot + 1);
    }
    std::vector<PreprocessWorkItem>& list = items.work_item_list(indexed);
    const std::size_t at = list.size();
    list.resize(at + n);
    PreprocessWorkItem* out = list.data() + at;
    std::uint32_t k = 0;
    if (direct) {
      for (const auto& [main, input] : bin.entities()) out[k] = PreprocessWorkItem{input, first_output + k}, ++k;
    } else {
      for (const auto& [main, input] : bin.entities()) out[k++] = PreprocessWorkItem{input, slot};
    }
    items.count_late_work_items(indexed, n);
    if (auto* list = std::get_if<PhaseBatchSets::Direct>(&phase.batch_sets.sets)) {
      list->push_back(*batch);
    } else if (auto* sets = std::get_if<PhaseBatchSets::IndirectMultiDraw>(&phase.batch_sets.sets)) {
      sets->push_back(PhaseIndirectBatchSet{keys.second, *batch, 1, batch_set.value_or(0), 0, 0, 0});
    } else {
      FW_ERROR(LOG_TARGET, "Dynamic uniform batch sets shouldn't be used here");
    }
  }
}

// Pass 2 for one view: the cached multi-draw batch sets, whose work items
// and metadata the GPU writes into ranges reserved here behind everything
// the CPU wrote this frame. Their batch sets go before the batchable bins'
// in the phase's list (the draw step walks multi-draw sets first).
template <class BatchSetKey>
void batch_binned_view_multidraw_sets(const BatchingView& view, BinnedRenderPhase<BatchSetKey>& phase,
                                      PhaseInstanceBuffers& instances, PhaseIndirectParametersBuffers& indirect) {
  auto* sets = std::get_if<PhaseBatchSets::IndirectMultiDraw>(&phase.batch_sets.sets);
  if (!sets) return;
  auto entry = instances.work_item_buffers.find(view.key);
  if (entry == instances.work_item_buffers.end()) return;
  IndirectWorkItemBuffers* items = entry->second.indirect();
  if (!items) return;
  const std::uint32_t first_slot[2] = {indirect.non_indexed.slot_count(), indirect.indexed.slot_count()};
  std::uint32_t totals[2] = {0, 0};
  std::size_t insert_at = 0;
  for (const auto& [key, bins] : phase.multidraw_bins) {
    if (bins.key_to_slot.empty()) continue;
    const bool indexed = batch_set_key_indexed(key);
    const FirstMultidrawBin first = first_multidraw_bin(bins);
    const fw::Entity representative = first.entity.value_or(fw::Entity::PLACEHOLDER);
    const auto instance_count = static_cast<std::uint32_t>(bins.gpu.render_bin_entries.size());
    const auto bin_count = static_cast<std::uint32_t>(bins.key_to_slot.size());
    const std::uint32_t work_item = items->of(indexed).reserve_gpu(instance_count);
    const std::uint32_t output = instances.take_output_slot(instance_count);
    const std::uint32_t slot = indirect.reserve_gpu_slots(indexed, bin_count);
    const std::uint32_t batch_set = indirect.next_batch_set_index(indexed);
    indirect.add_batch_set(indexed, slot);
    const PhaseBatch batch{PhaseEntity{fw::Entity::PLACEHOLDER, representative}, output,
                           output + static_cast<std::uint32_t>(first.bin->size()),
                           ExtraDrawIndex::indirect(std::nullopt, slot, slot + 1)};
    sets->insert(sets->begin() + static_cast<std::ptrdiff_t>(insert_at++),
                 PhaseIndirectBatchSet{*first.key, batch, bin_count, batch_set, work_item, slot, output});
    totals[indexed] += instance_count;
  }
  if (items->occlusion) {
    items->occlusion->late_indexed.len += totals[1];
    items->occlusion->late_non_indexed.len += totals[0];
  }
  indirect.add_build_job(true, view.key, first_slot[1], indirect.indexed.slot_count());
  indirect.add_build_job(false, view.key, first_slot[0], indirect.non_indexed.slot_count());
}

// Both passes over every view; pass 2 starts once pass 1 has finished for
// all views, so the GPU-written ranges follow every CPU-written one.
template <class P, class Provider>
void batch_binned_views(std::span<const BatchingView> views, ViewBinnedRenderPhases<P>& phases,
                        PhaseInstanceBuffers& instances, PhaseIndirectParametersBuffers& indirect,
                        typename Provider::Param& param) {
  for (const BatchingView& view : views) {
    auto* phase = phases.get(view.key);
    if (!phase) continue;
    batch_binned_view_cpu_bins<typename P::BatchSetKey, Provider>(view, *phase, instances, indirect, param);
  }
  if (instances.work_item_buffers.empty()) return;
  for (const BatchingView& view : views) {
    auto* phase = phases.get(view.key);
    if (!phase) continue;
    batch_binned_view_multidraw_sets(view, *phase, instances, indirect);
  }
}

// The sorted batching of every view: every item with an answer gets an
// output slot and a work item; neighbours with equal batch meta share a
// batch (merging types only), and in indirect mode neighbours that differ
// only in their mesh share one multi-draw over consecutive slots. The batch
// is recorded in its first item.
template <class P, class Provider>
void batch_sorted_views(std::span<const BatchingView> views, ViewSortedRenderPhases<P>& phases,
                        PhaseInstanceBuffers& instances, PhaseIndirectParametersBuffers& indirect,
                        typename Provider::Param& param) {
  using CompareData = typename Provider::CompareData;
  struct Meta {
    std::uint64_t pipeline = 0;
    DrawFunctionIndex draw_function = 0;
    std::optional<std::uint32_t> dynamic_offset;
    std::optional<CompareData> compare;
  };
  struct OpenBatch {
    std::size_t first_item = 0;
    std::uint32_t first_output = 0;
    bool indexed = false;
    // The batch's indirect slots [first, end) when it is drawn indirectly.
    bool has_slots = false;
    std::uint32_t slots_first = 0, slots_end = 0;
    Meta meta;
  };
  for (const BatchingView& view : views) {
    SortedRenderPhase<P>* phase = phases.get(view.key);
    if (!phase) continue;
    ViewWorkItemBuffers& items =
        instances.get_or_create_view_work_item_buffers(view.key, view.no_indirect_drawing, view.occlusion_culling);
    instances.init_late_dispatch_records(items);
    const bool direct = view.no_indirect_drawing;
    // A plain record and a flag, not an optional: GCC 12 cannot follow the
    // optional's engaged state through the lambda and warns.
    OpenBatch open;
    bool is_open = false;
    auto close = [&](std::uint32_t end) {
      if (!is_open) return;
      P& first = phase->items.at_index(open.first_item).second;
      first.batch_start = open.first_output;
      first.batch_end = end;
      if (open.has_slots) {
        first.extra_index = ExtraDrawIndex::indirect(std::nullopt, open.slots_first, open.slots_end);
        indirect.add_batch_set(open.indexed, open.slots_first);
        indirect.add_build_job(open.indexed, view.key, open.slots_first, open.slots_end);
      } else {
        first.extra_index = ExtraDrawIndex::none();
      }
      is_open = false;
    };
    const std::size_t count = phase->items.size();
    for (std::size_t i = 0; i < count; ++i) {
      P& item = phase->items.at_index(i).second;
      auto answer = Provider::get_index_and_compare_data(param, item.entity());
      if (!answer) {
        close(static_cast<std::uint32_t>(instances.output_slots.len));
        continue;
      }
      const std::uint32_t output = instances.take_output_slot();
      Meta meta{item.cached_pipeline(), item.draw_function(),
                item.extra_index.kind == ExtraDrawIndex::Kind::DynamicOffset
                    ? std::optional<std::uint32_t>(item.extra_index.dynamic_offset)
                    : std::nullopt,
                std::move(answer->second)};
      enum class Step { Open, Continue, AddDraw } step = Step::Open;
      if (is_open && merges_sorted_batches<P>() && meta.compare && open.meta.compare && open.indexed == item.indexed &&
          meta.pipeline == open.meta.pipeline && meta.draw_function == open.meta.draw_function &&
          meta.dynamic_offset == open.meta.dynamic_offset) {
        if constexpr (requires(CompareData c) { c.mesh = c.mesh; }) {
          // The bind state is everything but the mesh.
          CompareData same_mesh = *open.meta.compare;
          same_mesh.mesh = meta.compare->mesh;
          if (same_mesh == *meta.compare) {
            step = same_mesh.mesh == open.meta.compare->mesh ? Step::Continue : (direct ? Step::Open : Step::AddDraw);
          }
        } else if (*open.meta.compare == *meta.compare) {
          step = Step::Continue;
        }
      }
      if (step == Step::Open) {
        close(output);
        open = OpenBatch{i, output, item.indexed, false, 0, 0, {}};
        is_open = true;
        if (!direct) {
          const std::uint32_t slot = indirect.allocate(item.indexed, 1);
          indirect.write_metadata(item.indexed, slot, output, NO_BATCH_SET);
          open.has_slots = true;
          open.slots_first = slot;
          open.slots_end = slot + 1;
        }
      } else if (step == Step::AddDraw) {
        if (!open.has_slots) fw::fatal("Can't allocate in a multidraw set if we aren't multidrawing");
        const std::uint32_t slot = indirect.allocate(item.indexed, 1);
        indirect.write_metadata(item.indexed, slot, output, NO_BATCH_SET);
        open.slots_end = slot + 1;
      }
      open.meta = std::move(meta);
      items.push_work_item(item.indexed, answer->first, direct ? output : open.slots_end - 1);
    }
    close(static_cast<std::uint32_t>(instances.output_slots.len));
  }
}

// The bin-unpacking and uniform-allocation jobs of one binned phase type:
// per view with a multi-draw phase, one job per cached batch set that the
// batching matched this frame, its bin buffers uploaded and its two 256-byte
// records appended; job entries of views gone from `views` are removed.
template <class P>
void prepare_multidraw_jobs(std::span<const BatchingView> views, ViewBinnedRenderPhases<P>& phases,
                            PreprocessingMetadataBuffers& metadata, const RenderDevice& device,
                            const RenderQueue& queue) {
  const fw::TypeId phase_type = fw::TypeId::of<P>();
  struct Recorded {
    std::uint32_t first_work_item = 0;
    std::uint32_t first_slot = 0;
    std::uint32_t index = 0;
    std::uint32_t first_indirect_parameters = 0;
    std::uint32_t first_output = 0;
  };
  EntityHashMap<Recorded> recorded;
  for (const BatchingView& view : views) {
    auto* phase = phases.get(view.key);
    if (!phase) continue;
    const auto* sets = std::get_if<PhaseBatchSets::IndirectMultiDraw>(&phase->batch_sets.sets);
    if (!sets) continue;
    MultidrawJobLists& lists = metadata.jobs[MultidrawJobKey{view.key, phase_type}];
    lists.indexed.clear();
    lists.non_indexed.clear();
    recorded.clear();
    for (const PhaseIndirectBatchSet& set : *sets) {
      if (set.first_batch.extra_index.kind != ExtraDrawIndex::Kind::IndirectParametersRange) continue;
      if (set.first_batch.representative.main == fw::Entity::PLACEHOLDER) continue;
      recorded[set.first_batch.representative.main] =
          Recorded{set.first_work_item_index, set.first_batch.extra_index.start, set.index,
                   set.first_indirect_parameters_index, set.first_output_index};
    }
    for (auto& [key, bins] : phase->multidraw_bins) {
      if (bins.key_to_slot.empty()) continue;
      const FirstMultidrawBin first = first_multidraw_bin(bins);
      if (!first.entity) continue;
      auto found = recorded.find(*first.entity);
      if (found == recorded.end()) continue;
      RenderBinGpuBuffers& gpu = bins.gpu;
      gpu.render_bin_entries.write_buffer(device, queue);
      gpu.bin_metadata.write_buffer(device, queue);
      gpu.bin_index_to_bin_metadata_index.write_buffer(device, queue);
      if (gpu.fan_buffer_length != 0) gpu.fan_buffer.reserve(gpu.fan_buffer_length, device);
      if (!gpu.render_bin_entries.buffer() || !gpu.bin_metadata.buffer() ||
          !gpu.bin_index_to_bin_metadata_index.buffer() || !gpu.fan_buffer.buffer())
        continue;
      const Recorded& r = found->second;
      const auto instances = static_cast<std::uint32_t>(gpu.render_bin_entries.size());
      const auto bin_count = static_cast<std::uint32_t>(bins.key_to_slot.size());
      PreprocessingMetadataRecord unpacking;
      unpacking.words[0] = r.first_work_item;
      unpacking.words[1] = r.first_slot;
      unpacking.words[2] = instances;
      const std::size_t unpacking_index = metadata.bin_unpacking_metadata.size();
      metadata.bin_unpacking_metadata.push(unpacking);
      PreprocessingMetadataRecord allocation;
      allocation.words[0] = r.index;
      allocation.words[1] = bin_count;
      allocation.words[2] = r.first_indirect_parameters;
      allocation.words[3] = r.first_output;
      const std::size_t allocation_index = metadata.uniform_allocation_metadata.size();
      metadata.uniform_allocation_metadata.push(allocation);
      if (static_cast<std::uint32_t>(unpacking_index) == 0xFFFFFFFFu ||
          static_cast<std::uint32_t>(allocation_index) == 0xFFFFFFFFu)
        continue;
      MultidrawComputeJob job{*gpu.render_bin_entries.buffer(),
                              *gpu.bin_metadata.buffer(),
                              *gpu.bin_index_to_bin_metadata_index.buffer(),
                              *gpu.fan_buffer.buffer(),
                              static_cast<std::uint32_t>(unpacking_index),
                              static_cast<std::uint32_t>(allocation_index),
                              instances,
                              bin_count};
      (batch_set_key_indexed(key) ? lists.indexed : lists.non_indexed).push_back(std::move(job));
    }
  }
  std::erase_if(metadata.jobs, [&](const auto& entry) {
    if (entry.first.phase != phase_type) return false;
    for (const BatchingView& view : views)
      if (view.key == entry.first.view) return false;
    return true;
  });
}

// The hand-over of phase type `phase`: this frame's buffers into the tables,
// last frame's (emptied, allocations kept) back into the phase's resources.
// `fresh_indirect` is what a phase without an entry keeps.
void hand_over_phase_buffers(fw::TypeId phase, PhaseInstanceBuffers& instances,
                             PhaseIndirectParametersBuffers& indirect, MeshInstanceBuffers& tables,
                             IndirectParametersBufferMap& indirect_table, bool copyable);

// Every view's entries that no ExtractedView names any more leave every
// phase's set in the table.
void prune_view_work_item_buffers(MeshInstanceBuffers& tables, std::span<const RetainedViewEntity> live_views);

// Every phase's set in the table emptied; nothing without the resource.
void clear_batched_gpu_instance_buffers(MeshInstanceBuffers* tables);

// Spawns into `scope` one task per phase (output slots reserved, both late
// dispatch lists written) and one per view of each phase (its work items
// written; late work items reserved where there are any).
void spawn_phase_buffer_uploads(fw::Scope<int>& scope, MeshInstanceBuffers& tables, const RenderDevice& device,
                                const RenderQueue& queue);

// What the batching filed this frame, for the game's line.
struct GpuBatchingCounts {
  std::size_t work_items = 0;
  std::size_t batch_sets = 0;
  std::size_t jobs = 0;
};
GpuBatchingCounts count_gpu_batching(const MeshInstanceBuffers& tables, const IndirectParametersBufferMap& indirect,
                                     const PreprocessingMetadataBuffers& metadata);

// ---- the systems the phase plugins register ----

template <class P, class Provider>
void batch_binned_phase(fw::ResMut<PhaseInstanceBuffersOf<P>> instances,
                        fw::ResMut<PhaseIndirectParametersBuffersOf<P>> indirect,
                        fw::ResMut<ViewBinnedRenderPhases<P>> phases, BatchingViewQuery views,
                        fw::Local<std::vector<BatchingView>> scratch, typename Provider::Param param) {
  collect_batching_views(views, *scratch);
  batch_binned_views<P, Provider>(*scratch, phases.write(), instances.write().value, indirect.write().value, param);
}

template <class P, class Provider>
void batch_sorted_phase(fw::ResMut<PhaseInstanceBuffersOf<P>> instances,
                        fw::ResMut<PhaseIndirectParametersBuffersOf<P>> indirect,
                        fw::ResMut<ViewSortedRenderPhases<P>> phases, BatchingViewQuery views,
                        fw::Local<std::vector<BatchingView>> scratch, typename Provider::Param param) {
  collect_batching_views(views, *scratch);
  batch_sorted_views<P, Provider>(*scratch, phases.write(), instances.write().value, indirect.write().value, param);
}

template <class P>
void write_binned_phase_buffers(fw::ResMut<ViewBinnedRenderPhases<P>> phases,
                                fw::ResMut<PreprocessingMetadataBuffers> metadata, fw::Res<RenderDevice> device,
                                fw::Res<RenderQueue> queue, BatchingViewQuery views,
                                fw::Local<std::vector<BatchingView>> scratch) {
  collect_batching_views(views, *scratch);
  prepare_multidraw_jobs<P>(*scratch, phases.write(), metadata.write(), *device, *queue);
}

template <class P>
void collect_phase_buffers(fw::ResMut<PhaseInstanceBuffersOf<P>> instances,
                           fw::ResMut<PhaseIndirectParametersBuffersOf<P>> indirect,
                           fw::ResMut<MeshInstanceBuffers> tables, fw::ResMut<IndirectParametersBufferMap> indirect_table,
                           fw::Res<IndirectBuffersCopyable> copyable) {
  hand_over_phase_buffers(fw::TypeId::of<P>(), instances.write().value, indirect.write().value, tables.write(),
                          indirect_table.write(), copyable->copyable);
}

// Set PrepareResources, added by the mesh renderer on the GPU path.
void prune_view_work_item_buffers_system(fw::ResMut<MeshInstanceBuffers> tables, fw::Query<const ExtractedView&> views,
                                         fw::Local<std::vector<RetainedViewEntity>> scratch);

}  // namespace gpu_preprocessing

}  // namespace kelvo::render
