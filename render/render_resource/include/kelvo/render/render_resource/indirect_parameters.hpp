#pragma once
// The per-phase indirect-parameter buffers of GPU-driven drawing: per mesh
// class (indexed, non-indexed) the draw arguments only the GPU writes (a
// count on the CPU), the CPU-written metadata with its GPU-written tail, the
// batch sets (the count buffers of the multi-draws) and the per-view batch
// ranges the build jobs are made from. Every GPU buffer is made at exactly
// the needed size when its count outgrows every earlier count; a class
// without draws this frame makes and writes nothing.
//
// Usages: data and batch sets STORAGE | INDIRECT (384), plus COPY_SRC (388)
// when IndirectBuffersCopyable; COPY_DST is added when a buffer is made.
// Metadata exactly STORAGE | COPY_DST (136).
//
// Threads: one owner at a time (the phase's batching job); the upload gives
// each vector to its own task.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <unordered_map>

#include "fw/core/type_path.hpp"

#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/retained_view_entity.hpp"

namespace kelvo::render {

// One draw's metadata, 20 bytes, written by the CPU and read by the
// indirect-parameter building pass.
struct IndirectParametersMetadata {
  std::uint32_t base_output_index = 0;
  std::uint32_t batch_set_index = 0;
  std::uint32_t mesh_index = 0;
  std::uint32_t early_instance_count = 0;
  std::uint32_t late_instance_count = 0;
};
static_assert(sizeof(IndirectParametersMetadata) == 20);

// The CPU-written metadata and the records the GPU writes behind them.
using IndirectParametersMetadataBuffer = GpuTailBufferVec<IndirectParametersMetadata>;

// Indirect draw arguments of one indexed draw, 20 bytes.
struct IndirectParametersIndexed {
  std::uint32_t index_count = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t first_index = 0;
  std::uint32_t base_vertex = 0;
  std::uint32_t first_instance = 0;
};
static_assert(sizeof(IndirectParametersIndexed) == 20);
// Indirect draw arguments of one non-indexed draw, 16 bytes.
struct IndirectParametersNonIndexed {
  std::uint32_t vertex_count = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t base_vertex = 0;
  std::uint32_t first_instance = 0;
};
static_assert(sizeof(IndirectParametersNonIndexed) == 16);
// One multi-draw's batch set, 8 bytes; the count is atomic on the GPU.
struct IndirectBatchSet {
  std::uint32_t indirect_parameters_count = 0;
  std::uint32_t indirect_parameters_base = 0;
};
static_assert(sizeof(IndirectBatchSet) == 8);
// A half-open range of batches one build dispatch covers.
struct IndirectBatchRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  friend bool operator==(const IndirectBatchRange&, const IndirectBatchRange&) = default;
};

// One class of draws (indexed or not). Slot i addresses data record i and
// metadata record i; data.len is the class's slot count.
struct MeshClassIndirectBuffers {
  GpuOnlyBufferVec data;
  IndirectParametersMetadataBuffer metadata;
  RawBufferVec<IndirectBatchSet> batch_sets;
  std::unordered_map<RetainedViewEntity, std::vector<IndirectBatchRange>, RetainedViewEntityHash> ranges;

  MeshClassIndirectBuffers(bool indexed, bool copyable);
  std::uint32_t slot_count() const { return static_cast<std::uint32_t>(data.len); }
  // Counts to 0 and lists empty; GPU buffers and capacities stay.
  void clear();
};

struct PhaseIndirectParametersBuffers {
  MeshClassIndirectBuffers indexed;
  MeshClassIndirectBuffers non_indexed;

  // Empty classes, metadata labelled "indexed indirect parameters metadata
  // buffer" and "non-indexed indirect parameters metadata buffer"; with
  // `copyable` the data and batch-set buffers also carry COPY_SRC.
  explicit PhaseIndirectParametersBuffers(bool copyable = false);

  MeshClassIndirectBuffers& of(bool is_indexed) noexcept { return is_indexed ? indexed : non_indexed; }
  const MeshClassIndirectBuffers& of(bool is_indexed) const noexcept { return is_indexed ? indexed : non_indexed; }

  // Appends `count` zeroed metadata records to the class, grows its data by
  // `count` and returns the first new slot; the caller fills that record.
  std::uint32_t allocate(bool is_indexed, std::uint32_t count);
  // The slot's metadata becomes (base output, batch set, 0, 0, 0). Fatal for
  // a slot outside the CPU-written records (the GPU-written tail included).
  void write_metadata(bool is_indexed, std::uint32_t slot, std::uint32_t base_output_index,
                      std::uint32_t batch_set_index);
  // The index the next batch set of the class gets.
  std::uint32_t next_batch_set_index(bool is_indexed) const;
  // A batch set (count 0) whose draws start at `first_slot`.
  void add_batch_set(bool is_indexed, std::uint32_t first_slot);
  // The view's build job over slots first..end of the class.
  void add_build_job(bool is_indexed, const RetainedViewEntity& view, std::uint32_t first, std::uint32_t end);
  // n slots whose metadata the GPU writes (behind every CPU-written record);
  // returns the first.
  std::uint32_t reserve_gpu_slots(bool is_indexed, std::uint32_t n);
  void clear();
};

// Render-world resource: every binned phase's buffers for the frame being
// prepared, by the phase item's type identity. The batching code puts the
// entries in; the per-frame clear and upload neither add nor remove any.
struct IndirectParametersBufferMap {
  std::unordered_map<fw::TypeId, PhaseIndirectParametersBuffers> phases;
};

// Render-world resource: whether new phase buffer sets carry COPY_SRC on
// their data and batch-set buffers (for inspection).
struct IndirectBuffersCopyable {
  bool copyable = false;
};

}  // namespace kelvo::render
