#pragma once
// The byte buffers of the cache: blobs of up to 96 MiB that are filled by a
// read right after they are made. Two costs dominate at that size and are
// avoided here: zero-filling the buffer before the read overwrites it
// (elements are left uninitialised when a size is given without values),
// and one page fault per 4 KiB page on first touch (large buffers are
// 2 MiB-aligned and marked for huge pages, so the kernel maps them 2 MiB
// at a time). Together they halve the time of verifying a large blob.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace kelvo::game::asset_cache {

namespace detail {

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

void* allocate_blob_storage(std::size_t bytes);
void free_blob_storage(void* p, std::size_t bytes) noexcept;

}  // namespace detail

template <class T>
struct BlobAllocator {
  using value_type = T;

  BlobAllocator() = default;
  template <class U>
  BlobAllocator(const BlobAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(detail::allocate_blob_storage(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { detail::free_blob_storage(p, n * sizeof(T)); }

  // Default-initialisation: a resize without a value leaves bytes unset.
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }

  friend bool operator==(const BlobAllocator&, const BlobAllocator&) { return true; }
};

using Bytes = std::vector<std::byte, BlobAllocator<std::byte>>;

}  // namespace kelvo::game::asset_cache
