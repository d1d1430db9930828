#pragma once
// Device memory in large blocks, one pool per memory type and tiling:
// resources take ranges of a block, so creating a buffer or texture costs no
// vkAllocateMemory once a block has room. Buffers and images keep separate
// pools, which keeps them off each other's bufferImageGranularity pages.
// Thread-safe: resources are freed from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vk_functions.hpp"

namespace kelvo::gpu_core::vulkan {

struct MemoryRange {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  std::byte* mapped = nullptr;  // host address of `offset`, null when not host-visible
  std::uint32_t pool = 0;
  std::uint32_t block = 0;
};

class MemoryPools {
public:
  // Blocks are `block_bytes` large; a resource larger than half a block gets
  // a block of its own size, released when the resource goes.
  MemoryPools(const DeviceFunctions& fns, VkDevice device, const VkPhysicalDeviceMemoryProperties& props,
              VkDeviceSize block_bytes = VkDeviceSize{64} << 20);
  ~MemoryPools();
  MemoryPools(const MemoryPools&) = delete;
  MemoryPools& operator=(const MemoryPools&) = delete;

  // nullopt when no memory type fits or the device is out of memory.
  // `want` is tried first, then `need` alone.
  std::optional<MemoryRange> allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags need,
                                      VkMemoryPropertyFlags want, bool image);
  void free(const MemoryRange& range);
  std::uint64_t bytes_in_use() const;
  std::uint64_t blocks_allocated() const;

private:
  struct Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    std::byte* mapped = nullptr;
    std::map<VkDeviceSize, VkDeviceSize> free;  // offset -> size, coalesced
    VkDeviceSize used = 0;
    bool dedicated = false;
  };
  struct Pool {
    std::uint32_t type = 0;
    bool image = false;
    std::vector<std::unique_ptr<Block>> blocks;  // null: released
  };

  std::optional<std::uint32_t> find_type(std::uint32_t bits, VkMemoryPropertyFlags flags) const;
  Pool& pool_for(std::uint32_t type, bool image, std::uint32_t& index);
  std::optional<MemoryRange> take(Pool& pool, std::uint32_t pool_index, VkDeviceSize size, VkDeviceSize align);
  void release(Block& block);

  const DeviceFunctions& fns_;
  VkDevice device_;
  VkPhysicalDeviceMemoryProperties props_;
  VkDeviceSize block_bytes_;
  mutable std::mutex mutex_;
  std::vector<Pool> pools_;
  std::uint64_t in_use_ = 0;
  std::uint64_t blocks_ = 0;
};

}  // namespace kelvo::gpu_core::vulkan
