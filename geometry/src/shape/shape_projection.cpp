/*
 * Answers where the closest boundary point of a shape lies, on which feature, and whether the
 * query point is inside. A posed query moves the point into the shape's frame, branches on the
 * shape's kind and moves the answer back. Simple solids are solved directly, while kinds built
 * from many pieces search a BVH with squared distances. For kinds with an interior, the solid flag
 * makes a contained point its own projection. Projection and containment call each other for
 * triangle meshes, so the conditions guarding those calls also keep them from recursing without
 * end.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/geometry/shape/shape.hpp"
#include "shape/shape_queries.hpp"

namespace kelvo::geometry {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// Points at distance exactly r count as inside. At the centre p / d would be 0/0, so +y stands in
// as the push-out direction.
PointProjection project_ball(float r, Point3 p, bool solid) {
  const float d = norm(p);
  const bool inside = d <= r;
  if (inside && solid) return {p, true, FeatureId::face(0)};
  const Vec3 dir = d > 0.f ? p / d : Vec3::unit_y();
  return {dir * r, inside, FeatureId::face(0)};
}

// Clamps p to the box and names the feature from how many axes were clamped: one gives a face, two
// an edge, three a vertex, none means inside. The comparisons are strict, so a point on the
// boundary is inside. Faces are numbered 2 * axis for the + side and one more for the - side,
// which project_voxels builds on.
PointProjection project_cuboid(Vec3 h, Point3 p, bool solid) {
  Point3 q = p;
  int clamped = 0;
  std::uint32_t bits = 0;  // bit per clamped axis: + side
  int axes[3];
  for (int i = 0; i < 3; ++i) {
    if (p[i] > h[i]) {
      q[i] = h[i];
      axes[clamped++] = i;
      bits |= 1u << i;
    } else if (p[i] < -h[i]) {
      q[i] = -h[i];
      axes[clamped++] = i;
    }
  }
  if (clamped == 1) return {q, false, FeatureId::face(static_cast<std::uint32_t>(2 * axes[0] + ((bits >> axes[0]) & 1u ? 0 : 1)))};
  if (clamped == 2) {
    const int free_axis = 3 - axes[0] - axes[1];
    const std::uint32_t s1 = (bits >> axes[0]) & 1u, s2 = (bits >> axes[1]) & 1u;
    // With h = (1, 1, 1) and p = (2, 0, -3), axes 0 and 2 are clamped, the free axis is 1 and the
    // sides are 1 and 0, so this is edge 4 * 1 + 2 * 1 + 0 = 6 at (1, 0, -1).
    return {q, false, FeatureId::edge(static_cast<std::uint32_t>(4 * free_axis) + 2 * s1 + s2)};
  }
  if (clamped == 3) return {q, false, FeatureId::vertex(bits)};
  // Inside: the nearest face.
  const Vec3 depth = h - abs(p);
  // The smallest depth marks the nearest face. A zero coordinate picks the + side, so the centre
  // of a box still gets a definite face.
  const int axis = argmin(depth);
  const float sign = p[axis] >= 0.f ? 1.f : -1.f;
  const FeatureId f = FeatureId::face(static_cast<std::uint32_t>(2 * axis + (sign > 0.f ? 0 : 1)));
  if (solid) return {p, true, f};
  q[axis] = h[axis] * sign;
  return {q, true, f};
}

// Reduces the capsule to its segment: the nearest segment point is pushed out by the radius. For a
// segment from (0, -1, 0) to (0, 1, 0), radius 0.5 and p = (3, 5, 0), the nearest point is end b,
// the offset (3, 4, 0) has length 5, and the result is (0.3, 1.4, 0) on vertex 1.
PointProjection project_capsule(const Capsule& c, Point3 p, bool solid) {
  const SegmentProjection sp = project_point_on_segment(c.segment, p);
  const Vec3 d = p - sp.point;
  const float dist = norm(d);
  const bool inside = dist <= c.radius;
  const FeatureId f = sp.location.kind == LocationKind::OnVertex ? FeatureId::vertex(sp.location.index) : FeatureId::edge(0);
  if (inside && solid) return {p, true, f};
  Vec3 dir;
  if (!(dist > 0.f)) {
    // On the axis: any direction perpendicular to it.
    Vec3 axis;
    // A segment of zero length has no axis; +y replaces it so that a perpendicular can still be
    // built.
    if (!try_normalize(c.segment.b - c.segment.a, 0.f, axis)) axis = Vec3::unit_y();
    Vec3 t2;
    orthonormal_basis(axis, dir, t2);
  } else {
    dir = d / dist;
  }
  return {sp.point + dir * c.radius, inside, f};
}

// Feature of a triangle location on mesh triangle `tri` with vertex ids.
FeatureId mesh_feature(std::uint32_t tri, const std::array<std::uint32_t, 3>& ids, const TrianglePointLocation& loc) {
  switch (loc.kind) {
    case LocationKind::OnVertex:
      return FeatureId::vertex(ids[loc.index]);
    case LocationKind::OnEdge:
      // Vertex ids are shared between triangles, but edge ids belong to one triangle: edge 2 of
      // triangle 5 is 17. The mesh projection undoes this with / 3 and % 3, so both must change
      // together.
      return FeatureId::edge(3 * tri + loc.index);
    case LocationKind::OnFace:
    case LocationKind::OnSolid:
      return FeatureId::face(tri);
  }
  return FeatureId{};
}

// Closest triangle by best-first search on squared distances.
template <class EachTriangle>
PointProjection closest_on_triangles(const Bvh& bvh, Point3 p, EachTriangle&& each) {
  // This value survives when no triangle is accepted, for instance with a NaN point; callers can
  // tell by NO_INDEX. The inside flag stays false here and is filled in by the caller.
  PointProjection best{p, false, FeatureId{}, NO_INDEX};
  bvh.traverse_best_first(
      INF, [&](const Aabb& b) -> std::optional<float> { return b.distance_squared_to_point(p); },
      [&](std::uint32_t leaf, float best_d) -> std::optional<float> {
        std::optional<float> found;
        each(leaf, [&](std::uint32_t tri, const Triangle& t, const std::array<std::uint32_t, 3>& ids) {
          const TriangleProjection tp = project_point_on_triangle(t, p);
          const float d = norm_squared(tp.point - p);
          // A leaf may emit several triangles, so later ones must beat the best of this leaf
          // rather than the bound it was entered with. Ties keep the earlier triangle.
          const float limit = found ? *found : best_d;
          if (d < limit) {
            found = d;
            best = {tp.point, false, mesh_feature(tri, ids, tp.location), tri};
          }
        });
        return found;
      });
  return best;
}

// Parity of crossings of a fixed skew ray with a closed triangle set.
bool odd_crossings(const Bvh& bvh, Point3 p, const auto& triangles_of_leaf) {
  const Ray ray{p, Vec3{0.5341f, 0.6432f, 0.5487f}};
  int crossings = 0;
  bvh.traverse_best_first(
      INF, [&](const Aabb& b) { return b.cast_ray(ray, INF); },
      [&](std::uint32_t leaf, float) -> std::optional<float> {
        triangles_of_leaf(leaf, [&](const Triangle& t) {
          if (ray_triangle(t, ray, INF)) ++crossings;
        });
        // Reporting no distance keeps the search bound at infinity. Returning a hit time would let
        // nearer hits prune farther triangles, and the parity would be wrong.
        return std::nullopt;
      });
  return (crossings & 1) != 0;
}

PointProjection project_voxels(const Voxels& v, Point3 p, bool solid) {
  PointProjection best{p, false, FeatureId{}, NO_INDEX};
  bool inside = false;
  std::uint32_t inside_voxel = NO_INDEX;
  v.bvh().traverse_aabb(Aabb{p, p}, [&](std::uint32_t n) {
    inside = true;
    inside_voxel = n;
    return false;
  });
  if (inside) {
    const Aabb b = v.voxel_aabb(inside_voxel);
    PointProjection local = project_cuboid(b.half_extents(), p - b.center(), solid);
    if (!solid) {
      // The nearest face of the voxel may be shared with a filled
      // neighbour; take the nearest exposed face instead.
      const auto& keys = v.keys();
      float best_depth = INF;
      for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
          VoxelKey k = keys[inside_voxel];
          k[static_cast<std::size_t>(axis)] += side == 0 ? 1 : -1;
          // The binary search relies on the keys being sorted. A filled neighbour means this face
          // is interior to the set and cannot be the surface.
          if (std::binary_search(keys.begin(), keys.end(), k)) continue;
          const float depth = side == 0 ? b.maxs[axis] - p[axis] : p[axis] - b.mins[axis];
          if (depth < best_depth) {
            best_depth = depth;
            Point3 q = p;
            q[axis] = side == 0 ? b.maxs[axis] : b.mins[axis];
            // Stored relative to the voxel's centre because the shared return below adds the
            // centre back.
            local = {q - b.center(), true, FeatureId::face(static_cast<std::uint32_t>(2 * axis + side))};
          }
        }
      // All six neighbours are filled, so this voxel has no exposed face to offer and p itself is
      // returned.
      if (best_depth == INF) return {p, true, FeatureId::face(6 * inside_voxel), inside_voxel};
    }
    return {local.point + b.center(), true, FeatureId::face(6 * inside_voxel + local.feature.index), inside_voxel};
  }
  v.bvh().traverse_best_first(
      INF, [&](const Aabb& b) -> std::optional<float> { return b.distance_squared_to_point(p); },
      [&](std::uint32_t n, float) -> std::optional<float> {
        const Aabb b = v.voxel_aabb(n);
        const PointProjection local = project_cuboid(b.half_extents(), p - b.center(), false);
        const Point3 q = local.point + b.center();
        // Face ids include the voxel number, six per voxel, so face 5 of voxel 3 is 23. Edge and
        // vertex ids stay local to the voxel, which the last field identifies.
        const std::uint32_t base = local.feature.kind == FeatureKind::Face ? 6 * n : 0;
        best = {q, false, FeatureId{local.feature.kind, base + local.feature.index}, n};
        return norm_squared(q - p);
      });
  return best;
}

}  // namespace

PointProjection Shape::project_local_point(Point3 p, bool solid) const {
  if (const Ball* b = as<Ball>()) return project_ball(b->radius, p, solid);
  if (const Cuboid* c = as<Cuboid>()) return project_cuboid(c->half_extents, p, solid);
  if (const Capsule* c = as<Capsule>()) return project_capsule(*c, p, solid);
  if (const Cylinder* c = as<Cylinder>()) return project_cylinder(*c, p, solid);
  if (const Compound* c = as<Compound>()) {
    PointProjection best{p, false, FeatureId{}, NO_INDEX};
    // A point inside any part is inside the compound.
    bool found_inside = false;
    // Containment is settled before the distance search: with solid off, that search measures to
    // surfaces, and a neighbouring part's surface can be nearer than that of the part holding p.
    c->bvh().traverse_aabb(Aabb{p, p}, [&](std::uint32_t i) {
      const CompoundPart& part = c->parts()[i];
      if (part.shape->contains_point(part.pose, p)) {
        found_inside = true;
        best = part.shape->project_point(part.pose, p, solid);
        // Replaces whatever index the part reported about itself with the part's index in the
        // compound.
        best.sub_shape = i;
        return false;
      }
      return true;
    });
    if (found_inside) return best;
    c->bvh().traverse_best_first(
        INF, [&](const Aabb& b) -> std::optional<float> { return b.distance_squared_to_point(p); },
        [&](std::uint32_t i, float) -> std::optional<float> {
          const CompoundPart& part = c->parts()[i];
          PointProjection pp = part.shape->project_point(part.pose, p, solid);
          pp.sub_shape = i;
          const float d = norm_squared(pp.point - p);
          best = pp;
          return d;
        });
    return best;
  }
  if (const TriMesh* m = as<TriMesh>()) {
    PointProjection r = closest_on_triangles(m->bvh(), p, [&](std::uint32_t leaf, auto&& emit) {
      emit(leaf, m->triangle(leaf), m->indices()[leaf]);
    });
    if (const TriMeshPseudoNormals* pn = m->pseudo_normals(); pn && r.sub_shape != NO_INDEX) {
      // Oriented mesh: the pseudo-normal of the closest feature decides.
      Vec3 n;
      switch (r.feature.kind) {
        case FeatureKind::Vertex: n = pn->vertices[r.feature.index]; break;
        case FeatureKind::Edge: n = pn->edges[r.feature.index / 3][r.feature.index % 3]; break;
        case FeatureKind::Face: n = m->face_normal(r.sub_shape); break;
        case FeatureKind::Unknown: break;
      }
      // Only the sign matters: an offset from the surface along the normal is outside, against it
      // or zero is inside. At an edge or vertex one adjacent face's normal could give the wrong
      // side, hence the pseudo-normals.
      r.is_inside = dot(p - r.point, n) <= 0.f;
    } else {
      r.is_inside = contains_local_point(p);
    }
    // Only the point changes; the feature and triangle still describe the nearest surface.
    if (r.is_inside && solid) r.point = p;
    return r;
  }
  if (const Polyline* pl = as<Polyline>()) {
    PointProjection best{p, false, FeatureId{}, NO_INDEX};
    pl->bvh().traverse_best_first(
        INF, [&](const Aabb& b) -> std::optional<float> { return b.distance_squared_to_point(p); },
        [&](std::uint32_t i, float) -> std::optional<float> {
          const SegmentProjection sp = project_point_on_segment(pl->segment(i), p);
          const FeatureId f = sp.location.kind == LocationKind::OnVertex ? FeatureId::vertex(pl->indices()[i][sp.location.index])
                                                                          : FeatureId::edge(i);
          best = {sp.point, false, f, i};
          return norm_squared(sp.point - p);
        });
    // A polyline has no interior, so this holds when the projection equals p exactly, without a
    // tolerance.
    best.is_inside = best.point == p;
    return best;
  }
  if (const HeightField* h = as<HeightField>()) {
    PointProjection r = closest_on_triangles(h->bvh(), p, [&](std::uint32_t cell, auto&& emit) {
      // Vertex ids are sample indices row·ncols + col.
      const std::uint32_t nc = static_cast<std::uint32_t>(h->ncols());
      // A row of nc samples has nc - 1 cells, so nc must be at least 2. With nc = 4, cell 5 is row
      // 1, column 2, and its corners are samples 6, 7, 10 and 11. The ids below must follow the
      // corner order of the emitted triangle, as mesh_feature looks them up by local corner.
      const std::uint32_t i = cell / (nc - 1), j = cell % (nc - 1);
      const std::uint32_t v00 = i * nc + j, v01 = v00 + 1, v10 = v00 + nc, v11 = v10 + 1;
      emit(2 * cell, h->triangle(2 * cell), std::array<std::uint32_t, 3>{v00, v10, v11});
      emit(2 * cell + 1, h->triangle(2 * cell + 1), std::array<std::uint32_t, 3>{v00, v11, v01});
    });
    r.is_inside = contains_local_point(p);
    if (r.is_inside && solid) r.point = p;
    return r;
  }
  if (const Voxels* v = as<Voxels>()) return project_voxels(*v, p, solid);
  return {p, false, FeatureId{}, NO_INDEX};
}

PointProjection Shape::project_point(const Isometry& pose, Point3 p, bool solid) const {
  // A rigid motion keeps distances, so the closest point, feature and inside flag found in the
  // local frame hold in the outer one.
  PointProjection r = project_local_point(pose.inverse_transform_point(p), solid);
  r.point = pose.transform_point(r.point);
  return r;
}

bool Shape::contains_local_point(Point3 p) const {
  if (const Ball* b = as<Ball>()) return norm_squared(p) <= b->radius * b->radius;
  if (const Cuboid* c = as<Cuboid>()) return Aabb::from_half_extents({}, c->half_extents).contains_point(p);
  if (const Capsule* c = as<Capsule>()) {
    const SegmentProjection sp = project_point_on_segment(c->segment, p);
    return norm_squared(p - sp.point) <= c->radius * c->radius;
  }
  if (const Cylinder* c = as<Cylinder>()) return cylinder_contains(*c, p);
  if (const Compound* c = as<Compound>()) {
    bool inside = false;
    c->bvh().traverse_aabb(Aabb{p, p}, [&](std::uint32_t i) {
      const CompoundPart& part = c->parts()[i];
      inside = part.shape->contains_point(part.pose, p);
      // Returning false ends the traversal at the first part that contains p.
      return !inside;
    });
    return inside;
  }
  if (const TriMesh* m = as<TriMesh>()) {
    // Only a closed surface has an inside; pseudo-normals (oriented
    // meshes) or the parity of crossings decide.
    if (!is_finite(p) || !m->local_aabb().contains_point(p) || !m->is_closed()) return false;
    // The finiteness test above must come first: a NaN or infinite point finds no closest
    // triangle, and project_local_point would then call back here without end.
    if (m->pseudo_normals()) return project_local_point(p, false).is_inside;
    return odd_crossings(m->bvh(), p, [&](std::uint32_t leaf, auto&& emit) { emit(m->triangle(leaf)); });
  }
  if (const HeightField* h = as<HeightField>()) {
    // Below the surface, within the field's footprint.
    const Vec3 s = h->scale();
    // The footprint is centred on the origin. Written as a negated <= so that NaN coordinates are
    // rejected too.
    if (!(std::fabs(p.x) <= 0.5f * s.x && std::fabs(p.z) <= 0.5f * s.z)) return false;
    const Ray down{{p.x, h->local_aabb().maxs.y + 1.f, p.z}, {0.f, -1.f, 0.f}};
    // The ray starts above the highest sample and meets the surface from the top. Solid must be
    // false, because a solid cast on a height field calls this function again. With a top of 3 and
    // the surface at 2, it starts at 4 and hits at time 2; p.y = 1.5 is inside, 2.5 is not.
    auto hit = cast_local_ray(down, INF, false);
    return hit && down.point_at(hit->time_of_impact).y >= p.y;
  }
  if (const Voxels* v = as<Voxels>()) {
    bool inside = false;
    v->bvh().traverse_aabb(Aabb{p, p}, [&](std::uint32_t) {
      inside = true;
      return false;
    });
    return inside;
  }
  return false;
}

}  // namespace kelvo::geometry
