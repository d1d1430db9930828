#pragma once
// Id of one slab. Ids are handed out in increasing order from 0 and wrap
// after 4294967294; 4294967295 is never an id, so an optional id fits in 32
// bits. Ids print as decimal numbers.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelvo::render {

struct SlabId {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  std::uint32_t value = 0;

  SlabId next() const { return SlabId{value >= NONE - 1 ? 0u : value + 1}; }
  friend auto operator<=>(SlabId, SlabId) = default;
};

}  // namespace kelvo::render

template <>
struct std::hash<kelvo::render::SlabId> {
  std::size_t operator()(kelvo::render::SlabId id) const noexcept { return std::hash<std::uint32_t>{}(id.value); }
};
