#pragma once
// Small shared pieces of the cloth operations: the four-place nearest list
// the vertex binding and the re-fit keep, and the total order of floats
// their sorts and comparisons use.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kelvo::apparel::detail {

// Puts (item, d) at place c, shifting the later places down (the last drops out).
template <class Index>
void place_at(std::array<Index, 4>& items, std::array<float, 4>& distances, std::size_t c, Index item,
              float d) noexcept {
  for (std::size_t s = 3; s > c; --s) {
    distances[s] = distances[s - 1];
    items[s] = items[s - 1];
  }
  distances[c] = d;
  items[c] = item;
}

// Inserts (item, d) at the first place whose distance is strictly greater
// than d, shifting the later places down (the last drops out). An equal
// distance never displaces an earlier place.
template <class Index>
void insert_nearest(std::array<Index, 4>& items, std::array<float, 4>& distances, Index item, float d) noexcept {
  // The places are in ascending order: nothing to do unless the last is farther.
  if (!(distances[3] > d)) return;
  for (std::size_t c = 0; c < 4; ++c) {
    if (distances[c] > d) {
      place_at(items, distances, c, item, d);
      return;
    }
  }
}

// The same with ties broken by the lower index, so the result (the four
// smallest (distance, index) pairs in that order) does not depend on the
// order the items are offered in. Offered in ascending index order it is
// insert_nearest's.
template <class Index>
void insert_nearest_by_index(std::array<Index, 4>& items, std::array<float, 4>& distances, Index item,
                             float d) noexcept {
  if (d > distances[3]) return;
  for (std::size_t c = 0; c < 4; ++c) {
    if (distances[c] > d || (distances[c] == d && items[c] > item)) {
      place_at(items, distances, c, item, d);
      return;
    }
  }
}

// Total order of floats as an integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int32_t total_order_key(float f) noexcept {
  const std::int32_t bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

}  // namespace kelvo::apparel::detail
