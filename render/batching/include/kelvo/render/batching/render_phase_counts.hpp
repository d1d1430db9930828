#pragma once
// What the phases held and batched last frame, for the game's run summary:
// phase maps registered, views with a phase and draw batches built.
//
// The first phase plugin built inserts one RenderPhaseCounts into the render
// world with its publishing system; every phase plugin adds one to
// `phase_maps` and a counting system that runs after batching. Counters are
// shared atomics so the main world can hold the same resource and read it.
// Cost: one walk over each phase's batch lists per frame.

#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>

#include "fw/app/sub_app.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"

namespace kelvo::render {

struct RenderPhaseCounts {
  struct Counts {
    std::atomic<std::uint64_t> phase_maps{0};
    // Published once per frame from the pending counts.
    std::atomic<std::uint64_t> views{0}, batches{0};
    std::atomic<std::uint64_t> pending_views{0}, pending_batches{0};
    // Whether last frame batched on the CPU (its instance buffer existed).
    std::atomic<bool> cpu_batching{false};
    // Whether it batched on the GPU-driven path (MeshInstanceBuffers
    // existed), and what that path handed over: work items (CPU-written and
    // reserved for the GPU), batch sets and multi-draw jobs.
    std::atomic<bool> gpu_batching{false};
    std::atomic<std::uint64_t> gpu_work_items{0}, gpu_batch_sets{0}, gpu_jobs{0};
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

// The draw batches of one binned phase: its batch sets' batches and one per
// unbatched entity (each draws on its own).
template <class BatchSetKey>
std::uint64_t binned_phase_batches(const BinnedRenderPhase<BatchSetKey>& phase) {
  std::uint64_t n = 0;
  std::visit(
      [&](const auto& sets) {
        using T = std::decay_t<decltype(sets)>;
        if constexpr (std::is_same_v<T, PhaseBatchSets::DynamicUniform>) {
          for (const PhaseBatchList& list : sets) n += list.size();
        } else if constexpr (std::is_same_v<T, PhaseBatchSets::Direct>) {
          n += sets.size();
        } else {
          for (const PhaseIndirectBatchSet& set : sets) n += set.batch_count;
        }
      },
      phase.batch_sets.sets);
  for (const auto& [keys, bin] : phase.unbatched_bins) n += bin.entities.size();
  return n;
}

// The draw batches of one sorted phase, walked as drawing walks it: an item
// with a range draws it and the items its range covers are skipped.
template <class P>
std::uint64_t sorted_phase_batches(const SortedRenderPhase<P>& phase) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  while (i < phase.items.size()) {
    const P& item = phase.items.at_index(i).second;
    if (item.batch_end <= item.batch_start) {
      ++i;
      continue;
    }
    ++n;
    i += item.batch_end - item.batch_start;
  }
  return n;
}

// "Render" schedule, after the batching sets: adds P's views and batches to
// this frame's pending counts.
template <class P>
void count_binned_phase(fw::Res<RenderPhaseCounts> counts, fw::Res<ViewBinnedRenderPhases<P>> phases) {
  RenderPhaseCounts::Counts& c = *counts->counts;
  std::uint64_t batches = 0;
  for (const auto& [view, phase] : phases->phases) {
    (void)view;
    batches += binned_phase_batches(phase);
  }
  c.pending_batches += batches;
  std::uint64_t seen = c.pending_views.load();
  while (phases->phases.size() > seen && !c.pending_views.compare_exchange_weak(seen, phases->phases.size())) {
  }
}

template <class P>
void count_sorted_phase(fw::Res<RenderPhaseCounts> counts, fw::Res<ViewSortedRenderPhases<P>> phases) {
  RenderPhaseCounts::Counts& c = *counts->counts;
  std::uint64_t batches = 0;
  for (const auto& [view, phase] : phases->phases) {
    (void)view;
    batches += sorted_phase_batches(phase);
  }
  c.pending_batches += batches;
  std::uint64_t seen = c.pending_views.load();
  while (phases->phases.size() > seen && !c.pending_views.compare_exchange_weak(seen, phases->phases.size())) {
  }
}

// "Render" schedule, set Cleanup: the frame's pending counts become the
// published ones.
void publish_render_phase_counts(fw::Res<RenderPhaseCounts> counts, fw::Option<fw::Res<CpuInstanceBuffer>> cpu,
                                 fw::Option<fw::Res<MeshInstanceBuffers>> gpu,
                                 fw::Option<fw::Res<IndirectParametersBufferMap>> indirect,
                                 fw::Option<fw::Res<PreprocessingMetadataBuffers>> metadata);

// One more phase map in the render world's counts; inserts the counts and
// their publishing system on the first call.
void count_phase_map(fw::SubApp& render_app);

}  // namespace kelvo::render
