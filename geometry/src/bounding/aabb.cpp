#include "kelvo/geometry/bounding/aabb.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::geometry {

void Aabb::loosen(float margin) {
  if (!(margin >= 0.f)) fw::fatal("The loosening margin must be non-negative.");
  const Vec3 m = Vec3::splat(margin);
  mins -= m;
  maxs += m;
}

Aabb Aabb::transform_by(const Isometry& m) const {
  // Centre moves; the half extents become |R|·h (the box of the rotated box).
  const Mat3 r = m.rotation.to_mat3();
  const Vec3 h = half_extents();
  const Vec3 c = m.transform_point(center());
  const Vec3 nh = abs(r.cols[0]) * h.x + abs(r.cols[1]) * h.y + abs(r.cols[2]) * h.z;
  return {c - nh, c + nh};
}

float Aabb::distance_squared_to_point(Point3 p) const {
  float d = 0.f;
  for (int i = 0; i < 3; ++i) {
    const float v = p[i] < mins[i] ? mins[i] - p[i] : (p[i] > maxs[i] ? p[i] - maxs[i] : 0.f);
    d += v * v;
  }
  return d;
}

std::optional<float> Aabb::cast_ray(const Ray& ray, float max_toi) const { return PreparedRay(ray).cast(*this, max_toi); }

std::optional<float> moving_box_entry_time(const Aabb& moving, Vec3 vel, const Aabb& fixed, float max_t) {
  // Per axis, the times at which the two intervals overlap (closed); the
  // answer is the start of the intersection of the three windows with
  // [0, max_t]. A still axis must overlap as it is.
  float tmin = 0.f;
  float tmax = max_t;
  for (int i = 0; i < 3; ++i) {
    const float v = vel[i];
    if (v == 0.f) {
      if (moving.mins[i] > fixed.maxs[i] || fixed.mins[i] > moving.maxs[i]) return std::nullopt;
      continue;
    }
    float t1 = (fixed.mins[i] - moving.maxs[i]) / v;
    float t2 = (fixed.maxs[i] - moving.mins[i]) / v;
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > tmin) tmin = t1;
    if (t2 < tmax) tmax = t2;
    if (!(tmin <= tmax)) return std::nullopt;
  }
  return tmin;
}

}  // namespace kelvo::geometry
