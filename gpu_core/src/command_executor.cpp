#include <mutex>
#include <new>
#include <utility>

#include "kelvo/gpu_core/backend.hpp"

namespace kelvo::gpu_core {

namespace {

// The block of the last executor dropped and its size.
struct SpareBlock {
  std::mutex mutex;
  void* block = nullptr;
  std::size_t size = 0;
};

SpareBlock& spare() {
  static SpareBlock s;
  return s;
}

}  // namespace

void* CommandExecutor::operator new(std::size_t size) {
  SpareBlock& s = spare();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.block != nullptr && s.size == size) return std::exchange(s.block, nullptr);
  }
  return ::operator new(size);
}

void CommandExecutor::operator delete(void* block, std::size_t size) noexcept {
  SpareBlock& s = spare();
  void* other = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    other = std::exchange(s.block, block);
    s.size = size;
  }
  // Unsized: clang declares the sized form only with -fsized-deallocation.
  if (other != nullptr) ::operator delete(other);
}

}  // namespace kelvo::gpu_core
