#include "kelvo/game/asset_cache/bytes.hpp"

#include <sys/mman.h>

namespace kelvo::game::asset_cache::detail {

void* allocate_blob_storage(std::size_t bytes) {
  if (bytes < HUGE_PAGE_BYTES) return ::operator new(bytes);
  const std::size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  void* p = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
  if (p == nullptr) throw std::bad_alloc();
  // Advice only: without huge pages the buffer works the same, just slower.
  ::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void free_blob_storage(void* p, std::size_t bytes) noexcept {
  if (bytes < HUGE_PAGE_BYTES) {
    ::operator delete(p);
  } else {
    std::free(p);
  }
}

}  // namespace kelvo::game::asset_cache::detail
