/*
 * Answers whether a position lies in a river channel, and whether it is dry or carried by a bridge
 * deck. Loading checks the layout, lists each polygon in the grid cells its bounding box touches,
 * and flattens points and bounds into arrays indexed like the polygons. A query finds its cell by
 * binary search in the sorted keys, then tests the polygons listed there, bounds first and exact
 * outline after. A bad layout is fatal while loading, so queries have no error to report.
 */
#include "kelvo/game/scenery/river_map.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/math/float.hpp"
#include "kelvo/game/records/builtin_texts.hpp"

namespace kelvo::game::rivers {
namespace {

constexpr std::string_view INVALID_LAYOUT = "Invalid Kelvo river layout";

struct CellRange {
  std::int32_t x0 = 0, x1 = -1, z0 = 0, z1 = -1;  // inclusive; empty when x1 < x0
};

// The cells the polygon's bounding box touches. A coordinate that is not
// finite, or a box wider than the limit, would make the loops below run
// over billions of cells: such a layout is refused instead.
CellRange cell_range(const Polygon& polygon, std::string_view what, std::size_t index) {
  CellRange r;
  // The default range ends before it starts, so register_polygon makes no cells for an empty
  // polygon.
  if (polygon.empty()) return r;
  float min_x = polygon[0][0], max_x = min_x, min_z = polygon[0][1], max_z = min_z;
  for (const Vec2& p : polygon) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
      fw::fatal_with_detail(std::string(INVALID_LAYOUT),
                            std::string(what) + " " + std::to_string(index) + " has a coordinate that is not finite");
    }
    min_x = std::min(min_x, p[0]);
    max_x = std::max(max_x, p[0]);
    min_z = std::min(min_z, p[1]);
    max_z = std::max(max_z, p[1]);
  }
  r = {river_cell_of(min_x), river_cell_of(max_x), river_cell_of(min_z), river_cell_of(max_z)};
  // Spans in 64 bits: near the saturated limits a 32-bit difference wraps.
  const std::int64_t span_x = std::int64_t{r.x1} - r.x0 + 1;
  const std::int64_t span_z = std::int64_t{r.z1} - r.z0 + 1;
  if (span_x > RIVER_MAX_CELL_SPAN || span_z > RIVER_MAX_CELL_SPAN) {
    fw::fatal_with_detail(std::string(INVALID_LAYOUT), std::string(what) + " " + std::to_string(index) + " spans " +
                                                           std::to_string(std::max(span_x, span_z)) + " cells");
  }
  return r;
}

// The member pointer chooses which list of the cell grows, channels or bridges. A cell is created
// the first time a polygon touches it.
template <class Member>
void register_polygon(std::map<RiverCellKey, RiverCell>& cells, const CellRange& r, std::size_t index, Member list) {
  // The counters are 64 bits wide so that the loop can step past x1 even when x1 is the largest
  // 32-bit value.
  for (std::int64_t x = r.x0; x <= r.x1; ++x) {
    for (std::int64_t z = r.z0; z <= r.z1; ++z) {
      RiverCell& cell = cells[RiverCellKey{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)}];
      (cell.*list).push_back(index);  // indices arrive ascending, each once per cell
    }
  }
}

// Bounds of a polygon with fewer than two points hold nothing. The x
// margin covers the rounding of the crossing abscissa, which may land a
// few ulps outside the edge's own x range; z needs none, because edges are
// chosen by exact comparisons.
RiverMap::Bounds bounds_of(const Polygon& polygon) {
  if (polygon.size() < 2) return {1.0f, 0.0f, 1.0f, 0.0f};
  RiverMap::Bounds b{polygon[0][0], polygon[0][0], polygon[0][1], polygon[0][1]};
  for (const Vec2& p : polygon) {
    b.min_x = std::min(b.min_x, p[0]);
    b.max_x = std::max(b.max_x, p[0]);
    b.min_z = std::min(b.min_z, p[1]);
    b.max_z = std::max(b.max_z, p[1]);
  }
  // The margin grows with the coordinates, as float rounding does: for x from -100 to 300 it is
  // 401 * 1e-5, about 0.004.
  const float margin = (std::fabs(b.min_x) + std::fabs(b.max_x) + 1.0f) * 1e-5f;
  b.min_x -= margin;
  b.max_x += margin;
  return b;
}

}  // namespace

// Rounding down, not toward zero, keeps cells the same width across the origin: a v just below
// zero falls in cell -1, not 0. The saturating cast lets far-off positions land in a limit cell
// instead of overflowing.
std::int32_t river_cell_of(float v) noexcept { return fw::saturating_cast<std::int32_t>(std::floor(v / RIVER_CELL_SIZE)); }

// Even-odd test: a ray from the point toward larger x flips the answer at each edge it crosses,
// with a last edge closing the outline. For a square from (0, 0) to (4, 4) and the point (1, 2),
// only the edge at x = 4 lies ahead, so one flip leaves the point inside.
bool polygon_contains(const Vec2* polygon, std::size_t n, float x, float z) noexcept {
  if (n < 2) return false;
  bool inside = false;
  for (std::size_t k = 0; k < n; ++k) {
    const Vec2& a = polygon[k];
    const Vec2& b = polygon[k + 1 == n ? 0 : k + 1];
    // An end exactly at z counts as below, so a ray through a vertex where the outline goes on
    // upward crosses once, not twice. Horizontal edges are skipped here too, which keeps the
    // divisor below from being zero.
    if ((a[1] > z) == (b[1] > z)) continue;
    const float cross = (z - a[1]) * (b[0] - a[0]) / (b[1] - a[1]) + a[0];
    if (cross > x) inside = !inside;
  }
  return inside;
}

