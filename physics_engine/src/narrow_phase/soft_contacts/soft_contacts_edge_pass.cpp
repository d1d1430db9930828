// The edge pass: edge pairs of two collision meshes whose closest points
// lie strictly inside both edges and within the query margin. Edge pairs
// meeting at an end vertex are the vertex pass's. Cost: one box query of
// the second side's face tree per first-side face, and per edge pair a box
// test and a parallel test before any closest-point work; velocities are
// read only for pairs beyond the prediction distance.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "soft_contacts_geometry.hpp"

namespace kelvo::physics::soft_contacts {

using geometry::Aabb;
using geometry::Vec3;
using soft_detail::at;

namespace {

// Finds edge-against-edge contacts between two collision meshes, or within one mesh when self
// flags are given. The pass resets the output block, marks faces that cross the other mesh, then
// looks up nearby second-side faces for each first-side face. Each face offers just the edges it
// owns, so an edge shared by two triangles is tested through one of them. Surviving pairs become
// contacts with weights, points, normal and gap. Snapshot positions drive the distances, rest
// positions the sibling allowance, and velocities the prediction; the crossing flags live in the
// shared scratch.
bool triangle_mesh(const CollisionMesh& m) { return !m.faces.empty() && is_triangle(m.faces.front()); }

// The edges face f handles: in a triangle mesh those it is the first face
// of; in a segment mesh the face itself. Writes up to three edge indices.
std::uint32_t owned_edges(const CollisionMesh& m, std::uint32_t f, std::array<std::uint32_t, 3>& out) {
  const std::span<const std::uint32_t> face = m.face(f);
  if (face.size() < 2) return 0;
  if (!triangle_mesh(m)) {
    out[0] = f;
    return 1;
  }
  std::uint32_t n = 0;
  // An edge lies inside its owner's box, so looking at owners alone still reaches every edge pair
  // whose boxes come near each other. It also means that an owner which stands down takes its
  // edges with it, even those shared with an unflagged neighbour.
  for (const std::uint32_t e : at(m.face_edges, f))
    if (e != NO_INDEX && at(m.edge_first_face, e) == f) out[n++] = e;
  return n;
}

bool shares_vertex(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  for (const std::uint32_t x : a)
    for (const std::uint32_t y : b)
      if (x == y) return true;
  return false;
}

// Closest points of two segments, or none when either is degenerate.
std::optional<geometry::SegmentSegmentClosest> segment_closest(Vec3 a0, Vec3 a1, Vec3 b0, Vec3 b1) {
  const float eps = std::numeric_limits<float>::epsilon();
  // The limit applies to squared length: float epsilon is about 1.2e-7, so edges shorter than
  // roughly 0.00035 count as degenerate.
  if (norm_squared(a1 - a0) <= eps || norm_squared(b1 - b0) <= eps) return std::nullopt;
  return geometry::closest_points_segment_segment({a0, a1}, {b0, b1});
}

}  // namespace

bool edge_contact_pass(SoftEdgeContacts& block, const SoftPairSide& first, const SoftPairSide& second,
                       const SelfCrossingFlags* self_flags, bool siblings, const SoftPairContext& context,
                       SoftPassScratch& scratch) {
  // The block is cleared before the early returns, so a pass that does not run leaves no contacts
  // from an earlier step. False means the pass did not apply; true means it ran, even if it found
  // nothing.
  block.contacts.clear();
  block.first_collider = first.collider_handle;
  block.second_collider = second.collider_handle;
  block.constraint_base = -1;
  block.crossings_found = 0;
  const IntegrationParameters& params = *context.params;
  const SoftRecoverySettings& rec = params.soft_bodies.recovery;
  const CollisionMesh& am = *first.mesh;
  const CollisionMesh& bm = *second.mesh;
  if (!rec.edge_speculation && am.closed && bm.closed) return false;
  const geometry::Bvh* tree = face_tree(*second.collider);
  if (!tree) return false;
  const bool self_mode = self_flags != nullptr;

  const float skin_sum = first.collider->contact_skin + second.collider->contact_skin;
  const float prediction = params.prediction_distance();
  const float motion = motion_margin(context, *first.collider) + motion_margin(context, *second.collider);
  // Motion widens the search only above a quarter of the summed skins. With skin_sum 0.02 the
  // threshold is 0.005: a motion of 0.004 adds nothing, while 0.03 adds the full 0.03 to the query
  // margin.
  const float speculative = rec.edge_speculation && motion > 0.25f * skin_sum ? motion : 0.f;
  const float query_margin = prediction + skin_sum + speculative;
  const std::span<const Vec3> ap = am.position_snapshot;
  const std::span<const Vec3> bp = bm.position_snapshot;
  // Snapshot positions share one frame for both meshes, but the tree is stored in the second
  // collider's local frame, so each query box goes through this transform first. The exact tests
  // afterwards use the untransformed snapshots.
  const geometry::Isometry to_second_local = second.collider->position.inverse();

  // Faces crossing the other mesh stand down: their overlap is left to the
  // crossing and volume handling.
  std::vector<std::uint8_t>& a_cross = scratch.first_crossings;
  std::vector<std::uint8_t>& b_cross = scratch.second_crossings;
  a_cross.clear();
  b_cross.clear();
  if (!self_mode && rec.cross_body_detection && rec.edge_stand_down) {
    for (std::uint32_t f = 0; f < am.faces.size(); ++f) {
      const std::span<const std::uint32_t> face = am.face(f);
      if (face.empty()) continue;
      tree->traverse_aabb(face_box(ap, face).transform_by(to_second_local), [&](std::uint32_t g) {
        if (g >= bm.faces.size() || !faces_cross(ap, face, bp, bm.face(g))) return true;
        // The flag lists get their size on the first crossing. Empty lists therefore mean no
        // crossing, and the flagged helper reads any index beyond a list as not flagged.
        if (a_cross.empty()) {
          a_cross.assign(am.faces.size(), 0);
          b_cross.assign(bm.faces.size(), 0);
        }
        a_cross[f] = 1;
        b_cross[g] = 1;
        block.crossings_found = 1;
        return true;
      });
    }
  }
  const auto flagged = [](const std::vector<std::uint8_t>& flags, std::uint32_t i) {
    return i < flags.size() && flags[i] == 1;
  };

  std::array<std::uint32_t, 3> ea{}, eb{};
  for (std::uint32_t f = 0; f < am.faces.size(); ++f) {
    const std::span<const std::uint32_t> fa = am.face(f);
    if (fa.empty()) continue;
    if (!self_mode && flagged(a_cross, f)) continue;
    const Aabb query = face_box(ap, fa).loosened(query_margin).transform_by(to_second_local);
    tree->traverse_aabb(query, [&](std::uint32_t g) {
      if (g >= bm.faces.size()) return true;
      const std::span<const std::uint32_t> fb = bm.face(g);
      if (self_mode) {
        // Both sides are the same mesh here, so f < g visits each pair of faces once and never a
        // face against itself. Faces that touch at a vertex are always close and would otherwise
        // give contacts at rest.
        if (!(f < g) || shares_vertex(fa, fb) || flagged(self_flags->faces, f) || flagged(self_flags->faces, g))
          return true;
      } else if (flagged(b_cross, g)) {
        return true;
      }
      const std::uint32_t na = owned_edges(am, f, ea);
      const std::uint32_t nb = owned_edges(bm, g, eb);
      for (std::uint32_t i = 0; i < na; ++i) {
        const std::array<std::uint32_t, 2> va = am.edge_vertices(ea[i]);
        const Vec3 a0 = at(ap, va[0]), a1 = at(ap, va[1]);
        Aabb abox = Aabb::invalid();
        abox.take_point(a0);
        abox.take_point(a1);
        // Only the first edge's box is loosened, because query_margin already covers the whole
        // allowed distance between the two edges.
        abox.loosen(query_margin);
        for (std::uint32_t j = 0; j < nb; ++j) {
          const std::array<std::uint32_t, 2> vb = bm.edge_vertices(eb[j]);
          if (self_mode && shares_vertex(va, vb)) continue;
          const Vec3 b0 = at(bp, vb[0]), b1 = at(bp, vb[1]);
          Aabb bbox = Aabb::invalid();
          bbox.take_point(b0);
          bbox.take_point(b1);
          if (!abox.intersects(bbox)) continue;
          const Vec3 da = a1 - a0, db = b1 - b0;
          // The squared cross product equals sin squared of the angle times both squared lengths,
          // so 0.01 demands a sine of at least 0.1, about 5.7 degrees. Closer to parallel, the
          // closest points are poorly determined. A zero-length edge passes as 0 >= 0 and is
          // dropped by segment_closest; NaN fails the negated comparison.
          if (!(norm_squared(cross(da, db)) >= 0.01f * norm_squared(da) * norm_squared(db))) continue;
          const auto cp = segment_closest(a0, a1, b0, b1);
          if (!cp || !(cp->s > 0.f && cp->s < 1.f && cp->t > 0.f && cp->t < 1.f)) continue;
          const float d = norm(cp->p1 - cp->p2);
          // The lower bound protects the divisions by d below, which turn the offset between the
          // points into a direction.
          if (!(d < query_margin && d >= 1e-6f)) continue;
          float allowance = skin_sum;
          // Siblings may rest closer together than their skins. With skin_sum 0.02 and a rest
          // distance of 0.005 the allowance is 0.005, so the rest pose has gap 0 instead of -0.015
          // and is not pushed apart.
          if (siblings) {
            const Vec3 r0 = am.vertex_rest_position(*first.body, va[0]), r1 = am.vertex_rest_position(*first.body, va[1]);
            const Vec3 q0 = bm.vertex_rest_position(*second.body, vb[0]), q1 = bm.vertex_rest_position(*second.body, vb[1]);
            const geometry::SegmentSegmentClosest rc = geometry::closest_points_segment_segment({r0, r1}, {q0, q1});
            allowance = std::min(skin_sum, std::max(norm(rc.p1 - rc.p2), 0.f));
          }
          const float gap = d - allowance;
          if (!(gap < prediction)) {
            if (!rec.edge_speculation) continue;
            const Vec3 ua = am.vertex_velocity(*first.body, va[0]) * (1.f - cp->s) +
                            am.vertex_velocity(*first.body, va[1]) * cp->s;
            const Vec3 ub = bm.vertex_velocity(*second.body, vb[0]) * (1.f - cp->t) +
                            bm.vertex_velocity(*second.body, vb[1]) * cp->t;
            // The direction runs from the first edge to the second, so a positive dot product
            // means approach and shrinks the gap. A gap of 0.05 closing at 4 with dt 0.01 is
            // predicted as 0.01, which is kept when the prediction distance is 0.02.
            const float predicted = gap - dot((cp->p2 - cp->p1) / d, ua - ub) * context.dt;
            if (!(predicted < prediction)) continue;
          }
          SoftEdgeContact c;
          c.first_edge = ea[i];
          c.second_edge = eb[j];
          c.first_weights = {1.f - cp->s, cp->s};
          c.second_weights = {1.f - cp->t, cp->t};
          c.first_point = cp->p1;
          c.second_point = cp->p2;
          // The normal points from the second edge towards the first. The stored gap is the
          // present one, not the predicted one, and is negative when the edges are closer than the
          // allowance.
          c.normal = (cp->p1 - cp->p2) / d;
          c.gap = gap;
          block.contacts.push_back(c);
        }
      }
      return true;
    });
  }
  return true;
}

}  // namespace kelvo::physics::soft_contacts
