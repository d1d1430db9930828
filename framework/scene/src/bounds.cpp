/*
 * Builds bounding volumes and tests them against a view frustum and against each other. A frustum
 * is six half-spaces with inward normals, taken from the rows of a clip matrix, and a volume is
 * rejected as soon as it lies wholly on the outer side of one of them. The box test starts with a
 * bounding sphere and goes on to the box's own extent when the sphere leaves the answer open.
 * These plane tests can accept a volume near a frustum corner that does not really touch it, but
 * they do not reject one that does.
 */
#include "fw/scene/bounds.hpp"

#include <cmath>
#include <limits>

namespace fw {

// No points give nullopt, as there is no box to seed the minimum and maximum from; a single point
// gives a box of zero size.
std::optional<Aabb> Aabb::enclosing(std::span<const Vec3> points) noexcept {
  if (points.empty()) return std::nullopt;
  Vec3 mn = points[0], mx = points[0];
  for (const Vec3& p : points) {
    mn = mn.min(p);
    mx = mx.max(p);
  }
  return from_min_max(mn, mx);
}

// Half the length of the box's shadow on the normal. The axes keep their scale, so `half_extents`
// stay in local units: a half extent of 1 on an axis of length 3 parallel to the normal gives 3.
float Aabb::relative_radius(Vec3A p_normal, const Mat3A& axes) const noexcept {
  const Vec3A h = half_extents;
  return std::abs(p_normal.dot(axes.x_axis)) * h.x + std::abs(p_normal.dot(axes.y_axis)) * h.y +
         std::abs(p_normal.dot(axes.z_axis)) * h.z;
}

HalfSpace HalfSpace::from(Vec4 plane) noexcept {
  const float len = Vec3(plane.x, plane.y, plane.z).length();
  // A row with no spatial part (the far row of an infinite projection)
  // bounds nothing: every point is inside.
  if (!(len > 0.0f)) return HalfSpace{Vec4{0.0f, 0.0f, 0.0f, std::numeric_limits<float>::max()}};
  // Dividing the whole plane, w included, makes signed distances true lengths that can be compared
  // with a radius: (0, 0, 2, 4) becomes (0, 0, 1, 2).
  return HalfSpace{plane / len};
}

Frustum Frustum::from_clip_from_world(const Mat4& m) noexcept {
  const Vec4 r0 = m.row(0), r1 = m.row(1), r2 = m.row(2), r3 = m.row(3);
  Frustum f;
  // A point is inside when -w <= x <= w in clip space. The left bound x + w >= 0 is thus row 3
  // plus row 0, the right bound w - x >= 0 is row 3 minus row 0, and y works the same way.
  f.half_spaces[Left] = HalfSpace::from(r3 + r0);
  f.half_spaces[Right] = HalfSpace::from(r3 - r0);
  f.half_spaces[Top] = HalfSpace::from(r3 - r1);
  f.half_spaces[Bottom] = HalfSpace::from(r3 + r1);
  // Reversed depth: 1 at the near plane, 0 at the far one.
  f.half_spaces[Near] = HalfSpace::from(r3 - r2);
  f.half_spaces[Far] = HalfSpace::from(r2);
  return f;
}

// `view_backward` must have unit length, because the far plane is built here without the
// normalising done by `HalfSpace::from`.
Frustum Frustum::from_clip_from_world_custom_far(const Mat4& m, Vec3 view_translation, Vec3 view_backward,
                                                 float far) noexcept {
  Frustum f = from_clip_from_world(m);
  const Vec3 far_center = view_translation - view_backward * far;
  const Vec3 n = view_backward;  // inward: back towards the camera
  // With the camera at the origin, backward +Z and far 100, the plane is (0, 0, 1, 100): a point
  // at z = -40 is 60 inside, one at z = -120 is 20 outside.
  f.half_spaces[Far] = HalfSpace{Vec4(n.x, n.y, n.z, -n.dot(far_center))};
  return f;
}

bool Frustum::contains_point(Vec3A p) const noexcept {
  for (const HalfSpace& h : half_spaces)
    if (!(h.signed_distance(p) > 0.0f)) return false;
  return true;
}

// Leaving out the far plane by looping over five entries relies on `Far` being the last index.
bool Frustum::intersects_sphere(const Sphere& s, bool intersect_far) const noexcept {
  const std::size_t n = intersect_far ? 6 : 5;
  for (std::size_t i = 0; i < n; ++i)
    if (half_spaces[i].signed_distance(s.center) + s.radius <= 0.0f) return false;
  return true;
}

// Adds up the scaled half extents instead of taking the diagonal. The sum is at least as long as
// any centre-to-corner distance, even with sheared axes, so the sphere encloses the box: half
// extents 1, 1, 1 give 3, where the diagonal is 1.73.
Sphere obb_bounding_sphere(const Aabb& aabb, const Affine3A& world_from_local) noexcept {
  const Mat3A& axes = world_from_local.matrix3;
  return Sphere{world_from_local.transform_point3a(aabb.center),
                std::abs(axes.x_axis.length() * aabb.half_extents.x) + std::abs(axes.y_axis.length() * aabb.half_extents.y) +
                    std::abs(axes.z_axis.length() * aabb.half_extents.z)};
}

bool Frustum::intersects_obb(const Aabb& aabb, const Affine3A& world_from_local, bool intersect_near,
                             bool intersect_far) const noexcept {
  return intersects_obb(aabb, world_from_local, obb_bounding_sphere(aabb, world_from_local), intersect_near,
                        intersect_far);
}

// `bound` must be centred on the box's world centre and enclose the box: the second loop reuses
// its centre for the box.
bool Frustum::intersects_obb(const Aabb& aabb, const Affine3A& world_from_local, const Sphere& bound,
                             bool intersect_near, bool intersect_far) const noexcept {
  // Sphere test first: cheap, and it decides most boxes, those far outside
  // one plane and those whose sphere is inside every plane (so is the box).
  bool sphere_inside = true;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i == Near && !intersect_near) continue;
    if (i == Far && !intersect_far) continue;
    const float distance = half_spaces[i].signed_distance(bound.center);
    if (distance + bound.radius <= 0.0f) return false;
    // The sphere reaches this plane, so the box has to be tested with its own extent below.
    if (!(distance > bound.radius)) sphere_inside = false;
  }
  if (sphere_inside) return true;
  const Mat3A& axes = world_from_local.matrix3;
  for (std::size_t i = 0; i < 6; ++i) {
    if (i == Near && !intersect_near) continue;
    if (i == Far && !intersect_far) continue;
    const HalfSpace& h = half_spaces[i];
    const float r = aabb.relative_radius(h.normal(), axes);
    if (h.signed_distance(bound.center) + r <= 0.0f) return false;
  }
  return true;
}

