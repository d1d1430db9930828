#pragma once
// Buffers and images as the core's DeviceMemory. Buffers live in host-
// visible memory (device-local too where the device has such memory), so
// the core's mapping state machine maps them by handing out their bytes;
// images live in device memory and are read back by copies.

#include <memory>

#include "device.hpp"
#include "kelvo/gpu_core/backend.hpp"

namespace kelvo::gpu_core::vulkan {

class VulkanBuffer final : public DeviceMemory {
public:
  // nullptr when the device is out of memory.
  static std::shared_ptr<VulkanBuffer> create(std::shared_ptr<Device> device, std::uint64_t bytes, VkBufferUsageFlags usage);
  ~VulkanBuffer() override;
  std::span<std::byte> bytes() override { return {range_.mapped, size_}; }
  VkBuffer handle() const { return buffer_; }

private:
  // Only create() names it: the buffer and its count in one allocation.
  struct Made {};

public:
  explicit VulkanBuffer(Made) {}

private:
  std::shared_ptr<Device> device_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  MemoryRange range_;
  std::uint64_t size_ = 0;
};

class VulkanImage final : public DeviceMemory {
public:
  static std::shared_ptr<VulkanImage> create(std::shared_ptr<Device> device, const HostTextureLayout& layout);
  // One image of a swapchain, for one acquisition: the swapchain owns the
  // image and its memory, the wrapper releases neither.
  static std::shared_ptr<VulkanImage> presentable(std::shared_ptr<Device> device, VkImage image, VkFormat format,
                                                  const TextureDescriptor& desc);
  ~VulkanImage() override;
  std::span<std::byte> bytes() override { return {}; }
  VkImage handle() const { return image_; }
  VkFormat format() const { return format_; }
  VkImageAspectFlags aspects() const { return aspects_; }
  const TextureDescriptor& desc() const { return desc_; }
  bool cube_compatible() const { return cube_compatible_; }
  // Images stay in the GENERAL layout their whole life; the first command
  // that touches one moves it there and zeroes it (a new texture reads as
  // zero, as the object model promises).
  bool ready = false;

private:
  // Only create() and presentable() name it: the image and its count in
  // one allocation.
  struct Made {};

public:
  explicit VulkanImage(Made) {}

private:
  std::shared_ptr<Device> device_;
  VkImage image_ = VK_NULL_HANDLE;
  MemoryRange range_;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspects_ = 0;
  TextureDescriptor desc_;
  bool cube_compatible_ = false;
  bool owned_ = true;
};

// The barrier of an image's first use: whatever it held is dropped and it
// moves to the GENERAL layout it keeps for life, ready for the transfer
// write that zeroes it. The caller picks the stages.
inline VkImageMemoryBarrier first_use_barrier(VkImage image, const VkImageSubresourceRange& range) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = 0;
  b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = range;
  return b;
}

}  // namespace kelvo::gpu_core::vulkan
