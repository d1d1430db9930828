#pragma once
// CPU-side lists of plain records mirrored into one GPU buffer.
//
// The owner refills the values each frame and calls write_buffer once they
// are complete. The first non-empty write creates the buffer; later writes
// re-create it only when the values outgrow it (or after a label change), at
// exactly the needed size: no growth factor, never shrinking, contents not
// carried over. COPY_DST is always added to the usage. A buffer of an earlier
// frame stays valid for work still using it: every user holds its own
// shared reference.
//
// Threads: one owner at a time. Cost of a steady-size frame: one queue write
// of the whole list, no GPU allocation.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

namespace detail {
Buffer create_vec_buffer(const RenderDevice& device, const std::string& label, std::uint64_t size,
                         std::uint32_t usage);

// The upload of a list of laid-out records of `element_size` bytes each:
// nothing for no bytes; otherwise the buffer is re-created (exactly sized)
// when the records outgrow `capacity` (in records) or after a label change,
// then one write of all bytes at offset 0.
void upload_laid_out(const RenderDevice& device, const RenderQueue& queue, std::span<const std::byte> data,
                     std::uint64_t element_size, const std::string& label, std::uint32_t usage,
                     std::optional<Buffer>& buffer, std::size_t& capacity, bool& label_changed);
}  // namespace detail

// Records copied to the GPU byte for byte.
template <class T>
  requires std::is_trivially_copyable_v<T>
class RawBufferVec {
public:
  explicit RawBufferVec(std::uint32_t usage, std::string label = {}) : usage_(usage), label_(std::move(label)) {}

  std::vector<T> values;

  void push(const T& value) { values.push_back(value); }
  void clear() { values.clear(); }
  std::size_t size() const noexcept { return values.size(); }

  // A new label takes effect with the next buffer this vector creates.
  void set_label(std::string label) {
    if (label != label_) label_changed_ = true;
    label_ = std::move(label);
  }

  // Makes sure the GPU buffer holds at least `capacity` records; returns its
  // byte size. Re-creates it when too small, or (for a non-empty size) after
  // a label change.
  std::uint64_t reserve(std::size_t capacity, const RenderDevice& device) {
    const std::uint64_t size = std::uint64_t(sizeof(T)) * capacity;
    if (capacity <= capacity_ && (size == 0 || !label_changed_)) return size;
    capacity_ = capacity;
    buffer_ = detail::create_vec_buffer(device, label_, size, usage_);
    label_changed_ = false;
    return size;
  }

  // Nothing for an empty list; otherwise one write of all values at offset 0.
  void write_buffer(const RenderDevice& device, const RenderQueue& queue) {
    if (values.empty()) return;
    reserve(values.size(), device);
    if (buffer_) queue.queue.write_buffer(buffer_->object, 0, std::as_bytes(std::span(values)));
  }

  const std::optional<Buffer>& buffer() const noexcept { return buffer_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool label_changed() const noexcept { return label_changed_; }

private:
  std::uint32_t usage_;
  std::string label_;
  std::optional<Buffer> buffer_;
  std::size_t capacity_ = 0;
  bool label_changed_ = false;
};

// A buffer of records only the GPU writes: the CPU keeps a count (`len`),
// never the records. A vector made with a label counts as label-changed, so
// its first reservation always makes a buffer. Made buffers are exactly
// sized (usage plus COPY_DST) and zero-filled by the GPU API; the capacity
// never shrinks.
class GpuOnlyBufferVec {
public:
  GpuOnlyBufferVec(std::uint64_t item_size, std::uint32_t usage, std::optional<std::string> label = std::nullopt)
      : item_size_(item_size), usage_(usage), label_(std::move(label)), label_changed_(label_.has_value()) {}

  std::uint64_t len = 0;

  void set_label(std::optional<std::string> label) {
    if (label != label_) label_changed_ = true;
    label_ = std::move(label);
  }
  // A new buffer of n records when n exceeds the capacity or the label
  // changed; otherwise nothing.
  void reserve(std::uint64_t n, const RenderDevice& device) {
    if (n <= capacity_ && !label_changed_) return;
    capacity_ = n;
    buffer_ = detail::create_vec_buffer(device, label_.value_or(std::string()), n * item_size_, usage_);
    label_changed_ = false;
  }
  // reserve(len), except that a len of 0 makes nothing.
  void reserve_for_len(const RenderDevice& device) {
    if (len != 0) reserve(len, device);
  }
  void clear() noexcept { len = 0; }

