/*
 * Decides whether a rectangle has usable coordinates and ordered corners, accepting zero width or
 * depth.
 */
#include "kelvo/engine/residency/ground_rect.hpp"

#include <cmath>

namespace kelvo::engine::residency {

namespace {

// The limit is inclusive on both sides: 1e12 and -1e12 pass.
bool coord_valid(double v) { return std::isfinite(v) && std::fabs(v) <= MAX_GROUND_COORD; }

}  // namespace

bool is_valid(const GroundRect& rect) {
  return coord_valid(rect.min.x) && coord_valid(rect.min.z) && coord_valid(rect.max.x) &&
         coord_valid(rect.max.z) && rect.min.x <= rect.max.x && rect.min.z <= rect.max.z;
}

}  // namespace kelvo::engine::residency
