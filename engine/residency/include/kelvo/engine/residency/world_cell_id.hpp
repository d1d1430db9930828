#pragma once
// The coordinate of one streamed world cell. The ledger, the cell index and
// the city world all key their books by it, so its order is the order of
// every cell list they hand out.

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace kelvo::engine::residency {

struct WorldCellId {
  std::int32_t x = 0;
  std::int32_t z = 0;

  // By x, then by z, both signed: (-1, 5) comes before (0, -5).
  friend constexpr auto operator<=>(const WorldCellId&, const WorldCellId&) = default;
};

// "WorldCellId { x: 2, z: -1 }"; the form error messages embed.
std::string to_string(WorldCellId cell);
std::ostream& operator<<(std::ostream& out, WorldCellId cell);

}  // namespace kelvo::engine::residency
