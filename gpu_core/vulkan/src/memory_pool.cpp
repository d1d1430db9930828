/*
 * Hands out ranges of large VkDeviceMemory blocks and takes them back. allocate() picks a memory
 * type, finds the pool for it and has take() carve an aligned range from a free list; when nothing
 * fits, it adds a block first. free() finds the block again through the indices in the
 * MemoryRange, merges the range with its free neighbours and may return the block to the device.
 * One mutex guards the pools, the counters and the spare map nodes; the helpers that change these
 * take no lock themselves and count on allocate() or free() holding it.
 */
#include "memory_pool.hpp"

namespace kelvo::gpu_core::vulkan {

MemoryPools::MemoryPools(const DeviceFunctions& fns, VkDevice device, const VkPhysicalDeviceMemoryProperties& props,
                         VkDeviceSize block_bytes)
    : fns_(fns), device_(device), props_(props), block_bytes_(block_bytes) {}

// Frees blocks even when ranges of them are still handed out, and takes no lock: the device must
// still exist and no other thread may be using the pools.
MemoryPools::~MemoryPools() {
  for (Pool& p : pools_) {
    for (auto& b : p.blocks) {
      if (b) release(*b);
    }
  }
}

std::optional<std::uint32_t> MemoryPools::find_type(std::uint32_t bits, VkMemoryPropertyFlags flags) const {
  for (std::uint32_t i = 0; i < props_.memoryTypeCount; ++i) {
    // Bit i of `bits` permits type i, and the type must have all of `flags`, though it may have
    // more. With bits 0b110, type 0 is skipped and type 1 is tested first; the lowest match wins.
    if ((bits & (1u << i)) != 0 && (props_.memoryTypes[i].propertyFlags & flags) == flags) return i;
  }
  return std::nullopt;
}

MemoryPools::Pool& MemoryPools::pool_for(std::uint32_t type, bool image, std::uint32_t& index) {
  for (std::uint32_t i = 0; i < pools_.size(); ++i) {
    if (pools_[i].type == type && pools_[i].image == image) {
      index = i;
      return pools_[i];
    }
  }
  // The push may move the pools, so a Pool& holds only until the next pool_for() call. The index
  // stays good, as pools are never removed.
  pools_.push_back(Pool{type, image, {}});
  index = static_cast<std::uint32_t>(pools_.size() - 1);
  return pools_.back();
}

std::optional<MemoryRange> MemoryPools::take(Pool& pool, std::uint32_t pool_index, VkDeviceSize size, VkDeviceSize align) {
  for (std::uint32_t bi = 0; bi < pool.blocks.size(); ++bi) {
    Block* b = pool.blocks[bi].get();
    if (b == nullptr || b->dedicated) continue;
    for (auto it = b->free.begin(); it != b->free.end(); ++it) {
      // Rounds up to a multiple of `align`. A free range of 1000 bytes at 100, asked for 300 bytes
      // aligned to 256, gives start 256 and leaves 156 bytes free before it and 544 after.
      const VkDeviceSize start = (it->first + align - 1) / align * align;
      const VkDeviceSize end = it->first + it->second;
      if (start + size > end) continue;
      const VkDeviceSize before = start - it->first;
      const VkDeviceSize after = end - (start + size);
      // Copied out because remove_free() invalidates `it`, and add_free() may reuse the same node
      // under another key.
      const VkDeviceSize at = it->first;
      remove_free(*b, it);
      if (before > 0) add_free(*b, at, before);
      if (after > 0) add_free(*b, start + size, after);
      b->used += size;
      return MemoryRange{b->memory, start, size, b->mapped ? b->mapped + start : nullptr, pool_index, bi};
    }
  }
  return std::nullopt;
}

std::optional<MemoryRange> MemoryPools::allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags need,
                                                 VkMemoryPropertyFlags want, bool image) {
  std::optional<std::uint32_t> type = find_type(req.memoryTypeBits, need | want);
  if (!type) type = find_type(req.memoryTypeBits, need);
  if (!type) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint32_t pool_index = 0;
  Pool& pool = pool_for(*type, image, pool_index);
  const VkDeviceSize align = req.alignment == 0 ? 1 : req.alignment;
  const bool dedicated = req.size > block_bytes_ / 2;
  if (!dedicated) {
    if (auto r = take(pool, pool_index, req.size, align)) {
      in_use_ += r->size;
      return r;
    }
  }
  auto block = std::make_unique<Block>();
  block->size = dedicated ? req.size : block_bytes_;
  block->dedicated = dedicated;
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.allocationSize = block->size;
  info.memoryTypeIndex = *type;
  if (fns_.vkAllocateMemory(device_, &info, nullptr, &block->memory) != VK_SUCCESS) return std::nullopt;
  // Mapped once for the life of the block: Vulkan forbids mapping memory that is already mapped,
  // so the ranges of a block share this one address.
  if ((props_.memoryTypes[*type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0) {
    void* p = nullptr;
    if (fns_.vkMapMemory(device_, block->memory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) {
      // Block has no destructor that frees its memory, so dropping the unique_ptr alone would leak
      // it.
      fns_.vkFreeMemory(device_, block->memory, nullptr);
      return std::nullopt;
    }
    block->mapped = static_cast<std::byte*>(p);
  }
  block->free.emplace(0, block->size);
  ++blocks_;
  // Reuse a released slot so block indices of live ranges stay valid.
  std::uint32_t bi = 0;
  while (bi < pool.blocks.size() && pool.blocks[bi]) ++bi;
  if (bi == pool.blocks.size()) pool.blocks.push_back(nullptr);
  pool.blocks[bi] = std::move(block);
  auto r = take(pool, pool_index, req.size, align);
  if (!r && dedicated) {
    // A dedicated block is skipped by take(); hand it out whole.
    Block& b = *pool.blocks[bi];
    b.free.clear();
    b.used = b.size;
    r = MemoryRange{b.memory, 0, b.size, b.mapped, pool_index, bi};
  }
  if (r) in_use_ += r->size;
  return r;
}

// `range` must come from allocate() and be given back once: its indices are used unchecked, and
// both counters are unsigned.
void MemoryPools::free(const MemoryRange& range) {
  std::lock_guard<std::mutex> lock(mutex_);
  Pool& pool = pools_[range.pool];
  std::unique_ptr<Block>& slot = pool.blocks[range.block];
  Block& b = *slot;
  in_use_ -= range.size;
  b.used -= range.size;
  VkDeviceSize start = range.offset;
  VkDeviceSize size = range.size;
  // Finds the neighbours on both sides. Freeing 256 bytes at 256 between free ranges [0, 256) and
  // [512, 1024) first grows to [0, 512), then to [0, 1024).
  auto next = b.free.lower_bound(start);
  if (next != b.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      size += prev->second;
      // `next` survives this, since taking one element out of a map leaves iterators to the others
      // valid.
      remove_free(b, prev);
    }
  }
  if (next != b.free.end() && start + size == next->first) {
    size += next->second;
    remove_free(b, next);
  }
  add_free(b, start, size);
  if (b.used != 0) return;
  // An empty block goes back to the device unless it is the pool's last
  // shared block (kept to avoid allocating again at once).
  std::size_t shared_live = 0;
  // The block just emptied is still in its slot and counts too, so a shared block goes only when
  // another shared one remains.
  for (auto& other : pool.blocks) {
    if (other && !other->dedicated) ++shared_live;
  }
  if (b.dedicated || shared_live > 1) {
    release(b);
    slot.reset();
    --blocks_;
  }
}

void MemoryPools::add_free(Block& block, VkDeviceSize offset, VkDeviceSize size) {
  if (spare_nodes_.empty()) {
    block.free.emplace(offset, size);
    return;
  }
  FreeRanges::node_type node = std::move(spare_nodes_.back());
  spare_nodes_.pop_back();
  node.key() = offset;
  node.mapped() = size;
  block.free.insert(std::move(node));
}

void MemoryPools::remove_free(Block& block, FreeRanges::iterator it) {
  FreeRanges::node_type node = block.free.extract(it);
  if (spare_nodes_.size() < MAX_SPARE_NODES) spare_nodes_.push_back(std::move(node));
}

void MemoryPools::release(Block& block) {
  if (block.mapped != nullptr) fns_.vkUnmapMemory(device_, block.memory);
  fns_.vkFreeMemory(device_, block.memory, nullptr);
  block.memory = VK_NULL_HANDLE;
  block.mapped = nullptr;
}

std::uint64_t MemoryPools::bytes_in_use() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return in_use_;
}

std::uint64_t MemoryPools::blocks_allocated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_;
}

}  // namespace kelvo::gpu_core::vulkan
