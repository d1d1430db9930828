#pragma once
// Containers through which render systems hand plain-data records to the
// GPU: one value in a uniform or storage buffer, many values of one record
// type at aligned dynamic offsets of one uniform buffer, and a writer that
// puts such records straight into the queue's staging memory.
//
// Each container lays its records out byte for byte as the shaders read them
// (gpu_record.hpp), owns at most one GPU buffer and decides at each upload
// whether that buffer must be created anew (too small, or a new label) or can
// be overwritten through the queue. Growth is exact; buffers never shrink.
// CPU copies hold zeros between members; the staging writer leaves padding
// unwritten, since nothing reads it.
//
// Threads: one owner at a time (a render-world resource or component); no
// locks. Failures: an offset alignment not a power of two (or, for the
// batched buffer, below 32), an overflowing size and a writer asked for more
// records than it was sized for stop the program; the staging writer raises
// a device alignment below 32 to 32. GPU errors go to the device's error
// sink.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/gpu_api/device.hpp"
#include "kelvo/render/render_resource/gpu_record.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

namespace detail {

// A container's GPU buffer with the label and usage it is made with. A new
// label sets `changed`, which makes the next upload create a new buffer;
// every creation clears it.
struct GpuBufferSlot {
  std::uint32_t usage = 0;
  std::optional<std::string> label;
  bool changed = false;
  std::optional<Buffer> buffer;

  std::uint64_t capacity() const noexcept { return buffer ? buffer->object.size() : 0; }
  void set_label(std::optional<std::string> l) {
    if (l != label) changed = true;
    label = std::move(l);
  }
  // A buffer holding `bytes` (size rounded up to 4), replacing the old one.
  void create_with(const RenderDevice& device, std::span<const std::byte> bytes);
  // An unmapped buffer of exactly `size` bytes, replacing the old one.
  void create_empty(const RenderDevice& device, std::uint64_t size);
  // One queue write of `bytes` at offset 0 of the existing buffer.
  void write(const RenderQueue& queue, std::span<const std::byte> bytes) const;
  // The whole buffer, or `size` bytes from its start; "Failed to get buffer"
  // without one.
  gpu_api::BindingResource binding(std::optional<std::uint64_t> size = std::nullopt) const;
};

// A writer over [at, at + size) of `scratch`, zero-extending it to reach
// at + size first; bytes already there stay as they are.
gpu_core::layout::RecordWriter lay_out(std::vector<std::byte>& scratch, std::uint64_t at, std::uint64_t size);

// The device's minimum uniform-buffer offset alignment; fatal when it is not
// a power of two.
std::uint64_t device_uniform_alignment(const gpu_core::Limits& limits);
// Fatal when the alignment is below 32 (or not a power of two).
void check_dynamic_alignment(std::uint64_t alignment);
inline constexpr std::uint64_t MIN_DYNAMIC_ALIGNMENT = 32;
// size rounded up to the power-of-two alignment.
inline std::uint64_t round_up(std::uint64_t size, std::uint64_t alignment) {
  return ((size + alignment - 1) / alignment) * alignment;
}

// The staging view of a writer and where its next record goes.
class StagedRecords {
public:
  StagedRecords(gpu_api::StagingWriteView view, std::uint64_t capacity, std::uint64_t alignment)
      : view_(std::move(view)), capacity_(capacity), alignment_(alignment) {}
  // The bytes of the next record of `size` bytes and its offset; fatal when
  // they would pass the end of the buffer.
  std::pair<std::uint32_t, gpu_core::layout::RecordWriter> next(std::uint64_t size);
  std::uint64_t capacity() const noexcept { return capacity_; }
  std::uint64_t alignment() const noexcept { return alignment_; }
  std::uint64_t offset() const noexcept { return offset_; }

private:
  gpu_api::StagingWriteView view_;
  std::uint64_t capacity_;
  std::uint64_t alignment_;
  std::uint64_t offset_ = 0;
};

// The record-type-free part of a dynamic uniform buffer: laid-out bytes, the
// offset of the next record and the buffer slot.
class DynamicUniformBytes {
public:
  explicit DynamicUniformBytes(std::uint64_t alignment = 256);

