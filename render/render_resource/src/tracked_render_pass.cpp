/*
 * Forwards render pass commands to a wrapped gpu_api pass and drops the state-setting calls that
 * would only repeat what is already bound. The last pipeline, bind groups, vertex buffers and
 * index buffer are remembered by id. Their setters compare with that record, forward the call if
 * it differs, then update the record. Draws, viewports and timestamps go straight through. The
 * record sees only what passes through these setters, so state set on the wrapped pass by another
 * route would make it stale.
 */
#include "kelvo/render/render_resource/tracked_render_pass.hpp"

#include <algorithm>
#include <utility>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

TrackedRenderPass::TrackedRenderPass(const RenderDevice& device, gpu_api::RenderPass pass) : pass_(std::move(pass)) {
  const gpu_core::Limits limits = device.device.limits();
  // Both tables get one slot for each index the device limits allow, so lookups below need only a
  // bounds check and no growth while recording.
  bind_groups_.resize(limits.max_bind_groups);
  vertex_buffers_.resize(limits.max_vertex_buffers);
}

void TrackedRenderPass::set_render_pipeline(const RenderPipeline& pipeline) {
  // Compared by id and not by address: another handle object with the same id is still a repeat.
  if (pipeline_ == pipeline.id) return;
  pass_.set_pipeline(pipeline.object);
  pipeline_ = pipeline.id;
}

void TrackedRenderPass::set_bind_group(std::uint32_t index, const BindGroup& group,
                                       std::span<const std::uint32_t> offsets) {
  // An index past the device limit has no slot to compare with. It is forwarded untracked every
  // time, which keeps the table access in range and leaves the answer to the pass.
  if (index >= bind_groups_.size()) {
    pass_.set_bind_group(index, &group.object, offsets);
    return;
  }
  BindGroupSlot& slot = bind_groups_[index];
  // The offsets belong to the key. The same group with offset 256 after offset 0 points the shader
  // at another record, so that call must go through.
  if (slot.id == group.id && std::ranges::equal(slot.offsets, offsets)) return;
  pass_.set_bind_group(index, &group.object, offsets);
  slot.id = group.id;
  // Copied because the span only borrows the caller's memory, which may be gone by the next call.
  slot.offsets.assign(offsets.begin(), offsets.end());
}

void TrackedRenderPass::set_vertex_buffer(std::uint32_t slot_index, const RenderBufferSlice& slice) {
  std::optional<gpu_api::BufferSlice> forwarded;
  // A slice without a buffer becomes an empty optional, which tells the pass to unbind the slot.
  if (slice.buffer) forwarded.emplace(slice.buffer->object, slice.offset, slice.size);
  if (slot_index >= vertex_buffers_.size()) {
    pass_.set_vertex_buffer(slot_index, forwarded);
    return;
  }
  VertexSlot& slot = vertex_buffers_[slot_index];
  const std::optional<BufferId> id = slice.buffer ? std::optional(slice.buffer->id) : std::nullopt;
  // Offset and size count as zero when there is no buffer, so leftover values in an empty slice
  // don't reach the record.
  const std::uint64_t offset = slice.buffer ? slice.offset : 0;
  const std::uint64_t size = slice.buffer ? slice.size : 0;
  // An unbound slot never matches a real buffer: ids are never 0 and an
  // absent id compares unequal to every present one.
  if (id && slot.id == id && slot.offset == offset && slot.size == size) return;
  // An unbind always arrives here, even when repeated, because the test above needs a present id.
  pass_.set_vertex_buffer(slot_index, forwarded);
  slot = VertexSlot{id, offset, size};
}

void TrackedRenderPass::set_index_buffer(const RenderBufferSlice& slice, gpu_core::IndexFormat format) {
  // Unlike a vertex slot, the index buffer has no unbound form here, and the next line
  // dereferences the pointer.
  if (!slice.buffer) fw::fatal("an index buffer slice must name a buffer");
  const IndexState next{slice.buffer->id, slice.offset, slice.size, format};
  // The format is compared too, since the same bytes read as another index width give other
  // indices. Before the first call the optional is empty and nothing matches.
  if (index_buffer_ && index_buffer_->id == next.id && index_buffer_->offset == next.offset &&
      index_buffer_->size == next.size && index_buffer_->format == next.format) {
    return;
  }
  pass_.set_index_buffer(gpu_api::BufferSlice(slice.buffer->object, slice.offset, slice.size), format);
  index_buffer_ = next;
}

void TrackedRenderPass::draw(std::uint32_t vertex_start, std::uint32_t vertex_end, std::uint32_t instance_start,
                             std::uint32_t instance_end) {
  // Draws change no recorded state, so they are forwarded without a comparison.
  pass_.draw(vertex_start, vertex_end, instance_start, instance_end);
}

void TrackedRenderPass::draw_indexed(std::uint32_t index_start, std::uint32_t index_end, std::int32_t base_vertex,
                                     std::uint32_t instance_start, std::uint32_t instance_end) {
  pass_.draw_indexed(index_start, index_end, base_vertex, instance_start, instance_end);
}

void TrackedRenderPass::multi_draw_indirect(const Buffer& indirect, std::uint64_t offset, std::uint32_t count) {
  pass_.multi_draw_indirect(indirect.object, offset, count);
}

void TrackedRenderPass::multi_draw_indexed_indirect(const Buffer& indirect, std::uint64_t offset,
                                                    std::uint32_t count) {
  pass_.multi_draw_indexed_indirect(indirect.object, offset, count);
}

void TrackedRenderPass::multi_draw_indirect_count(const Buffer& indirect, std::uint64_t offset,
                                                  const Buffer& count_buffer, std::uint64_t count_offset,
                                                  std::uint32_t max_count) {
  // The GPU reads the number of draws from count_buffer at count_offset; max_count is the upper
  // bound on it.
  pass_.multi_draw_indirect_count(indirect.object, offset, count_buffer.object, count_offset, max_count);
}

void TrackedRenderPass::multi_draw_indexed_indirect_count(const Buffer& indirect, std::uint64_t offset,
                                                          const Buffer& count_buffer, std::uint64_t count_offset,
                                                          std::uint32_t max_count) {
  pass_.multi_draw_indexed_indirect_count(indirect.object, offset, count_buffer.object, count_offset, max_count);
}

void TrackedRenderPass::set_camera_viewport(const Viewport& v) {
  // The viewport is not remembered, so repeated calls are all forwarded. Position and size are
  // converted to float, while the depth range is passed on as it is.
  pass_.set_viewport(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.width),
                     static_cast<float>(v.height), v.min_depth, v.max_depth);
}

void TrackedRenderPass::write_timestamp(const gpu_api::QuerySet& query_set, std::uint32_t index) {
  // Never dropped as a repeat: each call asks for a new time to be written.
  pass_.write_timestamp(query_set, index);
}

}  // namespace kelvo::render
