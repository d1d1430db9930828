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
  using FreeRanges = std::map<VkDeviceSize, VkDeviceSize>;  // offset -> size, coalesced
  struct Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    std::byte* mapped = nullptr;
    FreeRanges free;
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
  // Adds the free range [offset, offset + size) to `block`, in a node kept
  // from an earlier split or merge when there is one.
  void add_free(Block& block, VkDeviceSize offset, VkDeviceSize size);
  // Removes the free range at `it`, keeping its node for add_free.
  void remove_free(Block& block, FreeRanges::iterator it);

  const DeviceFunctions& fns_;
  VkDevice device_;
  VkPhysicalDeviceMemoryProperties props_;
  VkDeviceSize block_bytes_;
  mutable std::mutex mutex_;
  std::vector<Pool> pools_;
  std::uint64_t in_use_ = 0;
  std::uint64_t blocks_ = 0;
  // Nodes of free ranges removed, for the next ranges: a renderer makes
  // and drops buffers every frame, and each split or merge of a range was a
  // node allocated and freed.
  static constexpr std::size_t MAX_SPARE_NODES = 64;
  std::vector<FreeRanges::node_type> spare_nodes_;
};

}  // namespace kelvo::gpu_core::vulkan
