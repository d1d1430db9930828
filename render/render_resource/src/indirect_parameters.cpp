/*
 * Keeps the CPU side of indirect draw parameters, with one set of buffers for indexed meshes and
 * one for non-indexed. Slots come from allocate, whose metadata is then filled in by
 * write_metadata, or from reserve_gpu_slots, which only counts them. Both grow data and metadata
 * by the same number, so that one slot number serves for both. clear empties everything for the
 * next round but keeps the range lists of active views.
 */
#include "kelvo/render/render_resource/indirect_parameters.hpp"

#include <span>

#include "fw/core/fatal.hpp"
#include "fw/core/text.hpp"

namespace kelvo::render {

// copyable lets data and batch_sets be copied from as well; metadata does not get that usage.
MeshClassIndirectBuffers::MeshClassIndirectBuffers(bool indexed, bool copyable)
    : data(indexed ? sizeof(IndirectParametersIndexed) : sizeof(IndirectParametersNonIndexed),
           gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::INDIRECT |
               (copyable ? gpu_core::buffer_usage::COPY_SRC : 0u)),
      batch_sets(gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::INDIRECT |
                 (copyable ? gpu_core::buffer_usage::COPY_SRC : 0u)) {
  metadata.label = std::string(indexed ? "indexed" : "non-indexed") + " indirect parameters metadata buffer";
  metadata.usage = gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST;
}

void MeshClassIndirectBuffers::clear() {
  data.clear();
  metadata.clear();
  batch_sets.clear();
  // Each view's range list is emptied, not dropped: dropped, every frame
  // made its map entry and regrew its list again (a dozen allocations a
  // frame for a view of a thousand batches). A list already empty here had
  // no job through a whole frame; its view has stopped batching and goes.
  std::erase_if(ranges, [](const auto& entry) { return entry.second.empty(); });
  // Has to follow the erase: with the lists emptied first, every view would look idle and lose its
  // entry.
  for (auto& [view, list] : ranges) list.clear();
}

PhaseIndirectParametersBuffers::PhaseIndirectParametersBuffers(bool copyable)
    : indexed(true, copyable), non_indexed(false, copyable) {}

std::uint32_t PhaseIndirectParametersBuffers::allocate(bool is_indexed, std::uint32_t count) {
  MeshClassIndirectBuffers& c = is_indexed ? indexed : non_indexed;
  // Read before anything grows, so it is the first of count new slots: with 5 slots taken, a
  // request for 3 returns 5.
  const std::uint32_t first = c.slot_count();
  c.metadata.values.resize(c.metadata.values.size() + count);
  c.data.len += count;
  return first;
}

void PhaseIndirectParametersBuffers::write_metadata(bool is_indexed, std::uint32_t slot,
                                                    std::uint32_t base_output_index, std::uint32_t batch_set_index) {
  auto& values = of(is_indexed).metadata.values;
  // Only slots with a CPU-side value can be written. Those from reserve_gpu_slots are counted in
  // the tail and have none: with 5 values and a tail of 3, slot 5 is fatal.
  if (slot >= values.size())
    fw::fatal(fw::format("index out of bounds: the len is {} but the index is {}", values.size(), slot));
  values[slot] = IndirectParametersMetadata{base_output_index, batch_set_index, 0, 0, 0};
}

// Gives the index that the next add_batch_set for the same mesh class will take, so it has to be
// read before that call.
std::uint32_t PhaseIndirectParametersBuffers::next_batch_set_index(bool is_indexed) const {
  return static_cast<std::uint32_t>(of(is_indexed).batch_sets.size());
}

void PhaseIndirectParametersBuffers::add_batch_set(bool is_indexed, std::uint32_t first_slot) {
  of(is_indexed).batch_sets.push(IndirectBatchSet{0, first_slot});
}

void PhaseIndirectParametersBuffers::add_build_job(bool is_indexed, const RetainedViewEntity& view,
                                                   std::uint32_t first, std::uint32_t end) {
  of(is_indexed).ranges[view].push_back(IndirectBatchRange{first, end});
}

std::uint32_t PhaseIndirectParametersBuffers::reserve_gpu_slots(bool is_indexed, std::uint32_t n) {
  MeshClassIndirectBuffers& c = of(is_indexed);
  const std::uint32_t first = c.slot_count();
  c.metadata.tail += n;
  c.data.len += n;
  return first;
}

void PhaseIndirectParametersBuffers::clear() {
  indexed.clear();
  non_indexed.clear();
}

}  // namespace kelvo::render
