/*
 * Recycles command lists through one mutex-guarded stack: take() pops the list returned last, or
 * makes an empty one, and give_back() pushes a cleared list unless it has no storage, is too large
 * or the stack is full.
 */
#include "pass_command_store.hpp"

namespace kelvo::gpu_core {

PassCommandList PassCommandStore::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.empty()) return {};
  PassCommandList list = std::move(free_.back());
  free_.pop_back();
  return list;
}

void PassCommandStore::give_back(PassCommandList&& list) {
  if (list.capacity() == 0 || list.capacity() > MAX_KEPT_CAPACITY) return;
  PassCommandList kept = std::move(list);
  kept.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.size() < MAX_KEPT_LISTS) free_.push_back(std::move(kept));
}

std::size_t PassCommandStore::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return free_.size();
}

}  // namespace kelvo::gpu_core
