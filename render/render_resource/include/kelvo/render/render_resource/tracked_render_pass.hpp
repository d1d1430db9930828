#pragma once
// A render pass that drops redundant state changes.
//
// Consecutive phase items mostly share pipeline, bind groups and mesh
// buffers; the tracked pass remembers what is bound, by the render core's
// ids, and forwards a setter only when the state differs. Draws and the other
// commands go through unchanged. Recorded state lives as long as the pass, so
// the first setters of a new pass always reach the GPU.
//
// Threads: one at a time (the one recording the pass); no locks.
// Cost of a skipped setter: one id compare (plus offsets, or offset and size)
// instead of a front-end call. The offsets list of a slot reuses its storage.
// Indices at or beyond the device's limits are forwarded untracked, so the
// front end reports them instead of this pass indexing past its slots.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/gpu_api/render_pass.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

// A slice of a render-core buffer; no buffer unbinds a vertex slot.
struct RenderBufferSlice {
  const Buffer* buffer = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  static RenderBufferSlice whole(const Buffer& b) { return {&b, 0, b.object.size()}; }
};

// A camera's viewport in physical pixels and its depth range.
struct Viewport {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  float min_depth = 0.0f, max_depth = 1.0f;
};

class TrackedRenderPass {
public:
  // Slot counts come from the device's max_bind_groups and max_vertex_buffers.
  TrackedRenderPass(const RenderDevice& device, gpu_api::RenderPass pass);

  void set_render_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> offsets = {});
  void set_vertex_buffer(std::uint32_t slot, const RenderBufferSlice& slice);
  // The slice must name a buffer.
  void set_index_buffer(const RenderBufferSlice& slice, gpu_core::IndexFormat format);

  void draw(std::uint32_t vertex_start, std::uint32_t vertex_end, std::uint32_t instance_start,
            std::uint32_t instance_end);
  void draw_indexed(std::uint32_t index_start, std::uint32_t index_end, std::int32_t base_vertex,
                    std::uint32_t instance_start, std::uint32_t instance_end);
  void multi_draw_indirect(const Buffer& indirect, std::uint64_t offset, std::uint32_t count);
  void multi_draw_indexed_indirect(const Buffer& indirect, std::uint64_t offset, std::uint32_t count);
  void multi_draw_indirect_count(const Buffer& indirect, std::uint64_t offset, const Buffer& count_buffer,
                                 std::uint64_t count_offset, std::uint32_t max_count);
  void multi_draw_indexed_indirect_count(const Buffer& indirect, std::uint64_t offset, const Buffer& count_buffer,
                                         std::uint64_t count_offset, std::uint32_t max_count);
  void set_camera_viewport(const Viewport& viewport);
  void write_timestamp(const gpu_api::QuerySet& query_set, std::uint32_t index);

  gpu_api::RenderPass& pass() noexcept { return pass_; }

private:
  struct BindGroupSlot {
    std::optional<BindGroupId> id;
    std::vector<std::uint32_t> offsets;
  };
  struct VertexSlot {
    std::optional<BufferId> id;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  struct IndexState {
    BufferId id;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    gpu_core::IndexFormat format = gpu_core::IndexFormat::Uint16;
  };

  gpu_api::RenderPass pass_;
  std::vector<BindGroupSlot> bind_groups_;
  std::vector<VertexSlot> vertex_buffers_;
  std::optional<IndexState> index_buffer_;
  std::optional<RenderPipelineId> pipeline_;
};

}  // namespace kelvo::render
