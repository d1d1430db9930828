/*
 * Translates render pass descriptors into the core's form and records pass commands. The setters,
 * draws and queries pack their arguments into a PassCommand, made of an operation, up to two
 * resource ids and lists of integers or floats, and hand it to record with the name used in error
 * reports. Destroying a RenderPass ends it in the core, so an error in the pass may surface only
 * there. A moved-from pass takes no part in that.
 */
#include "kelvo/gpu_api/render_pass.hpp"

namespace kelvo::gpu_api {

using Op = gpu_core::PassCommand::Op;

// Depth and stencil are decided separately. An aspect without operations is marked read-only and
// its load, clear and store fields keep their defaults, so an attachment with only depth_ops has
// writable depth and read-only stencil.
gpu_core::DepthStencilAttachment to_core_depth_stencil(const RenderPassDepthStencilAttachment& a) {
  gpu_core::DepthStencilAttachment out;
  out.view = a.view->id();
  if (a.depth_ops) {
    out.depth_load = a.depth_ops->load;
    out.depth_clear_value = a.depth_ops->clear_value;
    out.depth_store = a.depth_ops->store;
    out.depth_read_only = false;
  } else {
    out.depth_read_only = true;
  }
  if (a.stencil_ops) {
    out.stencil_load = a.stencil_ops->load;
    out.stencil_clear_value = a.stencil_ops->clear_value;
    out.stencil_store = a.stencil_ops->store;
    out.stencil_read_only = false;
  } else {
    out.stencil_read_only = true;
  }
  return out;
}

gpu_core::RenderPassDescriptor to_core_render_pass(const RenderPassDescriptor& desc) {
  gpu_core::RenderPassDescriptor out;
  out.label = desc.label;
  out.color_attachments.reserve(desc.color_attachments.size());
  for (const auto& slot : desc.color_attachments) {
    // Empty slots are kept as empty entries because a colour attachment is identified by its
    // position. For slots A, none, B the result has three entries and B stays at index 2; skipping
    // the gap would shift it to 1.
    if (!slot) {
      out.color_attachments.emplace_back(std::nullopt);
      continue;
    }
    gpu_core::ColorAttachment c;
    c.view = slot->view->id();
    c.depth_slice = slot->depth_slice;
    if (slot->resolve_target) c.resolve_target = slot->resolve_target->id();
    c.load = slot->load;
    c.clear_value = slot->clear_value;
    c.store = slot->store;
    out.color_attachments.emplace_back(c);
  }
  if (desc.depth_stencil_attachment) out.depth_stencil_attachment = to_core_depth_stencil(*desc.depth_stencil_attachment);
  if (desc.timestamp_writes) {
    out.timestamp_writes = gpu_core::TimestampWrites{desc.timestamp_writes->query_set->id(),
                                                     desc.timestamp_writes->beginning_of_pass_write_index,
                                                     desc.timestamp_writes->end_of_pass_write_index};
  }
  if (desc.occlusion_query_set) out.occlusion_query_set = desc.occlusion_query_set->id();
  out.multiview_mask = desc.multiview_mask;
  return out;
}

RenderPass::RenderPass(gpu_core::RenderPassState state, Context context, SharedErrorSink sink,
                       std::shared_ptr<CommandBufferActions> actions)
    : state_(std::move(state)),
      context_(std::move(context)),
      error_sink_(std::move(sink)),
      identifier_(next_pass_identifier()),
      actions_(std::move(actions)) {}

// The pass keeps its identifier across the move. Setting the source's moved_ flag makes its
// destructor return early, so the pass is ended once, by the new owner. Moving from an already
// moved pass gives another inactive one.
RenderPass::RenderPass(RenderPass&& o) noexcept
    : state_(std::move(o.state_)),
      context_(std::move(o.context_)),
      error_sink_(std::move(o.error_sink_)),
      identifier_(o.identifier_),
      actions_(std::move(o.actions_)),
      moved_(std::exchange(o.moved_, true)) {}

// Ends the pass and reports a failure as a validation error under the pass's label. It is
// noexcept(false) because the sink may raise a fatal error, which callers should be able to catch.
RenderPass::~RenderPass() noexcept(false) {
  if (moved_) return;
  auto error = context_->core->render_pass_end(state_);
  if (!error) return;
  auto deliver = [&] {
    handle_error(*error_sink_, ErrorClass::Validation, *error, state_.descriptor.label, "RenderPass::end",
                 CallSite::current());
  };
  if (!fw::is_unwinding()) {
    deliver();
    return;
  }
  // Reached only while another exception is unwinding the stack. Letting a second one escape would
  // terminate the program and lose its text, so the fatal message goes to fatal_abort.
  try {
    deliver();
  } catch (const fw::Fatal& stop) {
    fw::fatal_abort(stop.what());
  }
}

void RenderPass::report_refused(gpu_core::CoreError error, const char* operation, CallSite site) {
  handle_error(*error_sink_, ErrorClass::Validation, std::move(error), state_.descriptor.label, operation, site);
}

void RenderPass::set_pipeline(const RenderPipeline& pipeline, CallSite site) {
  record({Op::SetPipeline, pipeline.id().raw}, "RenderPass::set_pipeline", site);
}

// A null group is recorded as id 0. The dynamic offsets are copied into the command, so the
// caller's span need not outlive this call.
void RenderPass::set_bind_group(std::uint32_t index, const BindGroup* group, std::span<const std::uint32_t> offsets,
                                CallSite site) {
  gpu_core::PassCommand c{Op::SetBindGroup, group ? group->id().raw : 0, 0, {index}};
  c.offsets.assign(offsets.begin(), offsets.end());
  record(std::move(c), "RenderPass::set_bind_group", site);
}

// A missing slice still records a command for the slot, with buffer id 0 and zero offset and size.
// With a slice at offset 256 for slot 2, the integers are 2, 256 and the slice's size, in that
// order.
void RenderPass::set_vertex_buffer(std::uint32_t slot, std::optional<BufferSlice> slice, CallSite site) {
  if (!slice) {
    record({Op::SetVertexBuffer, 0, 0, {slot, 0, 0}}, "RenderPass::set_vertex_buffer", site);
    return;
  }
  const std::uint64_t size = slice->non_empty_size();
  record({Op::SetVertexBuffer, slice->buffer().id().raw, 0, {slot, slice->offset(), size}},
         "RenderPass::set_vertex_buffer", site);
}

void RenderPass::set_index_buffer(const BufferSlice& slice, IndexFormat format, CallSite site) {
  const std::uint64_t size = slice.non_empty_size();
  // The format takes the first integer, where set_vertex_buffer puts its slot; offset and size
  // follow in the same places. Whatever reads the command must therefore look at the operation
  // first.
  record({Op::SetIndexBuffer, slice.buffer().id().raw, 0, {static_cast<std::uint64_t>(format), slice.offset(), size}},
         "RenderPass::set_index_buffer", site);
}

void RenderPass::set_viewport(float x, float y, float w, float h, float min_depth, float max_depth, CallSite site) {
  gpu_core::PassCommand c{Op::SetViewport};
  c.floats = {x, y, w, h, min_depth, max_depth};
  record(std::move(c), "RenderPass::set_viewport", site);
}

void RenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, CallSite site) {
  record({Op::SetScissorRect, 0, 0, {x, y, w, h}}, "RenderPass::set_scissor_rect", site);
}

