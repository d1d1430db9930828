#pragma once
// The CPU batching path, used while GPU mesh preprocessing is off: every
// drawn mesh instance's record is asked of a batch-data provider, appended
// to the one per-frame CpuInstanceBuffer, and each phase's contents become
// draw batches over it.
//
// A batch-data provider is a type with
//   using Param = <the system parameter it reads>;
//   using CompareData = <what two items must share to merge; ==>;
//   static std::optional<MeshUniform> get_binned_batch_data(Param&, fw::Entity main);
//   static std::optional<std::pair<MeshUniform, std::optional<CompareData>>>
//       get_batch_data(Param&, PhaseEntity entities);
// (the mesh pipeline is the renderer's provider). A sorted item type merges
// runs of compatible items when it declares MERGES_BATCHES = true.
//
// Threads: render-world systems; all of them write the instance buffer, so
// the framework runs them one at a time. Instance indices of different phase
// items interleave in no defined order; nothing depends on it.

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "fw/app/sub_app.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/batching/mesh_uniform.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/render_resource/batched_uniform_buffer.hpp"

namespace kelvo::render {

// Render-world resource of the CPU path: one array of mesh records for all
// phases and views, written once in PrepareResourcesFlush and emptied in
// Cleanup, so instance indices and dynamic offsets start at 0 every frame.
struct CpuInstanceBuffer {
  ElementArrayBuffer<MeshUniform> buffer;

