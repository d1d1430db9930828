#pragma once
// Copying the rows of a block that grew into its fresh, larger block.

#include <cstddef>

namespace fw::detail {

// Copies n bytes from src to dst, which do not overlap. Large copies store
// past the caches: the copied rows are not read again soon (appends go to
// the new tail), so plain stores would first read every destination line
// from memory and then push the rows being appended out of the cache.
void copy_to_fresh(void* dst, const void* src, std::size_t n) noexcept;

}  // namespace fw::detail
