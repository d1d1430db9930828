#pragma once
// Arrays of GPU elements on devices with and without storage buffers.
//
// BatchedUniformBuffer gathers elements into fixed-size batches; each batch
// is one record of a dynamic uniform buffer, bound at that batch's dynamic
// offset, and always occupies capacity x element size bytes (the unfilled
// tail zero). A batch holds min(uniform binding limit, 1 MiB) / element size
// elements, so one batch fits one uniform binding.
//
// ElementArrayBuffer is the array the renderer keeps per frame: the batched
// form on devices without storage buffers per shader stage, a storage vector
// otherwise, chosen once at creation.
//
// Threads: one owner at a time. Failures: an offset alignment below 32 or not
// a power of two stops the program when a batched buffer is made.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"

namespace kelvo::render {

// Where a pushed element went: its position in its batch (or in the storage
// vector) and, in the batched form only, the batch's dynamic offset.
struct ElementArrayIndex {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> dynamic_offset;
  friend bool operator==(const ElementArrayIndex&, const ElementArrayIndex&) = default;
};

// Batch capacity for elements of `stride` bytes under the device's limits.
std::uint32_t uniform_batch_capacity(const gpu_core::Limits& limits, std::uint64_t stride);

template <GpuRecord T>
class BatchedUniformBuffer {
public:
  explicit BatchedUniformBuffer(const gpu_core::Limits& limits)
      : uniforms_(checked_alignment(limits)),
        batch_capacity_(uniform_batch_capacity(limits, gpu_stride<T>())),
        dynamic_offset_alignment_(static_cast<std::uint32_t>(uniforms_.alignment())) {
    batch_.reserve(batch_capacity_);
  }

  ElementArrayIndex push(const T& element) {
    const ElementArrayIndex at{static_cast<std::uint32_t>(batch_.size()), current_offset_};
    batch_.push_back(element);
    if (batch_.size() >= batch_capacity_) flush();
    return at;
  }

  // Pushes the batch into the uniforms as one record (elements at their
  // stride, the rest zero) and starts the next batch at the next offset.
  void flush() {
    const std::uint64_t stride = gpu_stride<T>();
    const std::uint64_t size = std::uint64_t(batch_capacity_ == 0 ? 1 : batch_capacity_) * stride;
    auto [offset, out] = uniforms_.push(size);
    (void)offset;
    std::uint64_t at = 0;
    for (const T& e : batch_) {
      GpuRecordTraits<T>::write(e, out.sub(at, gpu_size<T>()));
      at += stride;
    }
    current_offset_ += static_cast<std::uint32_t>(((size - 1) | (dynamic_offset_alignment_ - 1)) + 1);
    batch_.clear();
  }

  void write_buffer(const RenderDevice& device, const RenderQueue& queue) {
    if (!batch_.empty()) flush();
    uniforms_.write_buffer(device, queue);
  }

  void clear() {
    uniforms_.clear();
    current_offset_ = 0;
    batch_.clear();
  }

  std::uint32_t batch_capacity() const noexcept { return batch_capacity_; }
  std::uint32_t current_offset() const noexcept { return current_offset_; }
  std::size_t batch_len() const noexcept { return batch_.size(); }
  const detail::DynamicUniformBytes& uniforms() const noexcept { return uniforms_; }
  const std::optional<Buffer>& buffer() const noexcept { return uniforms_.slot().buffer; }
  // One batch from the buffer's start, bound with a batch's dynamic offset.
  gpu_api::BindingResource binding() const {
    return uniforms_.slot().binding(std::uint64_t(batch_capacity_ == 0 ? 1 : batch_capacity_) * gpu_stride<T>());
  }

private:
  static std::uint64_t checked_alignment(const gpu_core::Limits& limits) {
    const std::uint64_t a = detail::device_uniform_alignment(limits);
    detail::check_dynamic_alignment(a);
    return a;
  }

  detail::DynamicUniformBytes uniforms_;
  std::vector<T> batch_;
  std::uint32_t batch_capacity_;
  std::uint32_t current_offset_ = 0;
  std::uint32_t dynamic_offset_alignment_;
};

// Records of T laid out at their stride in one storage buffer (usage storage
// and copy-destination, no label), grown exactly like BufferVec.
template <GpuRecord T>
class GpuRecordVec {
public:
  std::uint32_t push(const T& element) {
    const std::uint64_t stride = gpu_stride<T>();
    const auto index = static_cast<std::uint32_t>(data_.size() / stride);
    GpuRecordTraits<T>::write(element, detail::lay_out(data_, data_.size(), stride).sub(0, gpu_size<T>()));
    return index;
  }
  void clear() { data_.clear(); }
  std::size_t size() const noexcept { return data_.size() / gpu_stride<T>(); }
  std::span<const std::byte> data() const noexcept { return data_; }

  void write_buffer(const RenderDevice& device, const RenderQueue& queue) {
    detail::upload_laid_out(device, queue, data_, gpu_stride<T>(), std::string(), gpu_core::buffer_usage::STORAGE,
                            buffer_, capacity_, label_changed_);
  }
  const std::optional<Buffer>& buffer() const noexcept { return buffer_; }

private:
  std::vector<std::byte> data_;
  std::optional<Buffer> buffer_;
  std::size_t capacity_ = 0;
  bool label_changed_ = false;
};

template <GpuRecord T>
class ElementArrayBuffer {
public:
  // The batched form when the device allows no storage buffer per shader
  // stage, the storage form otherwise.
  explicit ElementArrayBuffer(const gpu_core::Limits& limits) {
    if (limits.max_storage_buffers_per_shader_stage == 0) {
      form_.template emplace<BatchedUniformBuffer<T>>(limits);
    } else {
      form_.template emplace<GpuRecordVec<T>>();
    }
  }
  explicit ElementArrayBuffer(const RenderDevice& device) : ElementArrayBuffer(device.device.limits()) {}

  // Storage form: the element's position, no dynamic offset.
  ElementArrayIndex push(const T& element) {
    if (auto* b = batched()) return b->push(element);
    return ElementArrayIndex{std::get<GpuRecordVec<T>>(form_).push(element), std::nullopt};
  }
  void write_buffer(const RenderDevice& device, const RenderQueue& queue) {
    std::visit([&](auto& f) { f.write_buffer(device, queue); }, form_);
  }
  void clear() {
    std::visit([](auto& f) { f.clear(); }, form_);
  }

  bool is_batched() const noexcept { return form_.index() == 0; }
  BatchedUniformBuffer<T>* batched() noexcept { return std::get_if<BatchedUniformBuffer<T>>(&form_); }
  const BatchedUniformBuffer<T>* batched() const noexcept { return std::get_if<BatchedUniformBuffer<T>>(&form_); }
  GpuRecordVec<T>* storage() noexcept { return std::get_if<GpuRecordVec<T>>(&form_); }
  const GpuRecordVec<T>* storage() const noexcept { return std::get_if<GpuRecordVec<T>>(&form_); }
  const std::optional<Buffer>& buffer() const noexcept {
    return std::visit([](const auto& f) -> const std::optional<Buffer>& { return f.buffer(); }, form_);
  }

private:
  std::variant<BatchedUniformBuffer<T>, GpuRecordVec<T>> form_{std::in_place_index<1>};
};

}  // namespace kelvo::render