  const std::optional<Buffer>& buffer() const noexcept { return buffer_; }
  std::uint64_t capacity() const noexcept { return capacity_; }
  std::uint64_t item_size() const noexcept { return item_size_; }
  bool label_changed() const noexcept { return label_changed_; }

private:
  std::uint64_t item_size_;
  std::uint32_t usage_;
  std::optional<std::string> label_;
  std::optional<Buffer> buffer_;
  std::uint64_t capacity_ = 0;
  bool label_changed_;
};

// CPU-written records followed by `tail` records that only the GPU writes
// behind them (the tail is a count, never data). The GPU buffer covers
// values + tail records at exactly that size, is re-made only when that
// total outgrows it, and gets exactly the stored usage: nothing is added, so
// an owner that needs COPY_DST says so. Only the values are written, at
// offset 0 (no write without values); the GPU fills the tail.
template <class T>
  requires std::is_trivially_copyable_v<T>
struct GpuTailBufferVec {
  std::vector<T> values;
  std::uint32_t tail = 0;
  std::string label;
  std::uint32_t usage = 0;
  std::optional<Buffer> buffer;
  std::size_t capacity = 0;  // in records

  GpuTailBufferVec() = default;
  GpuTailBufferVec(std::uint32_t usage_flags, std::string label_text)
      : label(std::move(label_text)), usage(usage_flags) {}

  void push(const T& value) { values.push_back(value); }
  std::size_t size() const noexcept { return values.size(); }
  // Length and tail to zero; the buffer and its capacity stay.
  void clear() noexcept {
    values.clear();
    tail = 0;
  }
  // Reserves n GPU-written records behind everything so far; returns the
  // index of the first (length plus the old tail).
  std::uint32_t reserve_gpu(std::uint32_t n) {
    const auto first = static_cast<std::uint32_t>(values.size()) + tail;
    tail += n;
    return first;
  }
  // Nothing when values and tail are both empty.
  void write_buffer(const RenderDevice& device, const RenderQueue& queue) {
    const std::size_t total = values.size() + tail;
    if (total == 0) return;
    if (total > capacity) {
      capacity = total;
      buffer = device.create_buffer(gpu_api::BufferDescriptor{label, std::uint64_t(total) * sizeof(T), usage, false});
    }
    if (buffer && !values.empty()) queue.queue.write_buffer(buffer->object, 0, std::as_bytes(std::span(values)));
  }
};

// Records already laid out in the shader's byte layout; T's size is the
// record's minimum size. Unlike RawBufferVec, a label change re-creates the
// buffer at the next write even when the size would not change.
template <class T>
  requires std::is_trivially_copyable_v<T>
class BufferVec {
public:
  explicit BufferVec(std::uint32_t usage, std::string label = {}) : usage_(usage), label_(std::move(label)) {}

  void push(const T& value) {
    const std::size_t at = data_.size();
    data_.resize(at + sizeof(T));
    std::memcpy(data_.data() + at, &value, sizeof(T));
  }
  void clear() { data_.clear(); }
  std::span<const std::byte> data() const noexcept { return data_; }

  void set_label(std::string label) {
    if (label != label_) label_changed_ = true;
    label_ = std::move(label);
  }

  void write_buffer(const RenderDevice& device, const RenderQueue& queue) {
    detail::upload_laid_out(device, queue, data_, sizeof(T), label_, usage_, buffer_, capacity_, label_changed_);
  }

  const std::optional<Buffer>& buffer() const noexcept { return buffer_; }
  std::size_t capacity() const noexcept { return capacity_; }

private:
  std::uint32_t usage_;
  std::string label_;
  std::vector<std::byte> data_;
  std::optional<Buffer> buffer_;
  std::size_t capacity_ = 0;
  bool label_changed_ = false;
};

}  // namespace kelvo::render
