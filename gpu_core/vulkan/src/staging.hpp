#pragma once
// Upload space of one recording: host-visible chunks handed out front to
// back. A submission takes its chunks along (detach) and gives them back
// when the device has finished with it (recycle), so the next recording
// reuses them without allocating or zeroing new memory.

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
  struct Chunk {
    std::shared_ptr<VulkanBuffer> buffer;
    VkDeviceSize size = 0;
  };

  explicit StagingArena(std::shared_ptr<Device> device) : device_(std::move(device)) {}
  // `size` bytes aligned to 16; nullopt when the device is out of memory.
  std::optional<StagedBytes> reserve(VkDeviceSize size);
  std::optional<StagedBytes> push(std::span<const std::byte> data);
  // The current recording completed before the call returned: its space is
  // free again.
  void reset();
  // The current recording's space, for the submission that carries it; the
  // arena starts the next recording on other chunks.
  std::vector<Chunk> detach();
  // A submission that used `chunks` has completed.
  void recycle(std::vector<Chunk> chunks);

private:
  static constexpr VkDeviceSize CHUNK_BYTES = VkDeviceSize{8} << 20;
  // Free chunks kept beyond this are released: a burst of large uploads
  // should not pin its space forever.
  static constexpr std::size_t KEPT_FREE = 2;
  void keep_free(Chunk chunk);

  std::shared_ptr<Device> device_;
  std::vector<Chunk> chunks_;  // the current recording's, in use order
  std::vector<Chunk> free_;    // usual-size chunks no submission uses
  std::size_t current_ = 0;
  VkDeviceSize used_ = 0;
};

}  // namespace kelvo::gpu_core::vulkan
