// Stand-in: the core passes will own the frame's submission (with the
// per-view schedules); until then this plain step submits the frame queue.
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

void submit_pending_command_buffers(fw::World& render) {
  auto pending = render.get_resource_mut<PendingCommandBuffers>();
  const RenderQueue* queue = render.get_resource<RenderQueue>();
  if (!pending || !queue) return;
  PendingCommandBuffers& p = pending->bypass_change_detection();
  if (p.empty()) return;
  std::vector<gpu_api::CommandBuffer> buffers = finish_queued_command_buffers(p);
  queue->queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
}

}  // namespace kelvo::render
