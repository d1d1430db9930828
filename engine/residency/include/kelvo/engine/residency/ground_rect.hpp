#pragma once
// Axis-aligned rectangles on the ground plane (x, z), in world units.

namespace kelvo::engine::residency {

// Largest coordinate (and keep radius) the cell index accepts; it keeps every
// square of a gap distance finite.
inline constexpr double MAX_GROUND_COORD = 1e12;

struct GroundPoint {
  double x = 0.0;
  double z = 0.0;

  friend constexpr bool operator==(const GroundPoint&, const GroundPoint&) = default;
};

// `min` may equal `max` on either axis: a point is a rectangle.
struct GroundRect {
  GroundPoint min;
  GroundPoint max;

  friend constexpr bool operator==(const GroundRect&, const GroundRect&) = default;
};

// All four coordinates finite and within 1e12, and min not above max.
bool is_valid(const GroundRect& rect);

// Squared distance between the closest points of two rectangles; 0 when they
// touch or overlap. Inline: the index walk calls it once per node and entry.
inline double squared_gap(const GroundRect& a, const GroundRect& b) {
  // Per axis the largest of the two one-sided gaps and 0.
  auto axis_gap = [](double a_min, double a_max, double b_min, double b_max) {
    const double gap = a_min - b_max > b_min - a_max ? a_min - b_max : b_min - a_max;
    return gap > 0.0 ? gap : 0.0;
  };
  const double gx = axis_gap(a.min.x, a.max.x, b.min.x, b.max.x);
  const double gz = axis_gap(a.min.z, a.max.z, b.min.z, b.max.z);
  return gx * gx + gz * gz;
}

}  // namespace kelvo::engine::residency
