#include "kelvo/render/render_resource/indirect_parameters.hpp"

#include <span>

namespace kelvo::render {

void IndirectParametersMetadataBuffer::write_buffer(const RenderDevice& device, const RenderQueue& queue) {
  const std::size_t total = values.size() + extra;
  if (total == 0) return;
  if (total > capacity) {
    capacity = total;
    buffer = device.create_buffer(
        gpu_api::BufferDescriptor{label, std::uint64_t(total) * sizeof(IndirectParametersMetadata), usage, false});
  }
  if (buffer && !values.empty()) queue.queue.write_buffer(buffer->object, 0, std::as_bytes(std::span(values)));
}

namespace {
IndirectParametersClass make_class(const char* kind) {
  IndirectParametersClass c;
  c.metadata.label = std::string(kind) + " indirect parameters metadata buffer";
  c.metadata.usage = gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST;
  return c;
}
}  // namespace

PhaseIndirectParametersBuffers::PhaseIndirectParametersBuffers()
    : indexed(make_class("indexed")), non_indexed(make_class("non-indexed")) {}

std::uint32_t PhaseIndirectParametersBuffers::allocate(bool is_indexed, std::uint32_t count) {
  IndirectParametersClass& c = is_indexed ? indexed : non_indexed;
  const std::uint32_t first = c.slot_count;
  c.metadata.values.resize(c.metadata.values.size() + count);
  c.slot_count += count;
  return first;
}

}  // namespace kelvo::render
