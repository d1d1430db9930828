/*
 * Hands out pieces of mapped transfer buffers, filling one chunk after another. reserve and push
 * take from the current chunks; detach sets those aside under a ticket so that the arena starts
 * afresh, and recycle with that ticket offers them to the free list, where reserve looks before it
 * creates a buffer.
 */
#include "staging.hpp"

#include <algorithm>
#include <cstring>

namespace kelvo::gpu_core::vulkan {

std::optional<StagedBytes> StagingArena::reserve(VkDeviceSize size) {
  // Rounds up to 16, which keeps each offset a multiple of 16: 1 becomes 16, 17 becomes 32 and 0
  // stays 0.
  const VkDeviceSize need = (size + 15) & ~VkDeviceSize{15};
  while (current_ < chunks_.size()) {
    if (used_ + need <= chunks_[current_].size) {
      StagedBytes s{chunks_[current_].buffer->handle(), used_, chunks_[current_].buffer->bytes().data() + used_};
      used_ += need;
      return s;
    }
    // The room left in this chunk stays unused until the chunk is recycled.
    ++current_;
    used_ = 0;
  }
  // The smallest free chunk that holds it.
  auto fit = free_.end();
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->size >= need && (fit == free_.end() || it->size < fit->size)) fit = it;
  }
  if (fit != free_.end()) {
    chunks_.push_back(std::move(*fit));
    free_.erase(fit);
  } else {
    const VkDeviceSize bytes = std::max(CHUNK_BYTES, need);
    auto buffer = VulkanBuffer::create(device_, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    if (!buffer) return std::nullopt;
    chunks_.push_back(Chunk{std::move(buffer), bytes});
  }
  current_ = chunks_.size() - 1;
  used_ = need;
  return StagedBytes{chunks_[current_].buffer->handle(), 0, chunks_[current_].buffer->bytes().data()};
}

std::optional<StagedBytes> StagingArena::push(std::span<const std::byte> data) {
  auto s = reserve(data.size());
  if (s && !data.empty()) std::memcpy(s->host, data.data(), data.size());
  return s;
}

// The chunks are reusable at once, so work that uses them must have finished.
void StagingArena::reset() { recycle(detach()); }

std::uint64_t StagingArena::detach() {
  SetAside& aside = set_aside_.emplace_back();
  aside.ticket = next_ticket_++;
  aside.chunks.swap(chunks_);
  if (!spare_lists_.empty()) {
    chunks_.swap(spare_lists_.back());
    spare_lists_.pop_back();
  }
  current_ = 0;
  used_ = 0;
  return aside.ticket;
}

void StagingArena::recycle(std::uint64_t ticket) {
  auto it = std::find_if(set_aside_.begin(), set_aside_.end(), [&](const SetAside& a) { return a.ticket == ticket; });
  if (it == set_aside_.end()) return;
  for (Chunk& c : it->chunks) keep_free(std::move(c));
  it->chunks.clear();
  // The emptied list keeps its capacity for a later detach.
  spare_lists_.push_back(std::move(it->chunks));
  set_aside_.erase(it);
}

VkDeviceSize StagingArena::free_bytes() const {
  VkDeviceSize bytes = 0;
  for (const Chunk& c : free_) bytes += c.size;
  return bytes;
}

void StagingArena::keep_free(Chunk chunk) {
  // A chunk that would push the total over the cap is dropped instead of kept.
  if (free_bytes() + chunk.size <= KEPT_FREE_BYTES) free_.push_back(std::move(chunk));
}

}  // namespace kelvo::gpu_core::vulkan