// Clamps the sphere centre to the box along each box axis in turn, which gives the closest point
// when the axes are perpendicular.
bool Sphere::intersects_obb(const Aabb& aabb, const Affine3A& world_from_local) const noexcept {
  const Vec3A c = world_from_local.transform_point3a(aabb.center);
  const Mat3A& axes = world_from_local.matrix3;
  // Closest point of the oriented box to the sphere centre.
  const Vec3A d = center - c;
  Vec3A closest = c;
  const Vec3A ax[3] = {axes.x_axis, axes.y_axis, axes.z_axis};
  const float h[3] = {aabb.half_extents.x, aabb.half_extents.y, aabb.half_extents.z};
  for (int i = 0; i < 3; ++i) {
    const float len = ax[i].length();
    // An axis scaled to zero has no direction to divide by and adds no extent; skipping it treats
    // the box as flat.
    if (len == 0.0f) continue;
    const Vec3A u = ax[i] / len;
    const float ext = h[i] * len;
    float t = d.dot(u);
    t = t < -ext ? -ext : (t > ext ? ext : t);
    closest += u * t;
  }
  // Touching counts as intersecting here, while the frustum tests treat a volume that just touches
  // a plane from outside as outside.
  return (closest - center).length_squared() <= radius * radius;
}

}  // namespace fw
