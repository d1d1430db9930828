#pragma once
// Upload space for one submission: host-visible chunks handed out front to
// back and reused by the next submission once this one has completed.

#include <memory>
#include <span>
#include <vector>

#include "resources.hpp"

namespace kelvo::gpu_core::vulkan {

struct StagedBytes {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  std::byte* host = nullptr;
};

class StagingArena {
public:
  explicit StagingArena(std::shared_ptr<Device> device) : device_(std::move(device)) {}
  // `size` bytes aligned to 16; nullopt when the device is out of memory.
  std::optional<StagedBytes> reserve(VkDeviceSize size);
  std::optional<StagedBytes> push(std::span<const std::byte> data);
  // The submission that used the space has completed.
  void reset();

private:
  static constexpr VkDeviceSize CHUNK_BYTES = VkDeviceSize{8} << 20;
  std::shared_ptr<Device> device_;
  std::vector<std::shared_ptr<VulkanBuffer>> chunks_;
  std::vector<VkDeviceSize> sizes_;
  std::size_t current_ = 0;
  VkDeviceSize used_ = 0;
};

}  // namespace kelvo::gpu_core::vulkan
