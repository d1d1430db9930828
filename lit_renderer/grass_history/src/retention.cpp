/*
 * Keeps GPU buffers, an optional source lease and a byte charge on a shared counter together until
 * submitted work is done. The callback runs complete(), which raises the flag and then hands
 * everything back through release().
 */
#include "kelvo/lit_renderer/grass_history/retention.hpp"

namespace kelvo::lit_renderer::grass_history {

GpuRetention::GpuRetention(std::vector<render::Buffer> buffers, std::optional<OwnedSourceLease> lease,
                           RetainedBytes retained, CompletionFlag completion, std::uint64_t byte_count)
    : buffers_(std::move(buffers)),
      lease_(std::move(lease)),
      retained_(std::move(retained)),
      completion_(std::move(completion)),
      byte_count_(byte_count) {
  retained_->fetch_add(byte_count_, std::memory_order_acq_rel);
}

GpuRetention::GpuRetention(GpuRetention&& o) noexcept
    : buffers_(std::move(o.buffers_)),
      lease_(std::move(o.lease_)),
      retained_(std::move(o.retained_)),
      completion_(std::move(o.completion_)),
      byte_count_(o.byte_count_) {
  // A moved-from optional still holds a value, so it is reset by hand.
  o.lease_.reset();
  o.retained_.reset();
}

void GpuRetention::complete() {
  if (completion_) completion_->store(true, std::memory_order_release);
  release();
}

void GpuRetention::release() {
  // A null retained_ marks an object that was released or moved from, so the bytes are subtracted
  // only once.
  if (!retained_) return;
  buffers_.clear();
  if (lease_) {
    std::optional<OwnedSourceLease> lease = std::move(lease_);
    lease_.reset();
    lease->release();
  }
  retained_->fetch_sub(byte_count_, std::memory_order_acq_rel);
  retained_.reset();
  completion_.reset();
}

gpu_api::SubmittedWorkDoneCallback retention_callback(GpuRetention retention) {
  return [r = std::move(retention)]() mutable { r.complete(); };
}

}  // namespace kelvo::lit_renderer::grass_history
