#pragma once
// GPU retention of what a frame of the grass history still reads.
//
// A GpuRetention holds buffers (and optionally a source lease) until the
// queue reports that all work submitted before its registration finished;
// its bytes count in a shared retained-byte counter meanwhile. Its callback
// sets a completion flag of the frame's receipt, then drops the record; the
// drop gives back buffers, lease and bytes, also when the callback never
// ran (the flag then stays clear).
//
// Threads: the callback and the drop run on whichever thread polls the
// device. The counter changes only by atomic add and subtract.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/gpu_api/command_buffer_actions.hpp"
#include "kelvo/lit_renderer/grass_history/source_accounting.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer::grass_history {

using RetainedBytes = std::shared_ptr<std::atomic<std::uint64_t>>;
using CompletionFlag = std::shared_ptr<std::atomic<bool>>;

class GpuRetention {
public:
  // Adds `byte_count` to the counter.
  GpuRetention(std::vector<render::Buffer> buffers, std::optional<OwnedSourceLease> lease, RetainedBytes retained,
               CompletionFlag completion, std::uint64_t byte_count);
  GpuRetention(GpuRetention&& o) noexcept;
  GpuRetention& operator=(GpuRetention&&) = delete;
  ~GpuRetention() noexcept(false) { release(); }

  // The completion: sets the flag, then releases.
  void complete();
  void release();

private:
  std::vector<render::Buffer> buffers_;
  std::optional<OwnedSourceLease> lease_;
  RetainedBytes retained_;
  CompletionFlag completion_;
  std::uint64_t byte_count_ = 0;
};

// The record as the queue's work-done callback (its drop releases it).
gpu_api::SubmittedWorkDoneCallback retention_callback(GpuRetention retention);

}  // namespace kelvo::lit_renderer::grass_history
