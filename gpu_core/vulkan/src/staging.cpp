#include "staging.hpp"

#include <cstring>

namespace kelvo::gpu_core::vulkan {

std::optional<StagedBytes> StagingArena::reserve(VkDeviceSize size) {
  const VkDeviceSize need = (size + 15) & ~VkDeviceSize{15};
  while (current_ < chunks_.size()) {
    if (used_ + need <= chunks_[current_].size) {
      StagedBytes s{chunks_[current_].buffer->handle(), used_, chunks_[current_].buffer->bytes().data() + used_};
      used_ += need;
      return s;
    }
    ++current_;
    used_ = 0;
  }
  if (need <= CHUNK_BYTES && !free_.empty()) {
    chunks_.push_back(std::move(free_.back()));
    free_.pop_back();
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

void StagingArena::reset() { recycle(detach()); }

std::vector<StagingArena::Chunk> StagingArena::detach() {
  std::vector<Chunk> out;
  out.swap(chunks_);
  current_ = 0;
  used_ = 0;
  return out;
}

void StagingArena::recycle(std::vector<Chunk> chunks) {
  for (Chunk& c : chunks) keep_free(std::move(c));
}

void StagingArena::keep_free(Chunk chunk) {
  if (chunk.size <= CHUNK_BYTES && free_.size() < KEPT_FREE) free_.push_back(std::move(chunk));
}

}  // namespace kelvo::gpu_core::vulkan
