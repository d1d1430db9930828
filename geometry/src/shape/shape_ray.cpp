/*
 * Finds the first hit of a ray on a shape, giving the time, the normal and the feature struck. A
 * posed cast moves the ray into the shape's frame, branches on the shape's kind and rotates the
 * normal back. Times are multiples of the direction vector, which need not have unit length. With
 * solid set, shapes that have an interior report time 0 and an empty normal when the ray starts
 * inside; otherwise the ray goes on to the boundary. BVH searches hand each leaf the current time
 * limit and get back a nearer one.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/geometry/shape/shape.hpp"
#include "shape/shape_queries.hpp"

namespace kelvo::geometry {

namespace {

// Solves |origin + t * dir|² = r² with the halved linear term b, which removes the usual factors 2
// and 4. From (-3, 0, 0) along (2, 0, 0) with r = 1: a = 4, b = -6, c = 8, disc = 4, so t = (6 -
// 2) / 4 = 1.
std::optional<RayIntersection> ray_ball(float r, const Ray& ray, float max_toi, bool solid) {
  const float a = norm_squared(ray.dir);
  const float b = dot(ray.origin, ray.dir);
  const float c = norm_squared(ray.origin) - r * r;
  const bool inside = c <= 0.f;
  if (inside && solid) return RayIntersection{0.f, {}, FeatureId::face(0)};
  if (a == 0.f) return std::nullopt;
  if (!inside && b > 0.f) return std::nullopt;  // outside and moving away
  const float disc = b * b - a * c;
  if (disc < 0.f) return std::nullopt;
  const float sq = std::sqrt(disc);
  // From inside, the smaller root lies behind the origin, so the exit root is taken instead.
  const float t = inside ? (-b + sq) / a : (-b - sq) / a;
  if (!(t <= max_toi)) return std::nullopt;
  const float tt = std::fmax(t, 0.f);
  Vec3 n;
  // A ball of zero radius is hit at its centre, where no direction can be normalised.
  if (!try_normalize(ray.point_at(tt), 0.f, n)) n = Vec3::unit_y();
  return RayIntersection{tt, n, FeatureId::face(0)};
}

// Slab test: the ray is inside the box between the latest entry and the earliest exit over the
// three axes. For h = (1, 1, 1), origin (-3, 0, 0) and direction (1, 0, 0), x gives 2 and 4, the
// other axes set no limit, and the hit is face 1 (-x) at time 2.
std::optional<RayIntersection> ray_cuboid(Vec3 h, const Ray& ray, float max_toi, bool solid) {
  float tmin = -std::numeric_limits<float>::infinity();
  float tmax = std::numeric_limits<float>::infinity();
  int in_axis = -1, out_axis = -1;
  for (int i = 0; i < 3; ++i) {
    const float o = ray.origin[i], d = ray.dir[i];
    // A direction with no component on this axis cannot cross its slab, so only the position
    // counts. Dividing here could give 0/0 when the origin lies on a face.
    if (d == 0.f) {
      if (o < -h[i] || o > h[i]) return std::nullopt;
      continue;
    }
    float t1 = (-h[i] - o) / d, t2 = (h[i] - o) / d;
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > tmin) {
      tmin = t1;
      in_axis = i;
    }
    if (t2 < tmax) {
      tmax = t2;
      out_axis = i;
    }
  }
  // An entry after the exit means the slabs are not all crossed at once; a negative exit puts the
  // whole box behind the origin.
  if (!(tmin <= tmax) || tmax < 0.f) return std::nullopt;
  auto face = [&](int axis, float sign) {
    return RayIntersection{0.f, Vec3::unit(axis) * sign, FeatureId::face(static_cast<std::uint32_t>(2 * axis + (sign > 0.f ? 0 : 1)))};
  };
  if (tmin >= 0.f && in_axis >= 0) {
    // Entering: the face whose outward normal opposes the direction.
    if (tmin > max_toi) return std::nullopt;
    RayIntersection r = face(in_axis, ray.dir[in_axis] > 0.f ? -1.f : 1.f);
    r.time_of_impact = tmin;
    return r;
  }
  // The origin is inside.
  if (solid) return RayIntersection{0.f, {}, FeatureId::face(0)};
  // No exit axis was set when the direction is zero, so a hollow box is never left.
  if (out_axis < 0 || tmax > max_toi) return std::nullopt;
  RayIntersection r = face(out_axis, ray.dir[out_axis] > 0.f ? 1.f : -1.f);
  r.time_of_impact = tmax;
  return r;
}

// First entry of a ray into a capsule whose origin is outside it.
std::optional<RayIntersection> capsule_entry(const Capsule& c, const Ray& ray) {
  const Vec3 axis_full = c.segment.b - c.segment.a;
  const float len = norm(axis_full);
  std::optional<RayIntersection> best;
  auto offer = [&](float t, Vec3 n, FeatureId f) {
    if (t < 0.f || !std::isfinite(t)) return;
    if (!best || t < best->time_of_impact) best = RayIntersection{t, n, f};
  };
  // Caps.
  for (int k = 0; k < 2; ++k) {
    const Point3 centre = k == 0 ? c.segment.a : c.segment.b;
    const Ray local{ray.origin - centre, ray.dir};
    // Whole balls can stand in for the half-round caps: the part of a ball within the capsule's
    // body is reached only after the capsule's surface, and offer keeps the earliest time.
    if (auto hit = ray_ball(c.radius, local, std::numeric_limits<float>::infinity(), true))
      offer(hit->time_of_impact, hit->normal, FeatureId::vertex(static_cast<std::uint32_t>(k)));
  }
  // Side.
  if (len > 0.f) {
    const Vec3 u = axis_full / len;
    const Vec3 rel = ray.origin - c.segment.a;
    // Removing the components along the axis turns the side into a circle problem in the plane
    // across it.
    const Vec3 dp = ray.dir - u * dot(ray.dir, u);
    const Vec3 op = rel - u * dot(rel, u);
    const float a = norm_squared(dp), b = dot(op, dp), cc = norm_squared(op) - c.radius * c.radius;
    // Zero means the ray runs along the axis, where it can enter only through a cap.
    if (a > 0.f) {
      const float disc = b * b - a * cc;
      if (disc >= 0.f) {
        const float t = (-b - std::sqrt(disc)) / a;
        const float s = dot(rel + ray.dir * t, u);
        // The infinite cylinder was hit at height s along the axis; beyond the segment's ends the
        // caps decide.
        if (s >= 0.f && s <= len) {
          Vec3 n;
          if (!try_normalize(op + dp * t, 0.f, n)) n = dp;
          offer(t, n, FeatureId::edge(0));
        }
      }
    }
  }
  return best;
}

std::optional<RayIntersection> ray_capsule(const Capsule& c, const Ray& ray, float max_toi, bool solid) {
  const SegmentProjection sp = project_point_on_segment(c.segment, ray.origin);
  const bool inside = norm_squared(ray.origin - sp.point) <= c.radius * c.radius;
  if (!inside) {
    auto hit = capsule_entry(c, ray);
    if (hit && hit->time_of_impact <= max_toi) return hit;
    return std::nullopt;
  }
  if (solid) return RayIntersection{0.f, {}, FeatureId::edge(0)};
  // Exit of a convex body: enter it backwards from a point beyond the far side.
  const float dn = norm(ray.dir);
  if (dn == 0.f) return std::nullopt;
  // Twice the capsule's reach plus the distance to its centre, with 1 to spare, is surely beyond
  // the far side; dividing by dn turns it into ray time. With half height 1, radius 0.5, the
  // origin at the centre and direction (2, 0, 0) across the axis, far = 4 / 2 = 2. The backward
  // ray starts at x = 4 and enters at 1.75, so the exit is at 2 - 1.75 = 0.25, which is x = 0.5.
  const float far = (2.f * (c.half_height() + c.radius) + norm(ray.origin - c.center()) + 1.f) / dn;
  const Ray back{ray.point_at(far), -ray.dir};
  auto hit = capsule_entry(c, back);
  if (!hit) return std::nullopt;
  hit->time_of_impact = std::fmax(0.f, far - hit->time_of_impact);
  if (hit->time_of_impact > max_toi) return std::nullopt;
  return hit;
}

std::optional<RayIntersection> ray_polyline(const Polyline& p, const Ray& ray, float max_toi) {
  std::optional<RayIntersection> best;
  p.bvh().traverse_ray(ray, max_toi, [&](std::uint32_t i, float best_t) -> std::optional<float> {
    auto hit = ray_segment(p.segment(i), ray, best_t);
    if (!hit) return std::nullopt;
    // ray_segment numbers the ends 0 and 1; this maps them to the polyline's vertex ids, while an
    // edge takes the segment's index.
    if (hit->feature.kind == FeatureKind::Vertex) hit->feature.index = p.indices()[i][hit->feature.index];
    else hit->feature.index = i;
    hit->sub_shape = i;
    if (!best || hit->time_of_impact < best->time_of_impact) best = hit;
    return hit->time_of_impact;
  });
  return best;
}

std::optional<RayIntersection> ray_mesh_like(const Bvh& bvh, const Ray& ray, float max_toi,
                                             const auto& triangles_of_leaf) {
  std::optional<RayIntersection> best;
  bvh.traverse_ray(ray, max_toi, [&](std::uint32_t leaf, float best_t) -> std::optional<float> {
    std::optional<float> found;
    triangles_of_leaf(leaf, [&](std::uint32_t tri, const Triangle& t) {
      // Two triangles of one leaf compete with each other first, since best_t is fixed for the
      // duration of the call.
      const float limit = found ? *found : best_t;
      if (auto hit = ray_triangle(t, ray, limit)) {
        if (!found || hit->time_of_impact < *found) {
          found = hit->time_of_impact;
          hit->feature = FeatureId::face(tri);
          hit->sub_shape = tri;
          best = hit;
        }
      }
    });
    return found;
  });
  return best;
}

}  // namespace

std::optional<RayIntersection> ray_triangle(const Triangle& t, const Ray& ray, float max_toi) {
  // Möller–Trumbore, both sides; the normal faces the incoming ray.
  const Vec3 e1 = t.b - t.a, e2 = t.c - t.a;
  const Vec3 pv = cross(ray.dir, e2);
  // Zero when the ray is parallel to the plane, the triangle has no area or the direction is zero;
  // all count as a miss.
  const float det = dot(e1, pv);
  if (det == 0.f || !std::isfinite(det)) return std::nullopt;
  const float inv = 1.f / det;
  const Vec3 tv = ray.origin - t.a;
  const float u = dot(tv, pv) * inv;
  // u and v are the weights of corners b and c. The limits are inclusive, so a hit exactly on a
  // border counts. For corners (0, 0, 0), (1, 0, 0), (0, 1, 0) and a ray from (0.25, 0.25, 1)
  // along (0, 0, -1), u = v = 0.25 and the time is 1.
  if (u < 0.f || u > 1.f) return std::nullopt;
  const Vec3 qv = cross(tv, e1);
  const float v = dot(ray.dir, qv) * inv;
  if (v < 0.f || u + v > 1.f) return std::nullopt;
  const float toi = dot(e2, qv) * inv;
  if (toi < 0.f || toi > max_toi) return std::nullopt;
  Vec3 n;
  if (!try_normalize(cross(e1, e2), 0.f, n)) return std::nullopt;
  if (dot(n, ray.dir) > 0.f) n = -n;
  return RayIntersection{toi, n, FeatureId::face(0)};
}

std::optional<RayIntersection> ray_segment(const Segment& s, const Ray& ray, float max_toi) {
  // A ray meets a segment only when both lie in one plane; "in one plane"
  // allows a relative tolerance so that segments hit edge-on are found.
  const Vec3 e = s.b - s.a;
  const Vec3 w = s.a - ray.origin;
  const Vec3 n = cross(ray.dir, e);
  const float n2 = norm_squared(n);
  const float scale = norm(ray.dir) * norm(e);
  // Compares the squared sine of the angle with 1e-12, so lines within about 1e-6 radians are
  // parallel. A zero-length segment or zero direction lands here too, which keeps n2 out of the
  // divisions below.
  if (n2 <= 1e-12f * scale * scale) {
    // Parallel: a hit only when collinear, at the nearer end.
    if (norm_squared(cross(w, ray.dir)) > 1e-12f * norm_squared(w) * norm_squared(ray.dir) + 1e-20f) return std::nullopt;
    const float d2 = norm_squared(ray.dir);
    if (d2 == 0.f) return std::nullopt;
    const float ta = dot(w, ray.dir) / d2;
    const float tb = dot(s.b - ray.origin, ray.dir) / d2;
    const bool a_first = ta <= tb;
    const float t0 = a_first ? ta : tb;
    const float t1 = a_first ? tb : ta;
    if (t1 < 0.f) return std::nullopt;
    const float t = std::fmax(t0, 0.f);
    if (t > max_toi) return std::nullopt;
    // With the origin between the ends, the earlier end is behind it (t0 < 0), so the hit is at
    // time 0 on the edge rather than at a vertex.
    RayIntersection r{t, normalize(-ray.dir), t0 >= 0.f ? FeatureId::vertex(a_first ? 0u : 1u) : FeatureId::edge(0)};
    return r;
  }
  // |dot(w, n)| / |n| is the gap between the two lines; it may be at most 1e-5 of the lengths
  // involved.
  if (std::fabs(dot(w, n)) > 1e-5f * std::sqrt(n2) * (norm(w) + norm(e))) return std::nullopt;
  // Solves origin + t * dir = a + u * e. From the origin along (1, 0, 0) against the segment (2,
  // -1, 0) to (2, 3, 0): n = (0, 0, 4), t = 32 / 16 = 2 and u = 4 / 16 = 0.25.
  const float t = dot(cross(w, e), n) / n2;
  const float u = dot(cross(w, ray.dir), n) / n2;
  if (t < 0.f || t > max_toi || u < 0.f || u > 1.f) return std::nullopt;
  // In the common plane, perpendicular to the segment, facing the ray.
  Vec3 nrm = normalize(cross(e, n));
  if (dot(nrm, ray.dir) > 0.f) nrm = -nrm;
  const FeatureId f = u == 0.f ? FeatureId::vertex(0) : (u == 1.f ? FeatureId::vertex(1) : FeatureId::edge(0));
  return RayIntersection{t, nrm, f};
}

std::optional<RayIntersection> Shape::cast_local_ray(const Ray& ray, float max_toi, bool solid) const {
  if (const Ball* b = as<Ball>()) return ray_ball(b->radius, ray, max_toi, solid);
  if (const Cuboid* c = as<Cuboid>()) return ray_cuboid(c->half_extents, ray, max_toi, solid);
  if (const Capsule* c = as<Capsule>()) return ray_capsule(*c, ray, max_toi, solid);
  if (const Cylinder* c = as<Cylinder>()) return ray_cylinder(*c, ray, max_toi, solid);
  if (const Compound* c = as<Compound>()) {
    std::optional<RayIntersection> best;
    c->bvh().traverse_ray(ray, max_toi, [&](std::uint32_t i, float best_t) -> std::optional<float> {
      const CompoundPart& part = c->parts()[i];
      // Passing best_t as the limit lets a part reject hits beyond the nearest one found so far.
      auto hit = part.shape->cast_ray(part.pose, ray, best_t, solid);
      if (!hit) return std::nullopt;
      hit->sub_shape = i;
      if (!best || hit->time_of_impact < best->time_of_impact) best = hit;
      return hit->time_of_impact;
    });
    return best;
  }
  if (const TriMesh* m = as<TriMesh>()) {
    // Starting inside touches no surface, so neither a feature nor a triangle is named.
    if (solid && contains_local_point(ray.origin)) return RayIntersection{0.f, {}, FeatureId{}, NO_INDEX};
    return ray_mesh_like(m->bvh(), ray, max_toi, [&](std::uint32_t leaf, auto&& emit) { emit(leaf, m->triangle(leaf)); });
  }
  if (const Polyline* p = as<Polyline>()) return ray_polyline(*p, ray, max_toi);
  if (const HeightField* h = as<HeightField>()) {
    // contains_local_point casts a ray of its own with solid off; that is what ends the recursion.
    if (solid && contains_local_point(ray.origin)) return RayIntersection{0.f, {}, FeatureId{}, NO_INDEX};
    return ray_mesh_like(h->bvh(), ray, max_toi, [&](std::uint32_t cell, auto&& emit) {
      emit(2 * cell, h->triangle(2 * cell));
      emit(2 * cell + 1, h->triangle(2 * cell + 1));
    });
  }
  if (const Voxels* v = as<Voxels>()) return ray_voxels(*v, ray, max_toi, solid);
  return std::nullopt;
}

std::optional<RayIntersection> Shape::cast_ray(const Isometry& pose, const Ray& ray, float max_toi, bool solid) const {
  // The pose is rigid, so a time found in the local frame needs no conversion; only the normal has
  // to be turned.
  auto hit = cast_local_ray(ray.inverse_transform_by(pose), max_toi, solid);
  if (hit) hit->normal = pose.transform_vector(hit->normal);
  return hit;
}

std::optional<RayIntersection> ray_voxels(const Voxels& v, const Ray& ray, float max_toi, bool solid) {
  const auto& keys = v.keys();
  // Needs the keys sorted; the position found doubles as the voxel's number.
  auto find = [&](VoxelKey k) -> std::uint32_t {
    auto it = std::lower_bound(keys.begin(), keys.end(), k);
    return (it != keys.end() && *it == k) ? static_cast<std::uint32_t>(it - keys.begin()) : NO_INDEX;
  };
  auto local_ray = [&](std::uint32_t n) {
    const Aabb b = v.voxel_aabb(n);
    return std::pair{Ray{ray.origin - b.center(), ray.dir}, b.half_extents()};
  };
  // Start inside a voxel?
  const Vec3 size = v.voxel_size();
  // Floor, not truncation, keeps negative cells apart: with size 0.5, x = -0.2 gives -0.4 and cell
  // -1, where truncation would give 0.
  VoxelKey k0{static_cast<std::int32_t>(std::floor(ray.origin.x / size.x)),
              static_cast<std::int32_t>(std::floor(ray.origin.y / size.y)),
              static_cast<std::int32_t>(std::floor(ray.origin.z / size.z))};
  std::uint32_t cur = find(k0);
  if (cur != NO_INDEX) {
    if (solid) return RayIntersection{0.f, {}, FeatureId::face(6 * cur), cur};
    // Hollow: walk through filled neighbours until the ray leaves the set.
    for (std::size_t steps = 0; steps <= keys.size(); ++steps) {
      const Aabb b = v.voxel_aabb(cur);
      // Exit time and face of this voxel's slabs.
      float t_exit = std::numeric_limits<float>::infinity();
      int axis = -1;
      for (int i = 0; i < 3; ++i) {
        const float d = ray.dir[i];
        if (d == 0.f) continue;
        const float t = ((d > 0.f ? b.maxs[i] : b.mins[i]) - ray.origin[i]) / d;
        if (t < t_exit) {
          t_exit = t;
          axis = i;
        }
      }
      // No axis has an exit time when the direction is zero, so the ray cannot leave.
      if (axis < 0) return std::nullopt;
      const bool positive = ray.dir[axis] > 0.f;
      VoxelKey next = keys[cur];
      next[static_cast<std::size_t>(axis)] += positive ? 1 : -1;
      const std::uint32_t n = find(next);
      if (n == NO_INDEX) {
        if (t_exit > max_toi) return std::nullopt;
        const std::uint32_t face = static_cast<std::uint32_t>(2 * axis + (positive ? 0 : 1));
        // The hit belongs to the last filled voxel, with its outward normal: leaving voxel 4
        // through -y gives face 6 * 4 + 3 = 27. Rounding may put the exit slightly behind the
        // origin, hence the clamp to 0.
        return RayIntersection{std::fmax(t_exit, 0.f), Vec3::unit(axis) * (positive ? 1.f : -1.f), FeatureId::face(6 * cur + face), cur};
      }
      cur = n;
    }
    return std::nullopt;
  }
  std::optional<RayIntersection> best;
  v.bvh().traverse_ray(ray, max_toi, [&](std::uint32_t n, float best_t) -> std::optional<float> {
    // ray_cuboid expects a box centred on the origin. Shifting the origin alone leaves the
    // direction, and so the times, comparable between voxels.
    auto [lr, h] = local_ray(n);
    auto hit = ray_cuboid(h, lr, best_t, true);
    if (!hit) return std::nullopt;
    hit->feature = FeatureId::face(6 * n + hit->feature.index);
    hit->sub_shape = n;
    if (!best || hit->time_of_impact < best->time_of_impact) best = hit;
    return hit->time_of_impact;
  });
  return best;
}

}  // namespace kelvo::geometry
