#include "kelvo/engine/residency/ground_rect.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::engine::residency {

namespace {

bool coord_valid(double v) { return std::isfinite(v) && std::fabs(v) <= MAX_GROUND_COORD; }

// Zero when the intervals overlap or touch.
double axis_gap(double a_min, double a_max, double b_min, double b_max) {
  return std::max({a_min - b_max, b_min - a_max, 0.0});
}

}  // namespace

bool is_valid(const GroundRect& rect) {
  return coord_valid(rect.min.x) && coord_valid(rect.min.z) && coord_valid(rect.max.x) &&
         coord_valid(rect.max.z) && rect.min.x <= rect.max.x && rect.min.z <= rect.max.z;
}

double squared_gap(const GroundRect& a, const GroundRect& b) {
  const double gx = axis_gap(a.min.x, a.max.x, b.min.x, b.max.x);
  const double gz = axis_gap(a.min.z, a.max.z, b.min.z, b.max.z);
  return gx * gx + gz * gz;
}

}  // namespace kelvo::engine::residency