RiverMap RiverMap::from_embedded() { return from_text(builtin::river_layout_json()); }

RiverMap RiverMap::from_text(std::string_view text) {
  fw::Expected<Layout, json::Error> layout = read_river_layout(text);
  if (!layout) fw::fatal_with_detail(std::string(INVALID_LAYOUT), layout.error().to_string());
  return from_layout(std::move(*layout));
}

RiverMap RiverMap::from_layout(Layout layout) {
  // Every range is checked before any cell is made, so a refused layout
  // costs no memory.
  std::vector<CellRange> channel_ranges, bridge_ranges;
  channel_ranges.reserve(layout.channels.size());
  bridge_ranges.reserve(layout.bridges.size());
  for (std::size_t i = 0; i < layout.channels.size(); ++i)
    channel_ranges.push_back(cell_range(layout.channels[i], "channel", i));
  for (std::size_t j = 0; j < layout.bridges.size(); ++j)
    bridge_ranges.push_back(cell_range(layout.bridges[j].deck, "bridge", j));

  // The ordered map matters: the last loop copies it in key order, and cell_at needs keys_ sorted
  // for its binary search.
  std::map<RiverCellKey, RiverCell> cells;
  for (std::size_t i = 0; i < channel_ranges.size(); ++i)
    register_polygon(cells, channel_ranges[i], i, &RiverCell::channels);
  for (std::size_t j = 0; j < bridge_ranges.size(); ++j)
    register_polygon(cells, bridge_ranges[j], j, &RiverCell::bridges);

  RiverMap map;
  // The polygons are moved out of the layout from here on, so bounds and flat points are taken
  // from the map's own copies.
  map.channels_ = std::move(layout.channels);
  map.bridges_.reserve(layout.bridges.size());
  for (Bridge& b : layout.bridges) map.bridges_.push_back(RiverBridge{b.flagged, std::move(b.deck)});
  for (const Polygon& c : map.channels_) map.channel_bounds_.push_back(bounds_of(c));
  for (const RiverBridge& b : map.bridges_) map.deck_bounds_.push_back(bounds_of(b.deck));
  // Offsets hold one entry more than there are polygons; polygon i owns the points from offset i
  // up to offset i + 1. Outlines of 4 and 3 points give 0, 4, 7.
  map.channel_offsets_.push_back(0);
  for (const Polygon& c : map.channels_) {
    map.channel_points_.insert(map.channel_points_.end(), c.begin(), c.end());
    map.channel_offsets_.push_back(map.channel_points_.size());
  }
  map.deck_offsets_.push_back(0);
  for (const RiverBridge& b : map.bridges_) {
    map.deck_points_.insert(map.deck_points_.end(), b.deck.begin(), b.deck.end());
    map.deck_offsets_.push_back(map.deck_points_.size());
  }
  map.cells_.reserve(cells.size());
  map.keys_.reserve(cells.size());
  // keys_ and cells_ must be filled together, since a position in one is used as the position in
  // the other.
  for (auto& [key, cell] : cells) {
    map.keys_.push_back(key);
    map.cells_.emplace_back(key, std::move(cell));
  }
  return map;
}

const RiverCell* RiverMap::cell_at(RiverCellKey key) const noexcept {
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  // lower_bound gives the first key not below the wanted one, which may be a different cell; null
  // means that no polygon's box touches this cell.
  if (it == keys_.end() || *it != key) return nullptr;
  return &cells_[static_cast<std::size_t>(it - keys_.begin())].second;
}

bool RiverMap::in_any_channel(const RiverCell& cell, float x, float z) const noexcept {
  for (std::size_t i : cell.channels)
    if (channel_bounds_[i].may_contain(x, z) && in_polygon(channel_points_, channel_offsets_, i, x, z)) return true;
  return false;
}

bool RiverMap::in_channel(const fw::Vec3& position) const noexcept {
  const RiverCell* cell = cell_at({river_cell_of(position.x), river_cell_of(position.z)});
  return cell && in_any_channel(*cell, position.x, position.z);
}

// Decks matter only over water, so a position outside the channels is dry at once. With
// vehicles_only set, a deck that carries no vehicles is passed over, and the water below it still
// counts. Height plays no part; only x and z are read.
bool RiverMap::is_dry_ground(const fw::Vec3& position, bool vehicles_only) const noexcept {
  const RiverCell* cell = cell_at({river_cell_of(position.x), river_cell_of(position.z)});
  if (!cell || !in_any_channel(*cell, position.x, position.z)) return true;
  for (std::size_t j : cell->bridges) {
    const RiverBridge& bridge = bridges_[j];
    if (vehicles_only && !bridge.carries_vehicles) continue;
    if (deck_bounds_[j].may_contain(position.x, position.z) &&
        in_polygon(deck_points_, deck_offsets_, j, position.x, position.z))
      return true;
  }
  return false;
}

}  // namespace kelvo::game::rivers
