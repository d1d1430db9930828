/*
 * Checks slice and map ranges against the buffer size, passes mapping requests to the core, and
 * tracks the claimed range and the live views in the buffer's map context. map_async claims a
 * range, mapped_view admits views inside it, each live view's destructor takes its entry out
 * again, and unmap stops fatally while entries remain. The map context is touched only under its
 * lock, which is released before the core or a caller's callback runs. Out-of-range arguments are
 * fatal stops, a refused view comes back as an error string, and errors from map and unmap calls
 * go to the buffer's error sink.
 */
#include "kelvo/gpu_api/buffer.hpp"

#include <cstring>
#include <limits>

namespace kelvo::gpu_api {

namespace {

// An empty error means success and does nothing, so callers can pass the core's return value
// straight in.
void report_core(const Buffer& buffer, const std::optional<gpu_core::CoreError>& error, const char* operation,
                 CallSite site) {
  if (!error) return;
  const auto& inner = buffer.inner();
  handle_error(*inner->error_sink, error->error_class, *error, {}, operation, site);
}

// The core hears about the mapping through a wrapper that owns the caller's
// callback: the core's reason for a failure is dropped, the callback hears
// success or BufferAsyncError, and is freed right after.
struct MapCompletion {
  BufferMapCallback callback;

  void complete(bool ok) {
    if (!callback) return;
    // Moved to a local so that the caller's callback, with whatever it captured, is destroyed when
    // this call returns, even if the completion object lives on in the core's closure.
    BufferMapCallback cb = std::move(callback);
    if (ok) {
      cb(MapResult{});
    } else {
      cb(fw::unexpected(BufferAsyncError{}));
    }
  }
};

}  // namespace

// The end is exclusive: a mutable view of the first 16 bytes reads "0..16 (Mutable)".
std::string ViewRange::text() const {
  return std::to_string(start) + ".." + std::to_string(end) + (kind == Kind::Mutable ? " (Mutable)" : " (Immutable)");
}

// Stops fatally unless offset..offset+size lies within the buffer. For a 16-byte buffer, offset 16
// with size 0 passes as an empty slice at the end, while offset 12 with size 8 ends at 20 and
// stops.
void check_buffer_slice_bounds(std::uint64_t buffer_size, std::uint64_t offset, std::uint64_t size) {
  if (offset > buffer_size) {
    fw::fatal("slice offset " + std::to_string(offset) + " is out of range for buffer of size " +
              std::to_string(buffer_size));
  }
  // The room left above offset is tested before adding, because the sum could wrap: offset 8 plus
  // size 2^64 - 4 gives 4, which would pass for a 16-byte buffer.
  if (size > std::numeric_limits<std::uint64_t>::max() - offset || offset + size > buffer_size) {
    fw::fatal("slice offset " + std::to_string(offset) + " size " + std::to_string(size) +
              " is out of range for buffer of size " + std::to_string(buffer_size));
  }
}

BufferSlice Buffer::slice(std::uint64_t offset, std::uint64_t size) const {
  check_buffer_slice_bounds(size_, offset, size);
  return BufferSlice(*this, offset, size);
}

BufferSlice Buffer::slice_from(std::uint64_t offset) const {
  // Size 0 leaves only the offset to be checked, which is what keeps size_ - offset from going
  // below zero.
  check_buffer_slice_bounds(size_, offset, 0);
  return BufferSlice(*this, offset, size_ - offset);
}

BufferSlice Buffer::whole() const { return BufferSlice(*this, 0, size_); }

void Buffer::map_async(MapMode mode, std::uint64_t start, std::uint64_t end, BufferMapCallback callback,
                       CallSite site) const {
  if (start > size_) {
    fw::fatal("slice offset " + std::to_string(start) + " is out of range for buffer of size " + std::to_string(size_));
  }
  // Refusing end < start here guarantees that the length end - start handed to the core cannot
  // wrap. An empty range with start == end is let through to the core.
  if (end < start || end > size_) {
    fw::fatal("slice offset " + std::to_string(start) + " size " + std::to_string(end - start) +
              " is out of range for buffer of size " + std::to_string(size_));
  }
  // Test and claim happen under one lock, so of two racing calls only one gets the range. The flag
  // carries the result out of the block, so the losing caller's callback runs unlocked and may use
  // this buffer's map context itself.
  bool already_mapped = false;
  {
    auto ctx = map_context_->lock().ignore_poison();
    if (ctx->mapped_range) {
      already_mapped = true;
    } else {
      ctx->mapped_range = std::make_pair(start, end);
    }
  }
  if (already_mapped) {
    callback(fw::unexpected(BufferAsyncError{}));
    return;
  }
  // Shared because two paths may finish the request: the closure given to the core, and the code
  // below when the core refuses the call at once.
  auto completion = std::make_shared<MapCompletion>(MapCompletion{std::move(callback)});
  auto error = inner_->core().buffer_map_async(inner_->id, mode, start, end - start,
                                               [completion](std::optional<gpu_core::CoreError> outcome) {
                                                 const bool ok = !outcome.has_value();
                                                 // The core's error is destroyed before the caller's
                                                 // callback runs; only the success flag is passed on.
                                                 outcome.reset();
                                                 completion->complete(ok);
                                               });
  report_core(*this, error, "Buffer::map_async", site);
  // A request the core refused outright never completes in the core; the
  // caller still hears about it once, so a reader waiting on it is not left
  // hanging.
  if (error) completion->complete(false);
}

void Buffer::unmap(CallSite site) const {
  {
    auto ctx = map_context_->lock().ignore_poison();
    // With the range gone, new views are refused and a later map_async can claim a range again.
    // Clearing an absent range is harmless, so unmapping an unmapped buffer is left for the core
    // to judge.
    ctx->mapped_range.reset();
    if (!ctx->views.empty()) fw::fatal("You cannot unmap a buffer that still has accessible mapped views");
  }
  report_core(*this, inner_->core().buffer_unmap(inner_->id), "Buffer::buffer_unmap", site);
}

std::uint64_t BufferSlice::non_empty_size() const {
  if (size_ == 0) fw::fatal("buffer slice can not be empty");
  return size_;
}

void BufferSlice::map_async(MapMode mode, BufferMapCallback callback, CallSite site) const {
  // Turns the slice's offset and size into absolute bounds: offset 16 with size 32 asks for
  // 16..48.
  buffer_->map_async(mode, offset_, offset_ + size_, std::move(callback), site);
}

namespace {

// Fetches the bytes from the core, then checks the range against the map context and registers it
// there. Nothing is registered on failure; on success the returned view owns the new entry.
template <class View>
fw::Expected<View, std::string> mapped_view(const Buffer& buffer, std::uint64_t offset, std::uint64_t size,
                                            ViewRange::Kind kind) {
  auto bytes = buffer.inner()->core().buffer_get_mapped_range(buffer.id(), offset, size);
  if (!bytes) return fw::unexpected(describe_error(bytes.error()));
  const ViewRange range{offset, offset + size, kind};
  {
    auto ctx = buffer.map_context()->lock().ignore_poison();
    if (!ctx->mapped_range) {
      return fw::unexpected(std::string("tried to call get_mapped_range(_mut) on an unmapped buffer"));
    }
    const auto [mapped_start, mapped_end] = *ctx->mapped_range;
    // The view must lie wholly inside the claimed range: with 0..64 mapped, 32..96 is refused
    // although half of it is mapped.
    if (range.start < mapped_start || range.end > mapped_end) {
      return fw::unexpected(
          "tried to call get_mapped_range(_mut) on a range that is not entirely mapped. Attempted to get range " +
          range.text() + ", but the mapped range is " + std::to_string(mapped_start) + ".." +
          std::to_string(mapped_end));
    }
    for (const ViewRange& live : ctx->views) {
      // Ranges are half-open, so neighbours do not clash: for 0..16 and 16..32 the second test is
      // 16 < 16, which is false. Overlap is allowed only when both views are read-only.
      const bool overlap = live.start < range.end && range.start < live.end;
      const bool both_read = live.kind == ViewRange::Kind::Immutable && kind == ViewRange::Kind::Immutable;
      if (overlap && !both_read) {
        return fw::unexpected(
            "tried to call get_mapped_range(_mut) on a range that has already been mapped and would break "
            "memory aliasing rules. Attempted to get range " +
            range.text() + ", and the conflicting range is " + live.text());
      }
    }
    // Added under the same lock as the checks, so no other thread can slip in a conflicting view
    // between them.
    ctx->views.push_back(range);
  }
  return View(buffer, *bytes, offset, size);
}

}  // namespace

fw::Expected<BufferView, std::string> BufferSlice::get_mapped_range() const {
  return mapped_view<BufferView>(*buffer_, offset_, size_, ViewRange::Kind::Immutable);
}

fw::Expected<BufferViewMut, std::string> BufferSlice::get_mapped_range_mut() const {
  return mapped_view<BufferViewMut>(*buffer_, offset_, size_, ViewRange::Kind::Mutable);
}

detail::MappedRange::~MappedRange() {
  if (!live_) return;
  bool found = false;
  {
    auto ctx = buffer_.map_context()->lock().ignore_poison();
    auto& views = ctx->views;
    for (std::size_t i = 0; i < views.size(); ++i) {
      // The kind is not compared: non-empty views with equal bounds can coexist only if both are
      // immutable, and then their entries are interchangeable.
      if (views[i].start == offset_ && views[i].end == offset_ + size_) {
        // The last entry fills the gap, which is cheap and fine because the order of views carries
        // no meaning.
        views[i] = views.back();
        views.pop_back();
        found = true;
        break;
      }
    }
  }
  // Cannot throw from here: the stop ends the process at once.
  if (!found) fw::fatal_abort("unable to remove range from map context");
}

void BufferViewMut::copy_from_slice(std::span<const std::byte> source) const {
  if (source.size() != bytes_.size()) {
    fw::fatal("source slice length (" + std::to_string(source.size()) + ") does not match destination slice length (" +
              std::to_string(bytes_.size()) + ")");
  }
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!source.empty()) std::memcpy(bytes_.data(), source.data(), source.size());
}

}  // namespace kelvo::gpu_api
