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
// touch or overlap.
double squared_gap(const GroundRect& a, const GroundRect& b);

}  // namespace kelvo::engine::residency
