#pragma once
// Bounding volumes for culling: Aabb (local space, centre and half extents),
// Sphere, HalfSpace and Frustum. A frustum holds six half-spaces whose
// normals point inward: a point p is inside a half-space when n·p + d > 0,
// so a point exactly on a plane is outside.

#include <array>
#include <optional>
#include <span>

#include "fw/math/affine3a.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/reflect/reflect.hpp"

namespace fw {

struct Aabb {
  Vec3A center{};
  Vec3A half_extents{};

  static Aabb from_min_max(Vec3 min, Vec3 max) noexcept {
    const Vec3A mn(min), mx(max);
    return {(mx + mn) * 0.5f, (mx - mn) * 0.5f};
  }
  // None for no points.
  static std::optional<Aabb> enclosing(std::span<const Vec3> points) noexcept;
  Vec3A min() const noexcept { return center - half_extents; }
  Vec3A max() const noexcept { return center + half_extents; }
  // Radius of the box projected on a plane normal, for the sphere-style
  // half-space test of an oriented box (axes are the box's world axes).
  float relative_radius(Vec3A p_normal, const Mat3A& world_axes) const noexcept;
  friend bool operator==(const Aabb&, const Aabb&) = default;
};
FW_REFLECT_STRUCT(Aabb, "fw::Aabb", center, half_extents);

struct Sphere {
  Vec3A center{};
  float radius = 0.0f;
  // True when the sphere touches or overlaps the oriented box.
  bool intersects_obb(const Aabb& aabb, const Affine3A& world_from_local) const noexcept;
};

struct HalfSpace {
  Vec4 normal_d{};  // xyz: unit inward normal, w: d

  static HalfSpace from(Vec4 plane) noexcept;  // normalises by |xyz|
  Vec3A normal() const noexcept { return Vec3A(normal_d.x, normal_d.y, normal_d.z); }
  float d() const noexcept { return normal_d.w; }
  float signed_distance(Vec3A p) const noexcept { return normal().dot(p) + d(); }
};

struct Frustum {
  // Left, right, top, bottom, near, far.
  std::array<HalfSpace, 6> half_spaces{};

  enum Plane : std::size_t { Left = 0, Right = 1, Top = 2, Bottom = 3, Near = 4, Far = 5 };

  // As from_clip_from_world, but with the far plane `far` units in front of
  // `view_translation` (for infinite perspective projections).
  static Frustum from_clip_from_world_custom_far(const Mat4& clip_from_world, Vec3 view_translation,
                                                 Vec3 view_backward, float far) noexcept;
  // All six planes from the rows of a reversed-depth clip_from_world (depth
  // 1 at the near plane, 0 at the far plane).
  static Frustum from_clip_from_world(const Mat4& clip_from_world) noexcept;

  bool contains_point(Vec3A p) const noexcept;
  bool intersects_sphere(const Sphere& s, bool intersect_far) const noexcept;
  // The culling test: bounding sphere first, then the oriented box against
  // each plane. Near and far planes are tested only when asked.
  bool intersects_obb(const Aabb& aabb, const Affine3A& world_from_local, bool intersect_near,
                      bool intersect_far) const noexcept;
  // The same test with the box's obb_bounding_sphere made once by a caller
  // that tests one box against several frusta.
  bool intersects_obb(const Aabb& aabb, const Affine3A& world_from_local, const Sphere& bound, bool intersect_near,
                      bool intersect_far) const noexcept;
};

// The sphere around a box placed by world_from_local that the frustum test
// starts from: the box's world centre, and its half extents along the
// scaled axes added up (loose, never too small).
Sphere obb_bounding_sphere(const Aabb& aabb, const Affine3A& world_from_local) noexcept;

}  // namespace fw
