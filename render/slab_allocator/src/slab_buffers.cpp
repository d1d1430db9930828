/*
 * Creates, resizes and fills the GPU buffers behind slabs. General buffers are created unmapped
 * and filled later through staged writes or a GPU copy from their smaller predecessor, while a
 * large buffer is mapped at creation and filled on the spot. Both kinds add the extra usages to
 * those of the layout, and the label is worded from the combined set.
 */
#include <cstring>
#include "fw/core/text.hpp"

#include "kelvo/render/slab_allocator/slab_allocator.hpp"

namespace kelvo::render::slab_detail {
namespace {

std::string slab_label(const char* kind, const std::string& name, SlabId id, std::uint32_t usages) {
  return fw::format("{} {} slab {} ({}buffer)", kind, name, id.value, slab_class_word(usages));
}

}  // namespace

Buffer create_general_buffer(const RenderDevice& device, const std::string& name, SlabId id,
                             const ElementLayout& layout, std::uint32_t slot_capacity, std::uint32_t extra_usages) {
  namespace u = gpu_core::buffer_usage;
  const std::uint32_t usages = layout.usages | extra_usages;
  // COPY_SRC lets a later resize read this buffer, and COPY_DST lets copies and staged writes fill
  // it. The cast makes the size product 64-bit: 2 elements a slot, 100 slots and 14 bytes give
  // 2800.
  return device.create_buffer(gpu_api::BufferDescriptor{
      .label = slab_label("general", name, id, usages),
      .size = static_cast<std::uint64_t>(layout.elements_per_slot) * slot_capacity * layout.element_size,
      .usage = usages | u::COPY_SRC | u::COPY_DST,
      .mapped_at_creation = false,
  });
}

void copy_on_gpu(const RenderDevice& device, const RenderQueue& queue, const std::string& name, const Buffer& from,
                 const Buffer& to, std::uint64_t bytes) {
  gpu_api::CommandEncoder encoder = device.device.create_command_encoder(name + " slab resize encoder");
  // Copies from the start of one buffer to the start of the other, so slot offsets stay valid;
  // bytes must fit in both.
  encoder.copy_buffer_to_buffer(from.object, 0, to.object, 0, bytes);
  queue.queue.submit(std::move(encoder).finish());
}

Buffer create_large_buffer(const RenderDevice& device, const std::string& name, SlabId id, const ElementLayout& layout,
                           std::uint64_t byte_len, std::uint32_t extra_usages,
                           const std::function<void(std::span<std::byte>)>& fill) {
  namespace u = gpu_core::buffer_usage;
  const std::uint32_t usages = layout.usages | extra_usages;
  Buffer buffer = device.create_buffer(gpu_api::BufferDescriptor{
      .label = slab_label("large", name, id, usages),
      .size = (byte_len + 3) / 4 * 4,
      .usage = usages | u::COPY_DST,
      .mapped_at_creation = true,
  });
  {
    auto view = buffer.object.whole().get_mapped_range_mut();
    if (view) {
      std::span<std::byte> bytes = view->bytes();
      // The buffer is rounded up to whole words, so 6 bytes of data get 8. The callback sees just
      // the 6 and the last 2 are zeroed.
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(byte_len, bytes.size()));
      fill(bytes.first(len));
      std::memset(bytes.data() + len, 0, bytes.size() - len);
    } else {
      FW_ERROR(LOG_TARGET, "large {} slab {} could not be mapped: {}", name, id.value, view.error());
    }
  }
  // Unmapped even when mapping failed; the caller then gets a buffer whose data was not filled in.
  buffer.object.unmap();
  return buffer;
}

bool write_staged(const RenderQueue& queue, const Buffer& buffer, std::uint64_t offset, std::uint64_t len,
                  const std::function<void(std::span<std::byte>)>& fill) {
  std::optional<gpu_api::StagingWriteView> view = queue.queue.write_buffer_with(buffer.object, offset, len);
  // Without a view the callback is not run, and the caller learns of it from the result.
  if (!view) return false;
  fill(view->bytes());
  return true;  // dropping the view queues the write
}

}  // namespace kelvo::render::slab_detail
