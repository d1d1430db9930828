#include "kelvo/game/world/square_gap.hpp"

#include <cmath>

namespace kelvo::game::world {

namespace {

float axis_gap(std::int32_t i, float size, float p) {
  const float centre = (static_cast<float>(i) + 0.5f) * size;
  const float gap = std::fabs(centre - p) - size / 2.0f;
  // Written so that a NaN stays NaN instead of reading as inside.
  return gap < 0.0f ? 0.0f : gap;
}

}  // namespace

float squared_square_gap(engine::residency::WorldCellId cell, float size, float px, float pz) {
  const float gx = axis_gap(cell.x, size, px);
  const float gz = axis_gap(cell.z, size, pz);
  return gx * gx + gz * gz;
}

float square_gap(engine::residency::WorldCellId cell, float size, float px, float pz) {
  return std::sqrt(squared_square_gap(cell, size, px, pz));
}

}  // namespace kelvo::game::world
