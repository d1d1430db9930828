/*
 * Forwards queue operations to the core by id and sends the errors that come back to the queue's
 * error sink through report. Most calls are a single step, but two have an order to keep.
 * write_buffer_with validates, hands out a staging view, and leaves the actual write to that
 * view's destructor. submit empties the command buffers, submits their ids, releases them and only
 * then runs the actions they had gathered.
 */
#include <array>

#include "kelvo/gpu_api/device.hpp"

namespace kelvo::gpu_api {

namespace {

// Does nothing without an error, so callers can pass a core result straight in. The error's own
// class decides how the sink treats it.
void report(const CoreQueue& queue, const std::optional<gpu_core::CoreError>& error, const char* operation,
            CallSite site) {
  if (!error) return;
  handle_error(*queue.error_sink, error->error_class, *error, {}, operation, site);
}

// Up to N values inline; more spill to the heap. Submissions of up to four
// command buffers need no allocation for their lists.
template <class T, std::size_t N>
class SmallList {
public:
  void push_back(T value) {
    if (size_ < N) {
      inline_[size_] = std::move(value);
    } else {
      // The inline values move over once, ahead of the new one, so the order holds and the list
      // stays contiguous. With N = 4, the fifth push reserves 8 places, moves four values and
      // appends the fifth.
      if (spill_.empty()) {
        spill_.reserve(N * 2);
        for (auto& v : inline_) spill_.push_back(std::move(v));
      }
      spill_.push_back(std::move(value));
    }
    ++size_;
  }
  // The span points into the list itself, so a later push_back can leave it stale.
  std::span<T> items() { return size_ <= N ? std::span<T>(inline_.data(), size_) : std::span<T>(spill_); }

private:
  std::array<T, N> inline_{};
  std::vector<T> spill_;
  std::size_t size_ = 0;
};

}  // namespace

void Queue::write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data,
                         CallSite site) const {
  report(*inner_, inner_->core().queue_write_buffer(inner_->id, buffer.id(), offset, data), "Queue::write_buffer",
         site);
}

// Returns nullopt when validation or staging allocation fails, after reporting the error. On
// success nothing is written yet: the caller fills the view, and its destruction queues the copy
// to the buffer at this offset.
std::optional<StagingWriteView> Queue::write_buffer_with(const Buffer& buffer, std::uint64_t offset,
                                                         std::uint64_t size, CallSite site) const {
  auto& core = inner_->core();
  if (auto e = core.queue_validate_write_buffer(inner_->id, buffer.id(), offset, size)) {
    report(*inner_, e, "Queue::write_buffer_with", site);
    return std::nullopt;
  }
  auto staging = core.queue_create_staging_buffer(inner_->id, size);
  if (!staging) {
    report(*inner_, staging.error(), "Queue::write_buffer_with", site);
    return std::nullopt;
  }
  return std::optional<StagingWriteView>(std::in_place, inner_, buffer, *staging, offset);
}

StagingWriteView::~StagingWriteView() noexcept(false) {
  if (!queue_) return;
  auto error = queue_->core().queue_write_staging_buffer(queue_->id, buffer_.id(), offset_, staging_.id);
  if (error) {
    // Reporting can throw, which is why the destructor is noexcept(false). A second exception
    // leaving it during unwinding would terminate the program without the message, so a fatal
    // error is caught here and passed to fatal_abort instead.
    if (fw::is_unwinding()) {
      try {
        report(*queue_, error, "Queue::write_buffer_with", CallSite::current());
      } catch (const fw::Fatal& f) {
        fw::fatal_abort(f.what());
      }
    } else {
      report(*queue_, error, "Queue::write_buffer_with", CallSite::current());
    }
  }
  queue_.reset();
}

void Queue::write_texture(const TexelCopyTextureInfo& destination, std::span<const std::byte> data,
                          const gpu_core::TexelCopyBufferLayout& layout, const Extent3d& size, CallSite site) const {
  gpu_core::TexelCopyTextureInfo dst{destination.texture->id(), destination.mip_level, destination.origin,
                                     destination.aspect};
  report(*inner_, inner_->core().queue_write_texture(inner_->id, dst, data, layout, size), "Queue::write_texture",
         site);
}

SubmissionIndex Queue::submit(CommandBuffer command_buffer, CallSite site) const {
  return submit(std::span<CommandBuffer>(&command_buffer, 1), site);
}

SubmissionIndex Queue::submit(std::span<CommandBuffer> command_buffers, CallSite site) const {
  CommandBufferActions accumulator;
  SmallList<CoreCommandBuffer, 4> pulled;
  SmallList<gpu_core::CommandBufferId, 4> ids;
  for (CommandBuffer& cb : command_buffers) {
    if (auto actions = cb.take_actions()) accumulator.append(*actions);
    pulled.push_back(cb.take_inner());
  }
  for (auto& record : pulled.items()) ids.push_back(record.id);
  auto [index, error] = inner_->core().queue_submit(inner_->id, ids.items());
  // If reporting returns normally, a refused submission still goes on to release its ids and run
  // the actions.
  report(*inner_, error, "Queue::submit", site);
  // The ids go at once, in submission order; keeping the work alive is the core's.
  for (auto& record : pulled.items()) record.release();
  accumulator.execute(*this);
  return index;
}

void Queue::on_submitted_work_done(SubmittedWorkDoneCallback callback) const {
  // Copies of the lambda share this one callback. It is moved out before it runs, so it is
  // destroyed when the call ends and not when the core drops the lambda.
  auto boxed = std::make_shared<SubmittedWorkDoneCallback>(std::move(callback));
  inner_->core().queue_on_submitted_work_done(inner_->id, [boxed] {
    if (*boxed) {
      auto cb = std::move(*boxed);
      cb();
    }
  });
}

float Queue::get_timestamp_period() const { return inner_->core().queue_get_timestamp_period(inner_->id); }

Blas Queue::compact_blas(const Blas& blas, CallSite site) const {
  auto created = inner_->core().queue_compact_blas(inner_->id, blas.id());
  report(*inner_, created.error, "Queue::compact_blas", site);
  // Built even after an error was reported, so the caller gets an object whenever report returns.
  return Blas(created.handle, std::make_shared<const CoreBlas>(inner_->context, created.id, inner_->error_sink));
}

void Queue::present(SurfaceTexture texture, CallSite site) const {
  // Set before the core call, so the mark stands even if reporting an error throws.
  texture.presented_ = true;
  report(*inner_, inner_->core().queue_present(inner_->id, texture.detail_->surface_id), "Queue::present", site);
}

}  // namespace kelvo::gpu_api
