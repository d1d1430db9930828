#pragma once
// The per-phase indirect-parameter buffers, as far as the CPU side of slot
// allocation and the metadata upload go; the GPU-driven batching fills in
// the rest (batch sets, indirect-draw records, per-view ranges).
//
// Threads: one owner at a time (the phase's batching job).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/render/render_resource/render_device.hpp"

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

// CPU-written records followed by `extra` records only the GPU writes. The
// buffer gets exactly the stored usage (nothing added).
struct IndirectParametersMetadataBuffer {
  std::vector<IndirectParametersMetadata> values;
  std::uint32_t extra = 0;
  std::string label;
  std::uint32_t usage = 0;
  std::optional<Buffer> buffer;
  std::size_t capacity = 0;  // in records

  // Grows the buffer to values + extra records (exact size) and writes the
  // values at offset 0; nothing when both are 0.
  void write_buffer(const RenderDevice& device, const RenderQueue& queue);
};

// One class of draws (indexed or not): its metadata and how many indirect
// slots it has; a slot index addresses both the metadata record and the
// indirect-draw record of the same draw.
struct IndirectParametersClass {
  IndirectParametersMetadataBuffer metadata;
  std::uint32_t slot_count = 0;
};

struct PhaseIndirectParametersBuffers {
  IndirectParametersClass indexed;
  IndirectParametersClass non_indexed;

  // Empty classes labelled "indexed indirect parameters metadata buffer" and
  // "non-indexed indirect parameters metadata buffer", usage STORAGE | COPY_DST.
  PhaseIndirectParametersBuffers();

  // Appends `count` zeroed metadata records to the class and returns the
  // first new slot; the caller fills that record.
  std::uint32_t allocate(bool is_indexed, std::uint32_t count);
};

}  // namespace kelvo::render