void RenderPass::set_blend_constant(Color color, CallSite site) {
  gpu_core::PassCommand c{Op::SetBlendConstant};
  // The same six floats serve the viewport, so the last two are padding here. The casts are
  // explicit because a braced list rejects implicit narrowing.
  c.floats = {static_cast<float>(color.r), static_cast<float>(color.g), static_cast<float>(color.b),
              static_cast<float>(color.a), 0.0f, 0.0f};
  record(std::move(c), "RenderPass::set_blend_constant", site);
}

void RenderPass::set_stencil_reference(std::uint32_t reference, CallSite site) {
  record({Op::SetStencilReference, 0, 0, {reference}}, "RenderPass::set_stencil_reference", site);
}

void RenderPass::draw_indexed_indirect(const Buffer& buffer, std::uint64_t offset, CallSite site) {
  record({Op::DrawIndexedIndirect, buffer.id().raw, 0, {offset}}, "RenderPass::draw_indexed_indirect", site);
}

// The integers are the byte offset of the first argument record and then the number of draws. The
// indexed variant uses the same layout and differs only in its operation.
void RenderPass::multi_draw_indirect(const Buffer& buffer, std::uint64_t offset, std::uint32_t count, CallSite site) {
  record({Op::MultiDrawIndirect, buffer.id().raw, 0, {offset, count}}, "RenderPass::multi_draw_indirect", site);
}

void RenderPass::multi_draw_indexed_indirect(const Buffer& buffer, std::uint64_t offset, std::uint32_t count,
                                             CallSite site) {
  record({Op::MultiDrawIndexedIndirect, buffer.id().raw, 0, {offset, count}},
         "RenderPass::multi_draw_indexed_indirect", site);
}

// The only draws here that use both id places: the first names the buffer with the draw arguments,
// the second the buffer holding the draw count. The integers keep the order offset, count offset,
// maximum count. Both buffers have the same type, and so do both offsets, so the compiler won't
// notice a swap.
void RenderPass::multi_draw_indirect_count(const Buffer& arguments, std::uint64_t offset, const Buffer& count_buffer,
                                           std::uint64_t count_offset, std::uint32_t max_count, CallSite site) {
  record({Op::MultiDrawIndirectCount, arguments.id().raw, count_buffer.id().raw, {offset, count_offset, max_count}},
         "RenderPass::multi_draw_indirect_count", site);
}

void RenderPass::multi_draw_indexed_indirect_count(const Buffer& arguments, std::uint64_t offset,
                                                   const Buffer& count_buffer, std::uint64_t count_offset,
                                                   std::uint32_t max_count, CallSite site) {
  record({Op::MultiDrawIndexedIndirectCount, arguments.id().raw, count_buffer.id().raw,
          {offset, count_offset, max_count}},
         "RenderPass::multi_draw_indexed_indirect_count", site);
}

void RenderPass::write_timestamp(const QuerySet& set, std::uint32_t index, CallSite site) {
  record({Op::WriteTimestamp, set.id().raw, 0, {index}}, "RenderPass::write_timestamp", site);
}

void RenderPass::begin_pipeline_statistics_query(const QuerySet& set, std::uint32_t index, CallSite site) {
  record({Op::BeginPipelineStatistics, set.id().raw, 0, {index}}, "RenderPass::begin_pipeline_statistics_query", site);
}

// Carries no operands: the query set and index were given by begin_pipeline_statistics_query and
// are not repeated.
void RenderPass::end_pipeline_statistics_query(CallSite site) {
  record({Op::EndPipelineStatistics}, "RenderPass::end_pipeline_statistics_query", site);
}

}  // namespace kelvo::gpu_api
