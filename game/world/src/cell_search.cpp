/*
 * Looks through a set of known cells for one whose square lies within CELL_REACH of a point,
 * trying a caller's offsets around a base cell in the order given. Both public searches run the
 * same loop with a different policy: one keeps the smallest distance, the other returns at its
 * first match, so there the offset order decides the answer.
 */
#include "kelvo/game/world/cell_search.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::game::world {
namespace {

// With size 100 and k = 2 the centre is 250, so p = 320 gives 70 - 50 = 20 and p = 260 gives 0.
float axis_gap(std::int32_t k, float size, float p) {
  const float centre = size * static_cast<float>(k) + size / 2.0f;
  return std::max(std::fabs(centre - p) - size / 2.0f, 0.0f);
}

template <class Keep>
std::optional<CellHit> search(const std::set<CellKey>& known, CellKey base, std::span<const CellKey> offsets, float size,
                              fw::Vec2 p, Keep keep) {
  std::optional<CellHit> best;
  for (const CellKey& o : offsets) {
    const CellKey cell{base.first + o.first, base.second + o.second};
    if (!known.contains(cell)) continue;
    const float d = square_gap(cell, size, p);
    // Written as a negated test so that a NaN distance is skipped too.
    if (!(d <= CELL_REACH)) continue;
    if (!keep(best, d)) continue;
    best = CellHit{cell, d};
    if constexpr (requires { Keep::first_only; }) return best;
  }
  return best;
}

// The strict comparison lets the earlier offset win a tie.
struct KeepNearest {
  bool operator()(const std::optional<CellHit>& best, float d) const { return !best || d < best->distance; }
};
struct KeepFirst {
  static constexpr bool first_only = true;
  bool operator()(const std::optional<CellHit>&, float) const { return true; }
};

}  // namespace

float square_gap(CellKey cell, float size, fw::Vec2 p) {
  const float gx = axis_gap(cell.first, size, p.x), gz = axis_gap(cell.second, size, p.y);
  return std::sqrt(gx * gx + gz * gz);
}

std::optional<CellHit> nearest_cell_within(const std::set<CellKey>& known, CellKey base, std::span<const CellKey> offsets,
                                           float size, fw::Vec2 p) {
  return search(known, base, offsets, size, p, KeepNearest{});
}

std::optional<CellHit> first_cell_within(const std::set<CellKey>& known, CellKey base, std::span<const CellKey> offsets,
                                         float size, fw::Vec2 p) {
  return search(known, base, offsets, size, p, KeepFirst{});
}

}  // namespace kelvo::game::world
