/*
 * Handles uniform data as bytes: layouts for plain vectors, a slot holding one GPU buffer, and
 * dynamic uniforms whose records sit at aligned offsets. Dynamic records take one of two paths.
 * Either push lays them out in a CPU scratch vector that write_buffer uploads, or open_writer
 * opens a view of the GPU buffer's contents and StagedRecords::next hands out places in it. Both
 * paths return the 32-bit offset to bind each record with. Broken size or alignment rules stop the
 * program through fw::fatal.
 */
#include "kelvo/render/render_resource/uniform_buffer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "fw/core/fatal.hpp"
#include "kelvo/render/render_resource/batched_uniform_buffer.hpp"

namespace kelvo::render {

namespace {

struct PlainLayouts {
  // Must stay the first member: members are initialised in declaration order, and the two pointers
  // below are obtained from this set.
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* vec4_f32 = set.vec(4, set.f32());
  const gpu_core::layout::Type* vec4_u32 = set.vec(4, set.u32());
};

const PlainLayouts& plain_layouts() {
  // Built once on first use and kept until the program ends, so the layout pointers handed out
  // stay the same from call to call.
  static const PlainLayouts layouts;
  return layouts;
}

}  // namespace

const gpu_core::layout::LayoutSet& plain_gpu_layouts() { return plain_layouts().set; }
const gpu_core::layout::Type* GpuRecordTraits<fw::Vec4>::layout() { return plain_layouts().vec4_f32; }
const gpu_core::layout::Type* GpuRecordTraits<fw::UVec4>::layout() { return plain_layouts().vec4_u32; }

std::uint32_t uniform_batch_capacity(const gpu_core::Limits& limits, std::uint64_t stride) {
  constexpr std::uint64_t MAX_BATCH_BYTES = 1u << 20;
  // Whole records that fit one binding, capped at 1 MiB. With a stride of 256, a limit of 65536
  // gives 256 records, and a limit of 2 MiB is cut to 1 MiB and gives 4096. The stride must not be
  // zero; one larger than the cap gives 0.
  const std::uint64_t bytes = std::min<std::uint64_t>(limits.max_uniform_buffer_binding_size, MAX_BATCH_BYTES);
  return static_cast<std::uint32_t>(bytes / stride);
}

namespace detail {

void GpuBufferSlot::create_with(const RenderDevice& device, std::span<const std::byte> bytes) {
  buffer = device.create_buffer_with_data(label.value_or(std::string()), bytes, usage);
  // The new buffer already has the current label and usage, so no change is pending any more.
  changed = false;
}

void GpuBufferSlot::create_empty(const RenderDevice& device, std::uint64_t size) {
  buffer = device.create_buffer(gpu_api::BufferDescriptor{label.value_or(std::string()), size, usage, false});
  changed = false;
}

void GpuBufferSlot::write(const RenderQueue& queue, std::span<const std::byte> bytes) const {
  // Does nothing without a buffer. The bytes go to offset 0 and must fit, so callers compare the
  // capacity first.
  if (buffer) queue.queue.write_buffer(buffer->object, 0, bytes);
}

gpu_api::BindingResource GpuBufferSlot::binding(std::optional<std::uint64_t> size) const {
  if (!buffer) fw::fatal("Failed to get buffer");
  // The result points at the handle inside this slot, so the slot must outlive its use. An absent
  // size binds the rest of the buffer.
  return gpu_api::BindingResource{gpu_api::BufferBinding{&buffer->object, 0, size}};
}

gpu_core::layout::RecordWriter lay_out(std::vector<std::byte>& scratch, std::uint64_t at, std::uint64_t size) {
  // Grows but never shrinks, filling with zeros. A record of 80 bytes at 256 after one at 0 takes
  // scratch from 80 to 336 bytes and leaves 80..256 zero as padding. Growth may move the storage,
  // so a writer returned earlier must not be used after it.
  if (scratch.size() < at + size) scratch.resize(at + size, std::byte{0});
  return gpu_core::layout::RecordWriter(std::span(scratch).subspan(at, size));
}

std::uint64_t device_uniform_alignment(const gpu_core::Limits& limits) {
  const std::uint64_t a = limits.min_uniform_buffer_offset_alignment;
  // Zero has no bit set, so it is refused here as well.
  if (!std::has_single_bit(a)) {
    fw::fatal("The minimum uniform buffer offset alignment " + std::to_string(a) + " is not a power of two");
  }
  return a;
}

void check_dynamic_alignment(std::uint64_t alignment) {
  if (!std::has_single_bit(alignment)) {
    fw::fatal("The minimum uniform buffer offset alignment " + std::to_string(alignment) + " is not a power of two");
  }
  // A power of two alone is not enough: 16 passes the first test and stops here.
  if (alignment < 32) {
    fw::fatal("The minimum uniform buffer offset alignment " + std::to_string(alignment) + " is below 32");
  }
}

std::pair<std::uint32_t, gpu_core::layout::RecordWriter> StagedRecords::next(std::uint64_t size) {
  // Tests the record's own size, not its padded size, so the last record needs no room for
  // padding. With a capacity of 512, an alignment of 256 and records of 80 bytes, offsets 0 and
  // 256 succeed and the third call stops at 512.
  if (offset_ + size > capacity_) {
    fw::fatal("Dynamic uniform buffer too small: a record of " + std::to_string(size) + " bytes, " +
              std::to_string(capacity_ - std::min(offset_, capacity_)) + " bytes left");
  }
  const auto offset = static_cast<std::uint32_t>(offset_);
  gpu_core::layout::RecordWriter out(view_.bytes().subspan(offset_, size));
  offset_ += round_up(size, alignment_);
  return {offset, out};
}

DynamicUniformBytes::DynamicUniformBytes(std::uint64_t alignment)
    : alignment_(alignment), slot_{gpu_core::buffer_usage::COPY_DST | gpu_core::buffer_usage::UNIFORM} {
  if (!std::has_single_bit(alignment)) {
    fw::fatal("The minimum uniform buffer offset alignment " + std::to_string(alignment) + " is not a power of two");
  }
}

std::pair<std::uint32_t, gpu_core::layout::RecordWriter> DynamicUniformBytes::push(std::uint64_t size) {
  // Dynamic offsets are 32 bits wide, so this must come before the cast, which would silently cut
  // the value.
  if (offset_ > std::numeric_limits<std::uint32_t>::max()) fw::fatal("Dynamic uniform offset does not fit 32 bits");
  const auto offset = static_cast<std::uint32_t>(offset_);
  auto out = gpu_core::layout::RecordWriter::zeroed(lay_out(scratch_, offset_, size).bytes());
  // Only the offset is padded. After two 80-byte records at alignment 256, scratch ends at 336
  // while the next record goes to 512.
  offset_ += round_up(size, alignment_);
  return {offset, out};
}

void DynamicUniformBytes::write_buffer(const RenderDevice& device, const RenderQueue& queue) {
  const std::uint64_t size = scratch_.size();
  // A pending change with no data is left for later: the old buffer stays and the flag remains set
  // until there are bytes to upload.
  if (slot_.capacity() < size || (slot_.changed && size > 0)) {
    slot_.create_with(device, scratch_);
  } else if (slot_.buffer) {
    slot_.write(queue, scratch_);
  }
}

void DynamicUniformBytes::clear() {
  // The offset is reset together with the bytes, since push places records by it. The GPU buffer
  // stays for reuse.
  scratch_.clear();
  offset_ = 0;
}

std::optional<StagedRecords> DynamicUniformBytes::open_writer(std::uint64_t record_size, std::uint64_t count,
                                                              const RenderDevice& device, const RenderQueue& queue) {
  // The record writer serves no alignment below 32: a device asking for
  // less gets 32, which every such device accepts as well.
  const std::uint64_t alignment =
      std::max<std::uint64_t>(device_uniform_alignment(device.device.limits()), MIN_DYNAMIC_ALIGNMENT);
  const std::uint64_t step = round_up(record_size, alignment);
  // Dividing the maximum by count finds an overflow before the multiplication below can wrap. The
  // zero test keeps the division defined.
  if (count != 0 && step > std::numeric_limits<std::uint64_t>::max() / count) {
    fw::fatal("Dynamic uniform buffer size overflows: " + std::to_string(count) + " records of " +
              std::to_string(step) + " bytes");
  }
  const std::uint64_t size = step * count;
  // Made without data, because the records arrive through the view opened below.
  if (slot_.capacity() < size || (slot_.changed && size > 0)) slot_.create_empty(device, size);
  if (!slot_.buffer || slot_.buffer->object.size() == 0) return std::nullopt;
  // Covers the whole buffer, which may be larger than this call needs when an earlier one was
  // bigger. The same full size is handed on as the capacity.
  auto view = queue.write_buffer_with(*slot_.buffer, 0, slot_.buffer->object.size());
  if (!view) return std::nullopt;
  check_dynamic_alignment(alignment);
  return std::optional<StagedRecords>(std::in_place, std::move(*view), slot_.buffer->object.size(), alignment);
}

}  // namespace detail

}  // namespace kelvo::render
