#pragma once
// Axis-aligned bounding box (minimum and maximum corner). Comparisons are
// closed: boxes that share only a face, an edge or a corner overlap.

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/geometry/query/ray.hpp"

namespace kelvo::geometry {

struct Aabb {
  Point3 mins;
  Point3 maxs;

  // The empty box: merging anything into it gives that thing.
  static constexpr Aabb invalid() {
    constexpr float big = std::numeric_limits<float>::max();
    return {Vec3::splat(big), Vec3::splat(-big)};
  }
  static constexpr Aabb from_half_extents(Point3 center, Vec3 half) { return {center - half, center + half}; }
  static Aabb from_points(const Point3* pts, std::size_t n) {
    Aabb b = invalid();
    for (std::size_t i = 0; i < n; ++i) b.take_point(pts[i]);
    return b;
  }

  constexpr Point3 center() const { return (mins + maxs) * 0.5f; }
  constexpr Vec3 half_extents() const { return (maxs - mins) * 0.5f; }
  constexpr Vec3 extents() const { return maxs - mins; }
  constexpr float volume() const {
    const Vec3 e = extents();
    return e.x * e.y * e.z;
  }
  // Half the surface area: the insertion cost measure of the tree.
  constexpr float half_area() const {
    const Vec3 e = extents();
    return e.x * e.y + e.y * e.z + e.z * e.x;
  }

  constexpr void take_point(Point3 p) {
    mins = inf(mins, p);
    maxs = sup(maxs, p);
  }
  constexpr void merge(const Aabb& o) {
    mins = inf(mins, o.mins);
    maxs = sup(maxs, o.maxs);
  }
  constexpr Aabb merged(const Aabb& o) const {
    Aabb r = *this;
    r.merge(o);
    return r;
  }

  // Grows every side by `margin`. A negative or NaN margin is a caller bug
  // (a skin or offset that validation should have refused) and stops with
  // "The loosening margin must be non-negative.".
  // Inline: every broad-phase box is loosened each pass, and the call
  // cost as much as the two additions.
  void loosen(float margin) {
    if (!(margin >= 0.f)) refuse_loosening_margin();
    const Vec3 m = Vec3::splat(margin);
    mins -= m;
    maxs += m;
  }
  [[noreturn]] static void refuse_loosening_margin();
  Aabb loosened(float margin) const {
    Aabb r = *this;
    r.loosen(margin);
    return r;
  }

  constexpr bool intersects(const Aabb& o) const {
    return mins.x <= o.maxs.x && o.mins.x <= maxs.x && mins.y <= o.maxs.y && o.mins.y <= maxs.y &&
           mins.z <= o.maxs.z && o.mins.z <= maxs.z;
  }
  constexpr bool contains(const Aabb& o) const {
    return mins.x <= o.mins.x && mins.y <= o.mins.y && mins.z <= o.mins.z && maxs.x >= o.maxs.x &&
           maxs.y >= o.maxs.y && maxs.z >= o.maxs.z;
  }
  constexpr bool contains_point(Point3 p) const {
    return mins.x <= p.x && p.x <= maxs.x && mins.y <= p.y && p.y <= maxs.y && mins.z <= p.z && p.z <= maxs.z;
  }
  bool is_finite() const { return geometry::is_finite(mins) && geometry::is_finite(maxs); }

  // The box of this box's eight corners after `m`.
  Aabb transform_by(const Isometry& m) const;
  // from_half_extents({}, half).transform_by(m), bit for bit, without the
  // box in memory: a cuboid's world box.
  static Aabb of_centred_box(Vec3 half, const Isometry& m);

  // Squared distance from p to the box (0 inside).
  float distance_squared_to_point(Point3 p) const;

  // Entry time of the ray into the box within [0, max_toi] by the slab
  // test; a ray starting inside enters at 0.
  std::optional<float> cast_ray(const Ray& ray, float max_toi) const;

  friend constexpr bool operator==(const Aabb&, const Aabb&) = default;
};

// Earliest t in [0, max_t] at which `moving`, translated by vel·t, touches
// `fixed` (closed). Overlap at t = 0 gives 0.
std::optional<float> moving_box_entry_time(const Aabb& moving, Vec3 vel, const Aabb& fixed, float max_t);

// Whether `moving`, translated by vel·t for some t in [0, 1], meets `fixed`.
inline bool moving_box_meets_box(const Aabb& moving, Vec3 vel, const Aabb& fixed) {
  return moving_box_entry_time(moving, vel, fixed, 1.f).has_value();
}

// A ray prepared for many slab tests: the inverse direction is computed
// once. Results equal Aabb::cast_ray exactly.
struct PreparedRay {
  Point3 origin;
  Vec3 inv_dir;
  bool zero[3];

  explicit PreparedRay(const Ray& r) : origin(r.origin) {
    for (int i = 0; i < 3; ++i) {
      zero[i] = r.dir[i] == 0.f;
      inv_dir[i] = zero[i] ? 0.f : 1.f / r.dir[i];
    }
  }
  std::optional<float> cast(const Aabb& b, float max_toi) const {
    float tmin = 0.f, tmax = max_toi;
    for (int i = 0; i < 3; ++i) {
      if (zero[i]) {
        if (origin[i] < b.mins[i] || origin[i] > b.maxs[i]) return std::nullopt;
        continue;
      }
      float t1 = (b.mins[i] - origin[i]) * inv_dir[i];
      float t2 = (b.maxs[i] - origin[i]) * inv_dir[i];
      if (t1 > t2) std::swap(t1, t2);
      if (t1 > tmin) tmin = t1;
      if (t2 < tmax) tmax = t2;
      if (!(tmin <= tmax)) return std::nullopt;
    }
    return tmin;
  }
};

struct BoundingSphere {
  Point3 center;
  float radius = 0.f;

  BoundingSphere transform_by(const Isometry& m) const { return {m.transform_point(center), radius}; }
};

}  // namespace kelvo::geometry
