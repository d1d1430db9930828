#pragma once
// Records one submission's transfers into a Vulkan command buffer. Every
// command is followed by a full memory barrier: the object model runs
// commands strictly in order, and a global barrier keeps that order on the
// device without tracking each resource (cheap on one queue; per-resource
// barriers would let independent copies overlap).

#include <memory>

#include "kelvo/gpu_core/backend.hpp"
#include "staging.hpp"

namespace kelvo::gpu_core::vulkan {

class VulkanExecutor final : public CommandExecutor {
public:
  VulkanExecutor(std::shared_ptr<Device> device, StagingArena& staging);
  ~VulkanExecutor() override;

  std::optional<CoreError> finish() override;
  void write_buffer(BufferTarget dst, std::span<const std::byte> data) override;
  void write_texture(TextureTarget dst, std::span<const std::byte> packed, const Extent3d& size) override;
  void copy_buffer_to_buffer(BufferTarget src, BufferTarget dst, std::uint64_t size) override;
  void copy_texture_to_buffer(TextureTarget src, BufferTarget dst, std::uint64_t bytes_per_row, std::uint64_t rows_per_image,
                              const Extent3d& size) override;
  void copy_buffer_to_texture(BufferTarget src, std::uint64_t bytes_per_row, std::uint64_t rows_per_image, TextureTarget dst,
                              const Extent3d& size) override;
  void copy_texture_to_texture(TextureTarget src, TextureTarget dst, const Extent3d& size) override;
  void fill_buffer(BufferTarget dst, std::uint64_t size, std::byte value) override;
  void clear_texture(TextureTarget dst, std::uint32_t layers, std::span<const std::byte> texel,
                     std::span<const std::byte> write_mask, const ClearValue& value) override;

private:
  void barrier();
  void fail(CoreError e);

  std::shared_ptr<Device> device_;
  StagingArena& staging_;
  std::unique_lock<std::mutex> lock_;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  std::optional<CoreError> error_;
  bool finished_ = false;
};

// Moves a texture the first time it is used into the GENERAL layout and
// zeroes it; a no-op afterwards.
void prepare_image(Device& device, VkCommandBuffer cmd, VulkanImage& image, StagingArena& staging);

// One region of an image, as a copy names it.
VkBufferImageCopy buffer_image_region(const TextureTarget& t, VkImageAspectFlags aspect, std::uint64_t bytes_per_row,
                                      std::uint64_t rows_per_image, const Extent3d& size, VkDeviceSize buffer_offset);

}  // namespace kelvo::gpu_core::vulkan