  // The next record's offset and a writer over its zeroed bytes; the offset
  // then advances by size rounded up to the alignment.
  std::pair<std::uint32_t, gpu_core::layout::RecordWriter> push(std::uint64_t size);
  // Creates the buffer from the bytes when it is too small, or after a label
  // change when there are bytes; otherwise one queue write of all bytes.
  void write_buffer(const RenderDevice& device, const RenderQueue& queue);
  // Empties the bytes and sets the offset to 0.
  void clear();
  // Sizes the buffer for `count` records of `record_size` bytes at the
  // device's alignment and opens a staging view over all of it.
  std::optional<StagedRecords> open_writer(std::uint64_t record_size, std::uint64_t count, const RenderDevice& device,
                                           const RenderQueue& queue);

  std::span<const std::byte> scratch() const noexcept { return scratch_; }
  std::uint64_t alignment() const noexcept { return alignment_; }
  std::uint64_t offset() const noexcept { return offset_; }
  GpuBufferSlot& slot() noexcept { return slot_; }
  const GpuBufferSlot& slot() const noexcept { return slot_; }

private:
  std::vector<std::byte> scratch_;
  std::uint64_t alignment_;
  std::uint64_t offset_ = 0;
  GpuBufferSlot slot_;
};

}  // namespace detail

// One value in a uniform buffer (usage copy-destination and uniform).
template <GpuValue T>
class UniformBuffer {
public:
  T value{};

  UniformBuffer() = default;
  explicit UniformBuffer(T v) : value(std::move(v)) {}

  void set_label(std::optional<std::string> label) { slot_.set_label(std::move(label)); }

  // Lays the value out at the front of the bytes, then creates the buffer
  // (first upload, or a new label) or writes all bytes through the queue.
  void write_buffer(const RenderDevice& device, const RenderQueue& queue) {
    write_gpu_value(value, detail::lay_out(scratch_, 0, gpu_value_size(value)));
    if (slot_.changed || !slot_.buffer) {
      slot_.create_with(device, scratch_);
      slot_.changed = false;
    } else {
      slot_.write(queue, scratch_);
    }
  }

  const std::optional<Buffer>& buffer() const noexcept { return slot_.buffer; }
  // Fatal "Failed to get buffer" before the first upload.
  gpu_api::BindingResource binding() const { return slot_.binding(); }
  std::span<const std::byte> scratch() const noexcept { return scratch_; }

private:
  std::vector<std::byte> scratch_;
  detail::GpuBufferSlot slot_{gpu_core::buffer_usage::COPY_DST | gpu_core::buffer_usage::UNIFORM, std::nullopt, false,
                              std::nullopt};
};

// One value, usually a runtime-sized list, in a storage buffer (usage
// copy-destination and storage). The bytes never shorten: a shorter list
// overwrites the front and the older elements behind it are uploaded again.
template <GpuValue T>
class StorageBuffer {
public:
  T value{};

  StorageBuffer() = default;
  explicit StorageBuffer(T v) : value(std::move(v)) {}

  void set_label(std::optional<std::string> label) { slot_.set_label(std::move(label)); }
  // Adds usage bits to the buffer made by the next creation.
  void add_usages(std::uint32_t usage) { slot_.usage |= usage; }

  void write_buffer(const RenderDevice& device, const RenderQueue& queue) {
    write_gpu_value(value, detail::lay_out(scratch_, 0, gpu_value_size(value)));
    const std::uint64_t size = scratch_.size();
    if (slot_.capacity() < size || slot_.changed) {
      slot_.create_with(device, scratch_);
      slot_.changed = false;
    } else if (slot_.buffer) {
      slot_.write(queue, scratch_);
    }
    last_written_size_ = size == 0 ? std::nullopt : std::optional<std::uint64_t>(size);
  }

