#pragma once
// Upload space of one recording: host-visible chunks handed out front to
// back. A submission's chunks are set aside under a ticket (detach) and
// come back when the device has finished with it (recycle), so the next
// recording reuses them without allocating or zeroing new memory. Free
// chunks are kept up to KEPT_FREE_BYTES, enough for the recordings of two
// frames in flight that each fill several chunks (large clears): a fixed
// count of two chunks made such a frame create a device buffer per clear.
// The lists that hold chunks keep their storage too: a warm arena makes
// no allocation.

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
  // Sets the current recording's space aside for the submission that
  // carries it and returns its ticket; the arena starts the next recording
  // on other chunks.
  std::uint64_t detach();
  // The submission that holds `ticket` has completed: its space is free.
  void recycle(std::uint64_t ticket);
  // Bytes of the free chunks (for tests).
  VkDeviceSize free_bytes() const;

  static constexpr VkDeviceSize CHUNK_BYTES = VkDeviceSize{8} << 20;
  // Free chunks kept beyond this are released: a burst of large uploads
  // should not pin its space forever.
  static constexpr VkDeviceSize KEPT_FREE_BYTES = VkDeviceSize{64} << 20;

private:
  struct SetAside {
    std::uint64_t ticket = 0;
    std::vector<Chunk> chunks;
  };
  void keep_free(Chunk chunk);

  std::shared_ptr<Device> device_;
  std::vector<Chunk> chunks_;  // the current recording's, in use order
  std::vector<Chunk> free_;    // chunks no submission uses
  std::vector<SetAside> set_aside_;           // submitted recordings' chunks, oldest first
  std::vector<std::vector<Chunk>> spare_lists_;  // emptied chunk lists, storage kept
  std::uint64_t next_ticket_ = 1;
  std::size_t current_ = 0;
  VkDeviceSize used_ = 0;
};

}  // namespace kelvo::gpu_core::vulkan
