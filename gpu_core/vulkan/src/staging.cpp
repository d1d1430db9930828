#include "staging.hpp"

#include <cstring>

namespace kelvo::gpu_core::vulkan {

std::optional<StagedBytes> StagingArena::reserve(VkDeviceSize size) {
  const VkDeviceSize need = (size + 15) & ~VkDeviceSize{15};
  while (current_ < chunks_.size()) {
    if (used_ + need <= sizes_[current_]) {
      StagedBytes s{chunks_[current_]->handle(), used_, chunks_[current_]->bytes().data() + used_};
      used_ += need;
      return s;
    }
    ++current_;
    used_ = 0;
  }
  const VkDeviceSize bytes = std::max(CHUNK_BYTES, need);
  auto chunk = VulkanBuffer::create(device_, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  if (!chunk) return std::nullopt;
  chunks_.push_back(std::move(chunk));
  sizes_.push_back(bytes);
  current_ = chunks_.size() - 1;
  used_ = need;
  return StagedBytes{chunks_[current_]->handle(), 0, chunks_[current_]->bytes().data()};
}

std::optional<StagedBytes> StagingArena::push(std::span<const std::byte> data) {
  auto s = reserve(data.size());
  if (s && !data.empty()) std::memcpy(s->host, data.data(), data.size());
  return s;
}

void StagingArena::reset() {
  // One large submission should not pin its space forever: keep one chunk
  // of the usual size.
  if (chunks_.size() > 1 || (!sizes_.empty() && sizes_[0] > CHUNK_BYTES)) {
    const bool keep_first = !sizes_.empty() && sizes_[0] <= CHUNK_BYTES;
    chunks_.resize(keep_first ? 1 : 0);
    sizes_.resize(keep_first ? 1 : 0);
  }
  current_ = 0;
  used_ = 0;
}

}  // namespace kelvo::gpu_core::vulkan
