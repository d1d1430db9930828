// Vertex contacts of a deformable collider against a rigid collider. Only
// the faces the rigid narrow phase already put in a manifold are looked
// at: the mesh is never searched whole. Each candidate vertex is projected
// onto the rigid shape in the shape's frame, so the contact keeps its
// point and normal there and follows the rigid body until the next update.

#include <algorithm>
#include <bit>
#include <cmath>

#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"

namespace kelvo::physics::soft_contacts {

using geometry::Vec3;

bool total_order_less(float a, float b) {
  const auto key = [](float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // Negative floats order backwards in their bits: flip all but the sign.
    return bits < 0 ? bits ^ 0x7fffffff : bits;
  };
  return key(a) < key(b);
}

namespace {

bool convex_shape(const geometry::Shape& s) {
  return s.type() != geometry::ShapeType::Compound && !s.is_composite_surface();
}

// The manifold's world normal out of the rigid shape.
Vec3 rigid_outward_normal(const PairManifold& m, bool soft_first, const Collider& first_collider) {
  geometry::Quat rotation = first_collider.position.rotation;
  if (m.subshape_pos && m.subshape_pos->pose1) rotation = rotation * m.subshape_pos->pose1->rotation;
  const Vec3 n1 = rotation.rotate(m.local_n1);
  // local_n1 points from collider 1 towards collider 2.
  return soft_first ? -n1 : n1;
}

}  // namespace

void soft_collider_vertex_contacts(std::vector<SoftRigidVertexContact>& out,
                                   std::span<const SoftRigidVertexContact> previous,
                                   std::span<const PairManifold> raw_manifolds, const SoftPairSide& soft,
                                   bool soft_first, const Collider& first_collider, const Collider& rigid,
                                   float distance, SoftPassScratch& scratch) {
  out.clear();
  if (rigid.shape.is_null() || !convex_shape(rigid.shape.get())) return;
  const CollisionMesh& mesh = *soft.mesh;
  const SoftBody& body = *soft.body;
  const std::uint32_t vertex_count = mesh.vertex_count();
  auto& candidates = scratch.rigid_candidates;
  candidates.clear();
  for (std::uint32_t mi = 0; mi < raw_manifolds.size(); ++mi) {
    const PairManifold& m = raw_manifolds[mi];
    if (m.points.empty()) continue;
    const std::uint32_t face = soft_first ? m.subshape1 : m.subshape2;
    if (face >= mesh.faces.size()) continue;
    for (const std::uint32_t v : mesh.face(face))
      if (v < vertex_count) candidates.emplace_back(v, mi);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const geometry::Shape& shape = rigid.shape.get();
  const float skin = soft.collider->contact_skin + rigid.contact_skin;
  const geometry::Isometry& pose = rigid.position;
  const auto alignment_of = [&](Vec3 normal) {
    return [&, normal](std::uint32_t mi) { return dot(rigid_outward_normal(raw_manifolds[mi], soft_first, first_collider), normal); };
  };
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < candidates.size();) {
    const std::uint32_t v = candidates[i].first;
    std::size_t end = i + 1;
    while (end < candidates.size() && candidates[end].first == v) ++end;
    const std::size_t first_entry = i;
    i = end;

    const Vec3 x = mesh.vertex_position(body, v);
    const Vec3 local = pose.inverse_transform_point(x);
    const geometry::PointProjection proj = shape.project_local_point(local, false);
    const Vec3 d = local - proj.point;
    const float j = norm(d);
    // On the surface: no direction to push along.
    if (!(j > 1e-6f)) continue;
    const Vec3 n = proj.is_inside ? -d / j : d / j;
    const float gap = proj.is_inside ? -j - skin : j - skin;
    if (!(gap < distance)) continue;
    const Vec3 world_n = pose.rotation.rotate(n);
    // The vertex must be the foremost point of its neighbourhood towards
    // the shape (the direction a soft contact normal takes, vertex to
    // surface): a neighbour nearer the shape carries the contact instead.
    if (!mesh.vertex_is_peak(body, v, -world_n)) continue;
    const auto tail = std::span(candidates).subspan(first_entry + 1, end - first_entry - 1);
    const std::uint32_t first_manifold = candidates[first_entry].second;
    const auto align = alignment_of(world_n);
    const auto [manifold, alignment] = best_aligned_manifold(tail, first_manifold, align(first_manifold), align);
    if (!(alignment >= 0.7f)) continue;
    while (cursor < previous.size() && previous[cursor].vertex < v) ++cursor;
    SoftRigidVertexContact c;
    c.vertex = v;
    c.manifold = manifold;
    c.point = proj.point;
    c.normal = n;
    c.gap = gap;
    if (cursor < previous.size() && previous[cursor].vertex == v) {
      c.normal_impulse = previous[cursor].normal_impulse;
      c.tangent_impulse = previous[cursor].tangent_impulse;
    }
    out.push_back(c);
  }
}

}  // namespace kelvo::physics::soft_contacts