  explicit CpuInstanceBuffer(const gpu_core::Limits& limits) : buffer(limits) {}
  explicit CpuInstanceBuffer(const RenderDevice& device) : buffer(device) {}
};

// "Render" schedule, set PrepareResourcesFlush.
void write_cpu_instance_buffer(fw::Res<RenderDevice> device, fw::Res<RenderQueue> queue,
                               fw::ResMut<CpuInstanceBuffer> instances);
// "Render" schedule, set Cleanup.
void clear_cpu_instance_buffer(fw::ResMut<CpuInstanceBuffer> instances);
// Adds the two systems above to the render sub-app, each run while
// CpuInstanceBuffer exists (the mesh render plugin's part of the path).
void add_cpu_instance_buffer_systems(fw::SubApp& render_app);

template <class P>
constexpr bool merges_sorted_batches() {
  if constexpr (requires { P::MERGES_BATCHES; }) {
    return P::MERGES_BATCHES;
  } else {
    return false;
  }
}

namespace no_gpu_preprocessing {

inline constexpr const char* LOG_TARGET = "volmar_render::batching::no_gpu_preprocessing";

// Batches one view's binned phase: one batch list per batched bin (kept even
// when empty, so entry i belongs to the i-th bin) and the instance indices
// of every unbatched bin. Multi-draw and non-mesh bins are not touched.
template <class BatchSetKey, class Provider>
void batch_binned_view(BinnedRenderPhase<BatchSetKey>& phase, CpuInstanceBuffer& instances,
                       typename Provider::Param& param) {
  auto* lists = std::get_if<PhaseBatchSets::DynamicUniform>(&phase.batch_sets.sets);
  for (const auto& [keys, bin] : phase.batched_bins) {
    PhaseBatchList list;
    for (const auto& [main, input_index] : bin.entities()) {
      (void)input_index;
      const std::optional<MeshUniform> record = Provider::get_binned_batch_data(param, main);
      if (!record) continue;
      const ElementArrayIndex at = instances.buffer.push(*record);
      if (!list.empty()) {
        PhaseBatch& last = list.back();
        const bool last_has_offset = last.extra_index.kind == ExtraDrawIndex::Kind::DynamicOffset;
        const bool same_offset = last_has_offset == at.dynamic_offset.has_value() &&
                                 (!last_has_offset || last.extra_index.dynamic_offset == *at.dynamic_offset);
        if (last.end == at.index && same_offset) {
          last.end = at.index + 1;
          continue;
        }
      }
      list.push_back(PhaseBatch{PhaseEntity{fw::Entity::PLACEHOLDER, main}, at.index, at.index + 1,
                                ExtraDrawIndex::maybe_offset(at.dynamic_offset)});
    }
    if (lists) {
      lists->push_back(std::move(list));
    } else {
      FW_ERROR(LOG_TARGET, "Dynamic uniform batch sets should be used when GPU preprocessing is off");
    }
  }
  for (auto& [keys, bin] : phase.unbatched_bins) {
    for (const auto& [main, render_entity] : bin.entities) {
      (void)render_entity;
      const std::optional<MeshUniform> record = Provider::get_binned_batch_data(param, main);
      if (!record) continue;
      const ElementArrayIndex at = instances.buffer.push(*record);
      bin.buffer_indices.add(UnbatchableEntityIndices{at.index, ExtraDrawIndex::maybe_offset(at.dynamic_offset)});
    }
  }
}

// Batches one view's sorted phase: every item gets its own instance; items
// of a merging type extend the first item of a run that shares pipeline,
// draw function, dynamic offset and present compare data.
template <class P, class Provider>
void batch_sorted_view(SortedRenderPhase<P>& phase, CpuInstanceBuffer& instances, typename Provider::Param& param) {
  using Key = std::tuple<std::uint64_t, DrawFunctionIndex, std::optional<std::uint32_t>, typename Provider::CompareData>;
  // SIZE_MAX: no open batch (a sentinel rather than an optional, which GCC 12
  // reads as maybe uninitialised here).
  constexpr std::size_t NO_BATCH = static_cast<std::size_t>(-1);
  std::size_t current = NO_BATCH;
  std::optional<Key> current_key;
  for (std::size_t i = 0; i < phase.items.size(); ++i) {
    P& item = phase.items.at_index(i).second;
    auto data = Provider::get_batch_data(param, item.entity());
    if (!data) {
      current = NO_BATCH;
      current_key.reset();
      continue;
    }
    const ElementArrayIndex at = instances.buffer.push(data->first);
    item.batch_start = at.index;
    item.batch_end = at.index + 1;
    item.extra_index = ExtraDrawIndex::maybe_offset(at.dynamic_offset);
    if constexpr (!merges_sorted_batches<P>()) {
      continue;
    } else {
      if (!data->second) {
        current = i;
        current_key.reset();
        continue;
      }
      Key key{item.cached_pipeline(), item.draw_function(), at.dynamic_offset, *data->second};
      if (current != NO_BATCH && current_key && *current_key == key) {
        phase.items.at_index(current).second.batch_end = at.index + 1;
      } else {
        current = i;
        current_key = std::move(key);
      }
    }
  }
}

// "Render" schedule, PrepareResourcesBatchPhases, while CpuInstanceBuffer
// exists: every view's binned phase of P, in the view map's order.
template <class P, class Provider>
void batch_binned_phase(fw::ResMut<CpuInstanceBuffer> instances, fw::ResMut<ViewBinnedRenderPhases<P>> phases,
                        typename Provider::Param param) {
  CpuInstanceBuffer& buffer = instances.write();
  for (auto& [view, phase] : phases.write().phases) {
    (void)view;
    batch_binned_view<typename P::BatchSetKey, Provider>(phase, buffer, param);
  }
}

// The same for every view's sorted phase of P.
template <class P, class Provider>
void batch_sorted_phase(fw::ResMut<CpuInstanceBuffer> instances, fw::ResMut<ViewSortedRenderPhases<P>> phases,
                        typename Provider::Param param) {
  CpuInstanceBuffer& buffer = instances.write();
  for (auto& [view, phase] : phases.write().phases) {
    (void)view;
    batch_sorted_view<P, Provider>(phase, buffer, param);
  }
}

}  // namespace no_gpu_preprocessing

}  // namespace kelvo::render
