/*
 * Derives the rest normal of a cloth quad and the capsule of a limb from plain points.
 */
#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"

#include <algorithm>

namespace kelvo::apparel {

fw::Vec3 ClothQuad::rest_normal_of(fw::Vec3 a, fw::Vec3 b, fw::Vec3 c, fw::Vec3 d) noexcept {
  return (b - a).cross(d - c).normalize_or_zero();
}

LimbCapsule LimbCapsule::between(fw::Vec3 start, fw::Vec3 end, float radius) noexcept {
  LimbCapsule c;
  c.start = start;
  // The axis stays unnormalised: its length is the limb's, and zero when both ends coincide.
  c.axis = end - start;
  c.length = c.axis.length();
  c.radius = radius;
  c.min_y = std::min(start.y, end.y) - radius - 0.036f;
  c.max_y = std::max(start.y, end.y) + radius + 0.036f;
  return c;
}

}  // namespace kelvo::apparel
