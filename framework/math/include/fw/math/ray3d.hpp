#pragma once
// A ray with a unit direction.

#include <optional>

#include "fw/math/plane3d.hpp"
#include "fw/math/vec3.hpp"

namespace fw {

struct Ray3d {
  Vec3 origin{};
  Vec3 direction{0.0f, 0.0f, -1.0f};

  constexpr Vec3 get_point(float t) const noexcept { return origin + direction * t; }

  // Distance along the ray to the infinite plane through plane_origin, or
  // nothing when the ray is parallel (|n.d| <= eps) or the hit is behind or
  // at the origin.
  std::optional<float> intersect_plane(Vec3 plane_origin, const Plane3d& plane) const noexcept {
    constexpr float eps = 1.1920929e-7f;
    const float denom = plane.normal.dot(direction);
    if (denom > eps || denom < -eps) {
      const float t = (plane_origin - origin).dot(plane.normal) / denom;
      if (t > eps) return t;
    }
    return std::nullopt;
  }
  friend constexpr bool operator==(const Ray3d&, const Ray3d&) noexcept = default;
};

}  // namespace fw
