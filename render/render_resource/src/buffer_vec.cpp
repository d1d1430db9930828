/*
 * Creates the GPU buffer behind a vector and uploads its laid-out bytes, reusing the buffer while
 * the data fits and the label is unchanged.
 */
#include "kelvo/render/render_resource/buffer_vec.hpp"

namespace kelvo::render::detail {

Buffer create_vec_buffer(const RenderDevice& device, const std::string& label, std::uint64_t size,
                         std::uint32_t usage) {
  return device.create_buffer(gpu_api::BufferDescriptor{label, size, usage | gpu_core::buffer_usage::COPY_DST, false});
}

void upload_laid_out(const RenderDevice& device, const RenderQueue& queue, std::span<const std::byte> data,
                     std::uint64_t element_size, const std::string& label, std::uint32_t usage,
                     std::optional<Buffer>& buffer, std::size_t& capacity, bool& label_changed) {
  if (data.empty()) return;
  const std::size_t needed = data.size() / element_size;
  // Capacity counts elements, not bytes: 96 bytes of 16-byte elements need 6. A changed label also
  // forces a new buffer, which is sized to the present data and so may be smaller than the old
  // one.
  if (needed > capacity || label_changed) {
    capacity = needed;
    buffer = create_vec_buffer(device, label, std::uint64_t(needed) * element_size, usage);
    label_changed = false;
  }
  if (buffer) queue.queue.write_buffer(buffer->object, 0, data);
}

}  // namespace kelvo::render::detail
