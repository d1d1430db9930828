// Rays and point projection for the cylinder (axis y). The side is the
// exact circle: a ray meets it where the quadratic in the x-z plane says,
// a projected point lands on the circle itself.

#include <cmath>
#include <limits>

#include "kelvo/geometry/shape/shape.hpp"
#include "shape/shape_queries.hpp"

namespace kelvo::geometry {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr FeatureId TOP_CAP = FeatureId::face(0);
constexpr FeatureId BOTTOM_CAP = FeatureId::face(1);
constexpr FeatureId SIDE = FeatureId::face(2);

// The unit radial direction of (x, z); +x on the axis itself.
void radial_of(Point3 p, float& rho, float& ux, float& uz) {
  rho = std::hypot(p.x, p.z);
  if (rho > 0.f) {
    ux = p.x / rho;
    uz = p.z / rho;
  } else {
    ux = 1.f;
    uz = 0.f;
  }
}

}  // namespace

bool cylinder_contains(const Cylinder& c, Point3 p) {
  return std::fabs(p.y) <= c.half_height && p.x * p.x + p.z * p.z <= c.radius * c.radius;
}

PointProjection project_cylinder(const Cylinder& c, Point3 p, bool solid) {
  const float h = c.half_height, r = c.radius;
  float rho, ux, uz;
  radial_of(p, rho, ux, uz);
  const bool above = std::fabs(p.y) > h;
  const float cap_y = p.y >= 0.f ? h : -h;
  const FeatureId cap = p.y >= 0.f ? TOP_CAP : BOTTOM_CAP;
  if (above && rho > r) return {{ux * r, cap_y, uz * r}, false, FeatureId::edge(p.y >= 0.f ? 0u : 1u)};
  if (above) return {{p.x, cap_y, p.z}, false, cap};
  if (rho > r) return {{ux * r, p.y, uz * r}, false, SIDE};
  // Inside: the nearer of the cap and the side.
  const bool to_cap = h - std::fabs(p.y) < r - rho;
  if (solid) return {p, true, to_cap ? cap : SIDE};
  if (to_cap) return {{p.x, cap_y, p.z}, true, cap};
  return {{ux * r, p.y, uz * r}, true, SIDE};
}

std::optional<RayIntersection> ray_cylinder(const Cylinder& c, const Ray& ray, float max_toi, bool solid) {
  const float h = c.half_height, r = c.radius;
  const Point3 o = ray.origin;
  const Vec3 d = ray.dir;
  // Times inside the slab |y| ≤ h.
  float slab_in = -INF, slab_out = INF;
  if (d.y == 0.f) {
    if (std::fabs(o.y) > h) return std::nullopt;
  } else {
    const float t1 = (-h - o.y) / d.y, t2 = (h - o.y) / d.y;
    slab_in = std::fmin(t1, t2);
    slab_out = std::fmax(t1, t2);
  }
  // Times inside the infinite round cylinder x² + z² ≤ r².
  float side_in = -INF, side_out = INF;
  const float a = d.x * d.x + d.z * d.z;
  const float b = o.x * d.x + o.z * d.z;
  const float k = o.x * o.x + o.z * o.z - r * r;
  if (a == 0.f) {
    if (k > 0.f) return std::nullopt;
  } else {
    const float disc = b * b - a * k;
    if (disc < 0.f) return std::nullopt;
    // The stable pair of roots: q / a and k / q.
    const float q = -(b + std::copysign(std::sqrt(disc), b));
    float t1 = q / a, t2 = q != 0.f ? k / q : t1;
    if (t1 > t2) std::swap(t1, t2);
    side_in = t1;
    side_out = t2;
  }
  const bool enter_by_cap = slab_in > side_in;
  const float t_in = enter_by_cap ? slab_in : side_in;
  const bool leave_by_cap = slab_out < side_out;
  const float t_out = leave_by_cap ? slab_out : side_out;
  if (!(t_in <= t_out) || t_out < 0.f) return std::nullopt;
  auto hit_at = [&](float t, bool on_cap, float cap_sign) {
    if (on_cap) return RayIntersection{t, {0.f, cap_sign, 0.f}, cap_sign > 0.f ? TOP_CAP : BOTTOM_CAP};
    const Point3 p = ray.point_at(t);
    float rho, ux, uz;
    radial_of(p, rho, ux, uz);
    return RayIntersection{t, {ux, 0.f, uz}, SIDE};
  };
  if (t_in >= 0.f) {
    if (t_in > max_toi) return std::nullopt;
    return hit_at(t_in, enter_by_cap, d.y > 0.f ? -1.f : 1.f);
  }
  // The origin is inside.
  if (solid) return RayIntersection{0.f, {}, SIDE};
  if (!(t_out <= max_toi) || !std::isfinite(t_out)) return std::nullopt;
  return hit_at(t_out, leave_by_cap, d.y > 0.f ? 1.f : -1.f);
}

}  // namespace kelvo::geometry
