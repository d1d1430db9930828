#pragma once
// Finding a known cell near a point: candidates are a base cell plus each
// offset in turn, looked up in the caller's ordered set of known cells; a
// found cell counts when its square lies within 2.5 units of the point in
// the horizontal plane (per axis max(|s k + s/2 - p| - s/2, 0)).
//
// Cost: one ordered lookup per offset.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "fw/math/vec2.hpp"

namespace kelvo::game::world {

using CellKey = std::pair<std::int32_t, std::int32_t>;  // (x, z), ordered by x then z

inline constexpr float CELL_REACH = 2.5f;

struct CellHit {
  CellKey cell;
  float distance = 0.0f;
};

// Distance from the point (x, z) to the square of `cell` of side `size`.
float square_gap(CellKey cell, float size, fw::Vec2 point_xz);

// Over all offsets, the counted cell nearest the point (the first found
// wins a tie).
std::optional<CellHit> nearest_cell_within(const std::set<CellKey>& known, CellKey base,
                                           std::span<const CellKey> offsets, float size, fw::Vec2 point_xz);
// The first counted cell in offset order.
std::optional<CellHit> first_cell_within(const std::set<CellKey>& known, CellKey base,
                                         std::span<const CellKey> offsets, float size, fw::Vec2 point_xz);

}  // namespace kelvo::game::world
