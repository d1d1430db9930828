#pragma once
// Buffers and CPU mapping. Each buffer shares a MapContext with its views: the
// mapped range and every live view range. Any number of read-only views may
// overlap; a writable view overlaps nothing; a buffer with live views cannot
// be unmapped. Misuse the front end detects itself is a fatal stop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/core/mutex.hpp"
#include "fw/core/unique_function.hpp"
#include "kelvo/gpu_api/core_records.hpp"

namespace kelvo::gpu_api {

using MapMode = gpu_core::MapMode;

struct BufferAsyncError {
  static constexpr const char* TEXT = "Error occurred when trying to async map a buffer";
  std::string text() const { return TEXT; }
};

using MapResult = fw::Expected<void, BufferAsyncError>;
// Called once, with success or BufferAsyncError, and freed right after.
using BufferMapCallback = fw::UniqueFunction<void(MapResult)>;

struct ViewRange {
  enum class Kind : std::uint8_t { Mutable = 0, Immutable = 1 };
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  Kind kind = Kind::Immutable;

  // "0..256 (Immutable)"
  std::string text() const;
};

struct MapContextState {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> mapped_range;
  std::vector<ViewRange> views;
};

// Held only for a check and an update, never across a core call or a
// callback. A fatal stop under it (unmap with live views) has already left the
// state as the rules say, so poison is ignored.
using MapContext = fw::Mutex<MapContextState>;

// Fatal "slice offset {} is out of range for buffer of size {}" or
// "slice offset {} size {} is out of range for buffer of size {}".
void check_buffer_slice_bounds(std::uint64_t buffer_size, std::uint64_t offset, std::uint64_t size);

class BufferSlice;

class Buffer {
public:
  Buffer(std::shared_ptr<const CoreBuffer> inner, std::shared_ptr<MapContext> map_context, std::uint64_t size,
         std::uint32_t usage)
      : inner_(std::move(inner)), map_context_(std::move(map_context)), size_(size), usage_(usage) {}
  Buffer(const Buffer&) = default;
  Buffer(Buffer&&) noexcept = default;
  Buffer& operator=(const Buffer&) = default;
  Buffer& operator=(Buffer&&) noexcept = default;
  // The core record first (its id is dropped when this was the last holder),
  // then the map context.
  ~Buffer() {
    inner_.reset();
    map_context_.reset();
  }

  std::uint64_t size() const { return size_; }
  std::uint32_t usage() const { return usage_; }
  gpu_core::BufferId id() const { return inner_->id; }
  const std::shared_ptr<const CoreBuffer>& inner() const { return inner_; }
  const std::shared_ptr<MapContext>& map_context() const { return map_context_; }

  // A slice borrows this buffer: it must not outlive it.
  BufferSlice slice(std::uint64_t offset, std::uint64_t size) const;
  BufferSlice slice_from(std::uint64_t offset) const;
  BufferSlice whole() const;

  // Maps start..end; checks start <= size and start <= end <= size (fatal).
  void map_async(MapMode mode, std::uint64_t start, std::uint64_t end, BufferMapCallback callback,
                 CallSite site = CallSite::current()) const;
  // Fatal "You cannot unmap a buffer that still has accessible mapped views"
  // while a view lives; otherwise ends the mapping.
  void unmap(CallSite site = CallSite::current()) const;

private:
  std::shared_ptr<const CoreBuffer> inner_;
  std::shared_ptr<MapContext> map_context_;
  std::uint64_t size_ = 0;
  std::uint32_t usage_ = 0;
};

class BufferView;
class BufferViewMut;

class BufferSlice {
public:
  BufferSlice(const Buffer& buffer, std::uint64_t offset, std::uint64_t size)
      : buffer_(&buffer), offset_(offset), size_(size) {}

  const Buffer& buffer() const { return *buffer_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t size() const { return size_; }
  // Fatal "buffer slice can not be empty" for a zero size.
  std::uint64_t non_empty_size() const;

  void map_async(MapMode mode, BufferMapCallback callback, CallSite site = CallSite::current()) const;
  fw::Expected<BufferView, std::string> get_mapped_range() const;
  fw::Expected<BufferViewMut, std::string> get_mapped_range_mut() const;

private:
  const Buffer* buffer_;
  std::uint64_t offset_;
  std::uint64_t size_;
};

namespace detail {
// Shared part of both view kinds: keeps the buffer alive and removes its
// range from the map context when it goes.
class MappedRange {
public:
  MappedRange(Buffer buffer, std::span<std::byte> bytes, std::uint64_t offset, std::uint64_t size)
      : buffer_(std::move(buffer)), bytes_(bytes), offset_(offset), size_(size) {}
  MappedRange(MappedRange&& o) noexcept
      : buffer_(o.buffer_), bytes_(o.bytes_), offset_(o.offset_), size_(o.size_), live_(std::exchange(o.live_, false)) {}
  MappedRange& operator=(MappedRange&&) = delete;
  MappedRange(const MappedRange&) = delete;
  ~MappedRange();

protected:
  Buffer buffer_;
  std::span<std::byte> bytes_;
  std::uint64_t offset_;
  std::uint64_t size_;
  bool live_ = true;
};
}  // namespace detail

class BufferView : public detail::MappedRange {
public:
  using MappedRange::MappedRange;
  std::span<const std::byte> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
};

class BufferViewMut : public detail::MappedRange {
public:
  using MappedRange::MappedRange;
  std::span<std::byte> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  // Fatal "source slice length ({}) does not match destination slice length ({})".
  void copy_from_slice(std::span<const std::byte> source) const;
};

}  // namespace kelvo::gpu_api
