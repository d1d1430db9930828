#pragma once
// The frame's queue of GPU work and its finishing. Render code appends, in
// the order the work must reach the GPU, either finished command buffers or
// encoders still to be finished (optionally timed on the host). At the
// frame's submission point finish_queued_command_buffers finishes every
// encoder at once, one compute-pool task each, and hands back all command
// buffers in queue order, whatever order the finishing completed in.
//
// Threads: the queue is a render-world resource, appended to by exclusive
// steps; finishing tasks own their encoder and timing outright and share
// only the host-timing store, which locks itself. A failure in a task is
// raised again on the caller once every task has ended.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/render/core/encoder_host_timings.hpp"

namespace kelvo::render {

// What a host timing records about one encoder.
struct EncoderTiming {
  static constexpr const char* DEFAULT_NAME = "<Enable the debug feature to see the name>";

  std::optional<fw::Entity> view;
  std::string name = DEFAULT_NAME;
  std::optional<std::uint32_t> frame;
  EncoderHostTimings timings;
};

struct QueuedEncoder {
  gpu_api::CommandEncoder encoder;
  std::optional<EncoderTiming> timing;
};

using QueuedCommandBuffer = std::variant<gpu_api::CommandBuffer, QueuedEncoder>;

// A buffer to map once the frame's command buffers have been submitted
// (a read-back of something this frame's work copies into it).
struct BufferMapAfterSubmit {
  gpu_api::Buffer buffer;
  gpu_api::MapMode mode = gpu_api::MapMode::Read;
  gpu_api::BufferMapCallback callback;
};

// Render-world resource: the frame's queue; its storage is kept between
// frames. `maps_after_submit` are started, in order, right after the
// frame's submission.
struct PendingCommandBuffers {
  std::vector<QueuedCommandBuffer> entries;
  std::vector<BufferMapAfterSubmit> maps_after_submit;

  void push(gpu_api::CommandBuffer buffer) { entries.emplace_back(std::move(buffer)); }
  void push(gpu_api::CommandEncoder encoder, std::optional<EncoderTiming> timing = std::nullopt) {
    entries.emplace_back(QueuedEncoder{std::move(encoder), std::move(timing)});
  }
  bool empty() const { return entries.empty() && maps_after_submit.empty(); }
};

// Empties the queue and returns its command buffers in queue order. Finished
// buffers skip the task pool; without encoders no task is started. The
// calling thread finishes encoders itself for the first 200 us (waking pool
// threads costs more than short work); each encoder still left then becomes
// one compute-pool task.
std::vector<gpu_api::CommandBuffer> finish_queued_command_buffers(PendingCommandBuffers& pending);

// Finishes one encoder. With a timing: clock, finish, elapsed, then the
// timing store records (name, frame, view, start, elapsed); without one the
// clock is never read.
gpu_api::CommandBuffer finish_encoder_timed(gpu_api::CommandEncoder encoder, std::optional<EncoderTiming> timing);

}  // namespace kelvo::render
