/*
 * Stores a box as two opposite corners and answers containment and overlap queries by comparing
 * them axis by axis. A point cloud is folded one point at a time, starting from an inverted
 * infinite box that each point widens through component-wise min and max.
 */
#pragma once
// Axis-aligned box by its corners. An empty box (min > max) is what
// from_point_cloud of no points gives; merging with it is a no-op.

#include <limits>
#include <span>

#include "fw/math/vec3.hpp"

namespace fw {

struct Aabb3d {
  Vec3A min{};
  Vec3A max{};

  static constexpr Aabb3d from_center_half_size(Vec3 center, Vec3 half_size) noexcept {
    return {Vec3A(center - half_size), Vec3A(center + half_size)};
  }
  static constexpr Aabb3d empty() noexcept {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {Vec3A{inf, inf, inf}, Vec3A{-inf, -inf, -inf}};
  }
  static constexpr Aabb3d from_point_cloud(std::span<const Vec3> points) noexcept {
    // Starting from a default box would pull the origin into the result; from infinities, the
    // first point p gives min = max = p.
    Aabb3d r = empty();
    for (const Vec3& p : points) r = r.grown_to(p);
    return r;
  }

  // The comparison is strict, so a box around a single point (min == max) is not empty.
  constexpr bool is_empty() const noexcept { return min.x > max.x || min.y > max.y || min.z > max.z; }
  // NaN for the empty box, because inf + -inf is undefined; check is_empty() first.
  constexpr Vec3A center() const noexcept { return (min + max) * 0.5f; }
  constexpr Vec3A half_size() const noexcept { return (max - min) * 0.5f; }
  constexpr Aabb3d grown_to(Vec3 p) const noexcept { return {min.min(Vec3A(p)), max.max(Vec3A(p))}; }
  constexpr Aabb3d merge(const Aabb3d& o) const noexcept { return {min.min(o.min), max.max(o.max)}; }
  constexpr bool contains_point(Vec3 p) const noexcept {
    return p.x >= min.x && p.y >= min.y && p.z >= min.z && p.x <= max.x && p.y <= max.y && p.z <= max.z;
  }
  // Touching boxes intersect.
  constexpr bool intersects(const Aabb3d& o) const noexcept {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y &&
           min.z <= o.max.z && o.min.z <= max.z;
  }
  friend constexpr bool operator==(const Aabb3d&, const Aabb3d&) noexcept = default;
};

}  // namespace fw
