#pragma once
// The river map: which ground-plane points lie over river water and which
// are dry ground (not over water, or over water on a bridge deck). Built
// once at start-up from the river layout, read-only afterwards, so any
// number of threads may query it at once.
//
//   const rivers::RiverMap map = rivers::RiverMap::from_embedded();
//   if (!map.is_dry_ground(position, /*vehicles_only=*/true)) ...
//
// Cost: a query is one binary search over the sorted cells, a bounds check
// of the few polygons listed in the point's 96-unit cell and an even-odd
// test of those whose bounds hold the point (at most 19 channels and 4 decks for the built-in layout); it never
// allocates and never fails. NaN coordinates fall into cell (0, 0).
//
// Failure: a layout that does not read, holds a non-finite coordinate or a
// polygon spanning more than 1,024 cells along an axis stops the program
// with "Invalid Kelvo river layout" (the detail names the fault).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/math/vec3.hpp"
#include "kelvo/game/records/river_layout.hpp"

namespace kelvo::game::rivers {

inline constexpr float RIVER_CELL_SIZE = 96.0f;
// The widest a polygon may be, in cells along either axis; the city's
// rivers span about 200, so anything wider is a broken coordinate.
inline constexpr std::int64_t RIVER_MAX_CELL_SPAN = 1024;

struct RiverCellKey {
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend auto operator<=>(const RiverCellKey&, const RiverCellKey&) = default;
};

// The polygons whose bounding box touches one cell, ascending, no repeats.
struct RiverCell {
  std::vector<std::size_t> channels;
  std::vector<std::size_t> bridges;
  friend bool operator==(const RiverCell&, const RiverCell&) = default;
};

struct RiverBridge {
  bool carries_vehicles = false;
  Polygon deck;
};

// floor(v / 96) in single precision, saturated to the 32-bit range (NaN 0).
std::int32_t river_cell_of(float v) noexcept;

// Even-odd rule in single precision; fewer than two points contain nothing.
bool polygon_contains(const Vec2* points, std::size_t count, float x, float z) noexcept;
inline bool polygon_contains(const Polygon& polygon, float x, float z) noexcept {
  return polygon_contains(polygon.data(), polygon.size(), x, z);
}

class RiverMap {
public:
  RiverMap() = default;

  // The built-in layout; stops the program when it is invalid.
  static RiverMap from_embedded();
  // A layout text; stops the program when it does not read or is invalid.
  static RiverMap from_text(std::string_view text);
  // An already read layout; stops the program when it is invalid.
  static RiverMap from_layout(Layout layout);

  // Only x and z of the position count.
  bool in_channel(const fw::Vec3& position) const noexcept;
  bool is_dry_ground(const fw::Vec3& position, bool vehicles_only) const noexcept;

  const std::vector<Polygon>& channels() const noexcept { return channels_; }
  const std::vector<RiverBridge>& bridges() const noexcept { return bridges_; }
  // Ordered by cell x, then cell z.
  const std::vector<std::pair<RiverCellKey, RiverCell>>& cells() const noexcept { return cells_; }
  // The cell's lists, or null when no polygon touches it.
  const RiverCell* cell_at(RiverCellKey key) const noexcept;

  // A polygon's bounds with a rounding margin on x: a point outside them is
  // outside the polygon under the even-odd test above, so queries skip the
  // polygon without reading its points.
  struct Bounds {
    float min_x = 0.0f, max_x = 0.0f, min_z = 0.0f, max_z = 0.0f;
    bool may_contain(float x, float z) const noexcept {
      return z >= min_z && z < max_z && x >= min_x && x <= max_x;
    }
  };

private:
  bool in_any_channel(const RiverCell& cell, float x, float z) const noexcept;
  bool in_polygon(const std::vector<Vec2>& points, const std::vector<std::size_t>& offsets, std::size_t i, float x,
                  float z) const noexcept {
    return polygon_contains(points.data() + offsets[i], offsets[i + 1] - offsets[i], x, z);
  }

  std::vector<Polygon> channels_;
  std::vector<Bounds> channel_bounds_;
  std::vector<Bounds> deck_bounds_;
  // The same polygons' points back to back, and the cell keys alone, so a
  // query reads a few contiguous arrays instead of chasing allocations.
  std::vector<Vec2> channel_points_, deck_points_;
  std::vector<std::size_t> channel_offsets_, deck_offsets_;
  std::vector<RiverCellKey> keys_;
  std::vector<RiverBridge> bridges_;
  std::vector<std::pair<RiverCellKey, RiverCell>> cells_;
};

}  // namespace kelvo::game::rivers
