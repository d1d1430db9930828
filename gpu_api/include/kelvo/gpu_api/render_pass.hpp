#pragma once
// Render passes. The front end checks two things itself (index and vertex
// buffer slices must not be empty) and forwards everything else; a refused
// command is reported under its own label with the pass label attached.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvo/gpu_api/command_encoder.hpp"

namespace kelvo::gpu_api {

using gpu_core::Color;
using gpu_core::IndexFormat;
using gpu_core::LoadOpKind;
using gpu_core::StoreOp;

struct RenderPassColorAttachment {
  const TextureView* view = nullptr;
  std::optional<std::uint32_t> depth_slice;
  const TextureView* resolve_target = nullptr;
  LoadOpKind load = LoadOpKind::Load;
  Color clear_value;
  StoreOp store = StoreOp::Store;
};

template <class V>
struct Operations {
  LoadOpKind load = LoadOpKind::Load;
  V clear_value{};
  StoreOp store = StoreOp::Store;
};

// An aspect given no operations is attached read-only: neither cleared nor
// written.
struct RenderPassDepthStencilAttachment {
  const TextureView* view = nullptr;
  std::optional<Operations<float>> depth_ops;
  std::optional<Operations<std::uint32_t>> stencil_ops;
};

struct RenderPassDescriptor {
  std::string label;
  std::vector<std::optional<RenderPassColorAttachment>> color_attachments;
  std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment;
  std::optional<TimestampWrites> timestamp_writes;
  const QuerySet* occlusion_query_set = nullptr;
  std::optional<std::uint32_t> multiview_mask;
};

// The translation of the caller's descriptor into the core's.
gpu_core::DepthStencilAttachment to_core_depth_stencil(const RenderPassDepthStencilAttachment& attachment);
gpu_core::RenderPassDescriptor to_core_render_pass(const RenderPassDescriptor& desc);

class RenderPass {
public:
  RenderPass(gpu_core::RenderPassState state, Context context, SharedErrorSink sink,
             std::shared_ptr<CommandBufferActions> actions);
  RenderPass(RenderPass&& o) noexcept;
  RenderPass& operator=(RenderPass&&) = delete;
  RenderPass(const RenderPass&) = delete;
  // Ends the pass; a refusal is reported under "RenderPass::end".
  ~RenderPass() noexcept(false);

  std::uint64_t identifier() const { return identifier_; }
  // The commands recorded so far, as the core holds them until the pass ends
  // (a copy: the core keeps draws and dispatches in a compact form).
  std::vector<gpu_core::PassCommand> recorded_commands() const { return state_.commands.to_vector(); }
  const std::shared_ptr<CommandBufferActions>& actions() const { return actions_; }

  void set_pipeline(const RenderPipeline& pipeline, CallSite site = CallSite::current());
  void set_bind_group(std::uint32_t index, const BindGroup* group, std::span<const std::uint32_t> offsets,
                      CallSite site = CallSite::current());
  // An absent slice unbinds the slot; an empty one is fatal.
  void set_vertex_buffer(std::uint32_t slot, std::optional<BufferSlice> slice, CallSite site = CallSite::current());
  void set_index_buffer(const BufferSlice& slice, IndexFormat format, CallSite site = CallSite::current());
  void set_viewport(float x, float y, float w, float h, float min_depth, float max_depth,
                    CallSite site = CallSite::current());
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                        CallSite site = CallSite::current());
  void set_blend_constant(Color color, CallSite site = CallSite::current());
  void set_stencil_reference(std::uint32_t reference, CallSite site = CallSite::current());
  // Ranges are start..end; the front end does not check end >= start.
  // Inline with `record`: a frame records one per draw, and built here the
  // command folds into the core's compact form in registers. Out of line it
  // cost eight times the core call (a 120-byte command passed through memory
  // twice, reloaded before the stores had landed).
  void draw(std::uint32_t vertex_start, std::uint32_t vertex_end, std::uint32_t instance_start,
            std::uint32_t instance_end, CallSite site = CallSite::current()) {
    record({gpu_core::PassCommand::Op::Draw, 0, 0,
            {vertex_end - vertex_start, instance_end - instance_start, vertex_start, instance_start}, {}, {}},
           "RenderPass::draw", site);
  }
  void draw_indexed(std::uint32_t index_start, std::uint32_t index_end, std::int32_t base_vertex,
                    std::uint32_t instance_start, std::uint32_t instance_end, CallSite site = CallSite::current()) {
    record({gpu_core::PassCommand::Op::DrawIndexed, 0, 0,
            {index_end - index_start, instance_end - instance_start, index_start,
             static_cast<std::uint64_t>(static_cast<std::uint32_t>(base_vertex)), instance_start},
            {}, {}},
           "RenderPass::draw_indexed", site);
  }
  void draw_indexed_indirect(const Buffer& buffer, std::uint64_t offset, CallSite site = CallSite::current());
  void multi_draw_indirect(const Buffer& buffer, std::uint64_t offset, std::uint32_t count,
                           CallSite site = CallSite::current());
  void multi_draw_indexed_indirect(const Buffer& buffer, std::uint64_t offset, std::uint32_t count,
                                   CallSite site = CallSite::current());
  void multi_draw_indirect_count(const Buffer& arguments, std::uint64_t offset, const Buffer& count_buffer,
                                 std::uint64_t count_offset, std::uint32_t max_count,
                                 CallSite site = CallSite::current());
  void multi_draw_indexed_indirect_count(const Buffer& arguments, std::uint64_t offset, const Buffer& count_buffer,
                                         std::uint64_t count_offset, std::uint32_t max_count,
                                         CallSite site = CallSite::current());
  void write_timestamp(const QuerySet& set, std::uint32_t index, CallSite site = CallSite::current());
  void begin_pipeline_statistics_query(const QuerySet& set, std::uint32_t index, CallSite site = CallSite::current());
  void end_pipeline_statistics_query(CallSite site = CallSite::current());

private:
  void record(gpu_core::PassCommand&& command, const char* operation, CallSite site) {
    if (auto error = context_->core->render_pass_record(state_, std::move(command))) [[unlikely]]
      report_refused(std::move(*error), operation, site);
  }
  [[gnu::cold]] void report_refused(gpu_core::CoreError error, const char* operation, CallSite site);

  gpu_core::RenderPassState state_;
  Context context_;
  SharedErrorSink error_sink_;
  std::uint64_t identifier_ = 0;
  std::shared_ptr<CommandBufferActions> actions_;
  bool moved_ = false;
};

}  // namespace kelvo::gpu_api
