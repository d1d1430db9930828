#include "kelvo/render/render_resource/indirect_parameters.hpp"

#include <span>

namespace kelvo::render {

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
  ranges.clear();
}

PhaseIndirectParametersBuffers::PhaseIndirectParametersBuffers(bool copyable)
    : indexed(true, copyable), non_indexed(false, copyable) {}

std::uint32_t PhaseIndirectParametersBuffers::allocate(bool is_indexed, std::uint32_t count) {
  MeshClassIndirectBuffers& c = is_indexed ? indexed : non_indexed;
  const std::uint32_t first = c.slot_count();
  c.metadata.values.resize(c.metadata.values.size() + count);
  c.data.len += count;
  return first;
}

void PhaseIndirectParametersBuffers::clear() {
  indexed.clear();
  non_indexed.clear();
}

}  // namespace kelvo::render
