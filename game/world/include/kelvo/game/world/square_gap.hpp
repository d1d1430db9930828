#pragma once
// Square gap: how far a point lies outside a cell's square in the x-z
// plane, per axis max(|centre - p| - size / 2, 0) with the centre of cell i
// at (i + 0.5) size. Every streaming decision about cells and districts
// (what to load, keep, collide with or detail) measures distance this way,
// in 32-bit floats, so a point inside the square is at distance 0 and the
// reach does not depend on where inside the cell the focus stands.
//
// A NaN coordinate gives NaN (it is never read as inside); callers decide
// how a NaN compares.

#include "kelvo/engine/residency/world_cell_id.hpp"

namespace kelvo::game::world {

// The sum of the two squared per-axis gaps.
float squared_square_gap(engine::residency::WorldCellId cell, float size, float px, float pz);

// Its square root.
float square_gap(engine::residency::WorldCellId cell, float size, float px, float pz);

}  // namespace kelvo::game::world