  const std::optional<Buffer>& buffer() const noexcept { return slot_.buffer; }
  gpu_api::BindingResource binding() const { return slot_.binding(); }
  std::span<const std::byte> scratch() const noexcept { return scratch_; }
  std::optional<std::uint64_t> last_written_size() const noexcept { return last_written_size_; }

private:
  std::vector<std::byte> scratch_;
  detail::GpuBufferSlot slot_{gpu_core::buffer_usage::COPY_DST | gpu_core::buffer_usage::STORAGE, std::nullopt, false,
                              std::nullopt};
  std::optional<std::uint64_t> last_written_size_;
};

// Records of T written straight into the queue's staging memory of a dynamic
// uniform buffer. Dropping the writer hands the bytes to the queue, which
// copies them into the buffer ahead of the next submission.
template <GpuRecord T>
class DynamicUniformWriter {
public:
  explicit DynamicUniformWriter(detail::StagedRecords staged) : staged_(std::move(staged)) {}

  // Writes the record's members at the running offset and returns it; fatal
  // when the writer was sized for fewer records.
  std::uint32_t write(const T& value) {
    auto [offset, out] = staged_.next(gpu_size<T>());
    GpuRecordTraits<T>::write(value, out);
    return offset;
  }

  std::uint64_t capacity() const noexcept { return staged_.capacity(); }
  std::uint64_t alignment() const noexcept { return staged_.alignment(); }

private:
  detail::StagedRecords staged_;
};

// Many records of T, each at its own dynamic offset of one uniform buffer
// (usage copy-destination and uniform). Records start at 0, s, 2s, ... with s
// the record size rounded up to the alignment (256 unless given).
template <GpuRecord T>
class DynamicUniformBuffer {
public:
  DynamicUniformBuffer() : bytes_(256) {}
  explicit DynamicUniformBuffer(std::uint64_t alignment) : bytes_(alignment) {}

  void set_label(std::optional<std::string> label) { bytes_.slot().set_label(std::move(label)); }
  // Adds usage bits to the buffer made by the next creation.
  void add_usages(std::uint32_t usage) { bytes_.slot().usage |= usage; }
  std::uint32_t usages() const noexcept { return bytes_.slot().usage; }
  bool changed() const noexcept { return bytes_.slot().changed; }

  // Appends one record to the CPU copy; returns its dynamic offset.
  std::uint32_t push(const T& value) {
    auto [offset, out] = bytes_.push(gpu_size<T>());
    GpuRecordTraits<T>::write(value, out);
    return offset;
  }
  // Uploads the CPU copy: a new buffer of exactly its size when the old one
  // is too small (or after a label change), else one queue write.
  void write_buffer(const RenderDevice& device, const RenderQueue& queue) { bytes_.write_buffer(device, queue); }
  void clear() { bytes_.clear(); }

  // Sizes the GPU buffer for `max_count` records at the device's alignment
  // (at least 32) and opens a staging view over it; none when there is no
  // buffer to write (no records and no buffer yet) or the queue refuses the
  // view.
  std::optional<DynamicUniformWriter<T>> get_writer(std::uint64_t max_count, const RenderDevice& device,
                                                    const RenderQueue& queue) {
    auto staged = bytes_.open_writer(gpu_size<T>(), max_count, device, queue);
    if (!staged) return std::nullopt;
    return std::optional<DynamicUniformWriter<T>>(std::in_place, std::move(*staged));
  }

  bool is_empty() const noexcept { return bytes_.scratch().empty(); }
  const std::optional<Buffer>& buffer() const noexcept { return bytes_.slot().buffer; }
  // One record's bytes from the buffer's start, bound with a dynamic offset.
  gpu_api::BindingResource binding() const { return bytes_.slot().binding(gpu_size<T>()); }
  std::span<const std::byte> scratch() const noexcept { return bytes_.scratch(); }
  std::uint64_t alignment() const noexcept { return bytes_.alignment(); }

private:
  detail::DynamicUniformBytes bytes_;
};

}  // namespace kelvo::render
