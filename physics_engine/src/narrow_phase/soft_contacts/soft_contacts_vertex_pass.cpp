// The vertex pass: every vertex of one collision mesh against the faces of
// another (or of its own mesh in self mode). Cost: one box query of the
// face tree per vertex that passes the world-box pre-filter, a projection
// per leaf face, and a sort and merge of the few candidates of a vertex.
// Scratch lists live in `SoftPassScratch`, so a warm pass allocates only
// when a manifold list outgrows its capacity.

#include <algorithm>
#include <cmath>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/geometry/shape/polyline.hpp"
#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"
#include "kelvo/physics/narrow_phase/soft_contacts_volume.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/crossing_tests.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "soft_contacts_geometry.hpp"

namespace kelvo::physics::soft_contacts {

using geometry::Aabb;
using geometry::Vec3;
using soft_detail::at;

// Generates vertex-against-face contacts for a pair of collision meshes, or for one mesh against
// itself, and supplies the tree, margin, projection and crossing helpers that the edge pass also
// uses. The pass resets the manifold, records crossing faces, optionally derives overlap patches,
// then walks the vertices. For each vertex, nearby faces become candidates, which are sorted by
// face, merged and appended as one group with an inside flag. Crossing data must be ready before
// the walk, since it adds candidates for crossing vertices. Scratch lists are reused between
// vertices and between stages, so their order of use matters.
const geometry::Bvh* face_tree(const Collider& collider) {
  if (collider.shape.is_null()) return nullptr;
  if (const auto* t = collider.shape->as<geometry::TriMesh>()) return &t->bvh();
  if (const auto* p = collider.shape->as<geometry::Polyline>()) return &p->bvh();
  return nullptr;
}

// Zero is the answer whenever there is no motion bound to read: a collider that is not deformable,
// one without a parent, a context without bodies, or a handle that finds no body. The callers then
// search with skin and prediction alone.
float motion_margin(const SoftPairContext& context, const Collider& collider) {
  if (!collider.is_deformable() || !collider.parent || !context.bodies) return 0.f;
  const RigidBody* body = context.bodies->get(collider.parent->handle);
  return body ? body->soft_prediction_distance : 0.f;
}

std::optional<FacePoint> closest_face_point(std::span<const Vec3> positions, std::span<const std::uint32_t> face,
                                            Vec3 p) {
  switch (face.size()) {
    case 3: {
      const geometry::Triangle t{at(positions, face[0]), at(positions, face[1]), at(positions, face[2])};
      const geometry::TriangleProjection pr = geometry::project_point_on_triangle(t, p);
      // This location carries no weights to spread over the vertices, so the face gives no result
      // and callers pass over it.
      if (pr.location.kind == geometry::LocationKind::OnSolid) return std::nullopt;
      std::array<float, 3> w{};
      switch (pr.location.kind) {
        case geometry::LocationKind::OnVertex:
          w[std::min<std::uint32_t>(pr.location.index, 2)] = 1.f;
          break;
        case geometry::LocationKind::OnEdge: {
          // Edge e runs from vertex e to the next one, wrapping at 3. For edge 2 with weights 0.25
          // and 0.75, vertex 2 gets 0.25, vertex 0 gets 0.75 and vertex 1 stays 0.
          const std::uint32_t e = std::min<std::uint32_t>(pr.location.index, 2);
          w[e] = pr.location.bary[0];
          w[(e + 1) % 3] = pr.location.bary[1];
          break;
        }
        default:
          w = pr.location.bary;
          break;
      }
      return FacePoint{pr.point, w};
    }
    case 2: {
      const geometry::Segment s{at(positions, face[0]), at(positions, face[1])};
      const geometry::SegmentProjection pr = geometry::project_point_on_segment(s, p);
      std::array<float, 3> w{};
      if (pr.location.kind == geometry::LocationKind::OnVertex)
        w[std::min<std::uint32_t>(pr.location.index, 1)] = 1.f;
      else
        w = {pr.location.bary[0], pr.location.bary[1], 0.f};
      return FacePoint{pr.point, w};
    }
    case 1:
      return FacePoint{at(positions, face[0]), {1.f, 0.f, 0.f}};
    default:
      return std::nullopt;
  }
}

Aabb face_box(std::span<const Vec3> positions, std::span<const std::uint32_t> face) {
  // An empty face leaves the box invalid, so callers skip empty faces before querying a tree with
  // it.
  Aabb b = Aabb::invalid();
  for (const std::uint32_t v : face) b.take_point(at(positions, v));
  return b;
}

bool faces_cross(std::span<const Vec3> pa, std::span<const std::uint32_t> fa, std::span<const Vec3> pb,
                 std::span<const std::uint32_t> fb) {
  if (fa.size() == 2 && fb.size() == 3)
    return segment_crosses_triangle(at(pa, fa[0]), at(pa, fa[1]), at(pb, fb[0]), at(pb, fb[1]), at(pb, fb[2]));
  if (fa.size() == 3 && fb.size() == 2)
    return segment_crosses_triangle(at(pb, fb[0]), at(pb, fb[1]), at(pa, fa[0]), at(pa, fa[1]), at(pa, fa[2]));
  if (fa.size() == 3 && fb.size() == 3) {
    const IndexedTriangle a{{fa[0], fa[1], fa[2]}, {at(pa, fa[0]), at(pa, fa[1]), at(pa, fa[2])}};
    const IndexedTriangle b{{fb[0], fb[1], fb[2]}, {at(pb, fb[0]), at(pb, fb[1]), at(pb, fb[2])}};
    // Both directions are needed: an edge of one triangle can pierce the other while none of the
    // other's edges pierces the first.
    return edge_crosses_face(false, a, b) || edge_crosses_face(false, b, a);
  }
  return false;
}

std::optional<Vec3> unit_face_normal(const SoftBody& body, const CollisionMesh& mesh, std::uint32_t f) {
  const std::optional<Vec3> n = mesh.face_normal(body, f);
  if (!n) return std::nullopt;
  const float inv = 1.f / std::sqrt(dot(*n, *n));
  // A zero-length normal makes the inverse infinite and a NaN normal makes it NaN; both end here
  // instead of spreading into contact normals.
  if (!(std::isfinite(inv) && inv > 0.f)) return std::nullopt;
  return *n * inv;
}

namespace {

// An empty mesh counts as a triangle mesh here, unlike in the edge pass's triangle_mesh. The first
// face decides for the whole mesh.
bool is_triangle_mesh(const CollisionMesh& m) { return m.faces.empty() || is_triangle(m.faces.front()); }

// The face's vertex index named by a weight above 0.999 (first of the
// weights in use), or none.
std::uint32_t vertex_feature(const CollisionMesh& mesh, const SoftVertexContact& c) {
  const std::span<const std::uint32_t> f = mesh.face(c.face);
  for (std::size_t i = 0; i < f.size() && i < 3; ++i)
    if (c.weights[i] > 0.999f) return f[i];
  return NO_INDEX;
}

void stable_sort_by_face(std::vector<SoftVertexContact>& c) {
  const auto less = [](const SoftVertexContact& a, const SoftVertexContact& b) { return a.face < b.face; };
  // Swapping only on a strict less keeps equal faces in order, so both branches give the same
  // result; the short one sorts in place without a temporary buffer. Sorting by face also frees
  // the later merge from the order in which the tree was visited.
  if (c.size() <= 20) {
    for (std::size_t i = 1; i < c.size(); ++i)
      for (std::size_t j = i; j > 0 && less(c[j], c[j - 1]); --j) std::swap(c[j], c[j - 1]);
  } else {
    std::stable_sort(c.begin(), c.end(), less);
  }
}

// Crossing detection of step 2: face-side faces against the vertex side's
// tree, marking both meshes and listing distinct pairs (first 256 kept).
void detect_crossings(SoftContactManifold& m, const SoftPairSide& fs, const SoftPairSide& vs,
                      const geometry::Bvh& vertex_tree) {
  const std::span<const Vec3> fp = fs.mesh->position_snapshot;
  const std::span<const Vec3> vp = vs.mesh->position_snapshot;
  const geometry::Isometry to_vertex_local = vs.collider->position.inverse();
  for (std::uint32_t f = 0; f < fs.mesh->faces.size(); ++f) {
    const std::span<const std::uint32_t> face = fs.mesh->face(f);
    if (face.empty()) continue;
    const Aabb box = face_box(fp, face).transform_by(to_vertex_local);
    vertex_tree.traverse_aabb(box, [&](std::uint32_t g) {
      if (g >= vs.mesh->faces.size()) return true;
      const std::span<const std::uint32_t> other = vs.mesh->face(g);
      if (!faces_cross(fp, face, vp, other)) return true;
      // The lists stay empty until the first crossing, and vertex_pass relies on that emptiness to
      // tell whether anything crosses.
      if (m.face_crossings.empty()) {
        m.face_crossings.assign(fs.mesh->faces.size(), 0);
        m.vertex_crossings.assign(vs.mesh->vertex_count(), 0);
      }
      m.face_crossings[f] = 1;
      for (const std::uint32_t v : other) at(m.vertex_crossings, v) = 1;
      if (m.vertex_face_crossings.empty()) m.vertex_face_crossings.assign(vs.mesh->faces.size(), 0);
      m.vertex_face_crossings[g] = 1;
      const std::pair<std::uint32_t, std::uint32_t> pr{f, g};
      // The cap limits the pair list alone. The face and vertex flags above are still set for
      // crossings found after the list is full.
      if (m.crossing_pairs.size() < MAX_SOFT_CROSSING_PAIRS &&
          std::find(m.crossing_pairs.begin(), m.crossing_pairs.end(), pr) == m.crossing_pairs.end())
        m.crossing_pairs.push_back(pr);
      return true;
    });
  }
}

// Per vertex-side face, the face-side faces it crosses (offsets form).
void build_cross_adjacency(SoftPassScratch& s, std::uint32_t vertex_face_count,
                           std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs, bool both_ways) {
  // Counts go one slot to the right, so the running sum turns them into start offsets. With three
  // vertex-side faces and the pairs (5,1), (7,1), (5,0), the counts 0,1,2,0 become offsets 0,1,3,3
  // and cross_faces holds 5,5,7: face 0 crosses 5, face 1 crosses 5 and 7, face 2 crosses none.
  s.cross_offsets.assign(vertex_face_count + 1, 0);
  auto count = [&](std::uint32_t g) {
    if (g < vertex_face_count) ++s.cross_offsets[g + 1];
  };
  for (const auto& [f, g] : pairs) {
    count(g);
    if (both_ways) count(f);
  }
  for (std::uint32_t i = 0; i < vertex_face_count; ++i) s.cross_offsets[i + 1] += s.cross_offsets[i];
  s.cross_faces.assign(s.cross_offsets.back(), NO_INDEX);
  // This overwrites labels, so the table must be built before vertex_pass sets up labels for its
  // self-mode marks.
  std::vector<std::uint32_t>& fill = s.labels;  // reused as the fill cursor
  fill.assign(s.cross_offsets.begin(), s.cross_offsets.end() - 1);
  auto put = [&](std::uint32_t g, std::uint32_t f) {
    if (g < vertex_face_count) s.cross_faces[fill[g]++] = f;
  };
  for (const auto& [f, g] : pairs) {
    put(g, f);
    // In self mode either face of a pair may hold the vertex being handled, so the pair is entered
    // under both faces.
    if (both_ways) put(f, g);
  }
}

}  // namespace

void vertex_pass(SoftContactManifold& manifold, const SoftPairSide& face_side, const SoftPairSide& vertex_side,
                 const SelfCrossingFlags* self_flags, bool siblings, const SoftPairContext& context,
                 SoftPassScratch& scratch) {
  // Resetting comes before the tree check, so a face side without a tree leaves an empty manifold
  // rather than the previous contacts.
  manifold.reset(face_side.collider_handle, vertex_side.collider_handle);
  const geometry::Bvh* tree = face_tree(*face_side.collider);
  if (!tree) return;
  const IntegrationParameters& params = *context.params;
  const SoftRecoverySettings& rec = params.soft_bodies.recovery;
  const CollisionMesh& fm = *face_side.mesh;
  const CollisionMesh& vm = *vertex_side.mesh;
  const SoftBody& fb = *face_side.body;
  const SoftBody& vb = *vertex_side.body;
  const bool self_mode = self_flags != nullptr;
  // Face normals and the inside test need a closed, solid face side. Self mode turns both off,
  // since a vertex lies on the very surface it would be tested against.
  const bool closed_face_side = fm.closed && fm.solid && !self_mode;
  const float prediction = params.prediction_distance();
  const float skin_sum = face_side.collider->contact_skin + vertex_side.collider->contact_skin;
  const float query_margin = skin_sum + prediction + motion_margin(context, *face_side.collider) +
                             motion_margin(context, *vertex_side.collider);
  const std::span<const Vec3> fp = fm.position_snapshot;
  const std::span<const Vec3> vp = vm.position_snapshot;

  if (!self_mode && rec.cross_body_detection)
    if (const geometry::Bvh* vtree = face_tree(*vertex_side.collider))
      detect_crossings(manifold, face_side, vertex_side, *vtree);

  bool repulsion = false;
  if (rec.crossing_repulsion && is_triangle_mesh(fm) && is_triangle_mesh(vm)) {
    // Self mode takes its crossings from the flags passed in; otherwise they come from
    // detect_crossings just above, so that call has to run first.
    const bool crossings = self_mode ? !(self_flags->faces.empty() && self_flags->vertices.empty())
                                     : !(manifold.face_crossings.empty() && manifold.vertex_crossings.empty());
    if (crossings) {
      build_cross_adjacency(scratch, static_cast<std::uint32_t>(vm.faces.size()),
                            self_mode ? std::span<const std::pair<std::uint32_t, std::uint32_t>>(self_flags->pairs)
                                      : std::span<const std::pair<std::uint32_t, std::uint32_t>>(manifold.crossing_pairs),
                            self_mode);
      repulsion = true;
    }
  }
  // The overlap step: where the closed meshes already overlap by a volume,
  // patches (point and normal of each region) guide the contacts apart.
  const bool keep_patches = rec.overlap_patch_constraints == SoftPatchConstraints::Keep;
  // Without repulsion the step runs only when the patch setting is not Keep. With repulsion it
  // also runs under Keep if the repulsion guide is on.
  const bool overlap_step = !self_mode && (repulsion ? rec.crossing_repulsion_guide || !keep_patches : !keep_patches);
  if (overlap_step && fm.closed && fm.solid && vm.closed && vm.solid && !manifold.crossing_pairs.empty()) {
    std::vector<std::uint8_t> vertex_inside;
    const std::optional<std::vector<SoftOverlapRegion>> regions =
        plain_overlap_regions(face_side, vertex_side, manifold, overlap_grid(rec), &vertex_inside);
    if (!keep_patches) manifold.vertex_inside = std::move(vertex_inside);
    if (regions)
      for (const SoftOverlapRegion& r : *regions)
        if (r.normal.x != 0.f || r.normal.y != 0.f || r.normal.z != 0.f)
          manifold.overlap_patches.push_back({r.centroid, r.normal});
  }

  const std::span<const std::uint8_t> crossing_vertices =
      self_mode ? std::span<const std::uint8_t>(self_flags->vertices) : manifold.vertex_crossings;

  const Aabb world_box = face_side.collider->shape->world_aabb(face_side.collider->position).loosened(query_margin);
  const geometry::Isometry to_face_local = face_side.collider->position.inverse();
  if (self_mode) scratch.labels.assign(fm.faces.size(), NO_INDEX);

  const std::uint32_t vertex_count = vm.vertex_count();
  for (std::uint32_t v = 0; v < vertex_count; ++v) {
    // Equal offsets mean that the vertex belongs to no face, so it is not part of the collision
    // surface.
    if (at(vm.vertex_face_offsets, v) == at(vm.vertex_face_offsets, v + 1)) continue;
    // Flagged vertices stand down only while crossing repulsion is off; with it on they must stay,
    // because they receive extra candidates below.
    if (self_mode && rec.self_stand_down && !rec.crossing_repulsion && v < self_flags->vertices.size() &&
        self_flags->vertices[v] == 1)
      continue;
    const Vec3 x = at(vp, v);
    const bool crossing_vertex = repulsion && v < crossing_vertices.size() && crossing_vertices[v] == 1;
    // Crossing vertices skip the world-box filter, as their candidates can come from the crossing
    // table instead of the distance query. Self mode skips it because the vertices belong to the
    // mesh being queried.
    if (!self_mode && !crossing_vertex && !world_box.contains_point(x)) continue;
    if (self_mode) {
      // Labels are wiped for each vertex, then the faces near it are marked with its index. The
      // query below leaves those faces out, so a vertex does not collide with its own
      // surroundings.
      std::fill(scratch.labels.begin(), scratch.labels.end(), NO_INDEX);
      vm.mark_faces_near_vertex(v, scratch.labels);
    }

    std::vector<SoftVertexContact>& cand = scratch.candidates;
    cand.clear();
    bool have_velocity = false;
    Vec3 vertex_velocity;
    const Aabb query = Aabb::from_half_extents(x, Vec3::splat(query_margin)).transform_by(to_face_local);
    tree->traverse_aabb(query, [&](std::uint32_t f) {
      if (f >= fm.faces.size()) return true;
      if (self_mode) {
        if (scratch.labels[f] == v) return true;
        if (rec.self_stand_down && !rec.crossing_repulsion && f < self_flags->faces.size() &&
            self_flags->faces[f] == 1)
          return true;
      }
      const std::span<const std::uint32_t> face = fm.face(f);
      const std::optional<FacePoint> fpnt = closest_face_point(fp, face, x);
      if (!fpnt) return true;
      const float d = norm(fpnt->point - x);
      // The query box is a cube whose corners lie farther away than query_margin, so the true
      // distance is checked again. The negated form also drops NaN.
      if (!(d < query_margin)) return true;
      // At practically zero distance the offset gives no direction, so the face normal stands in
      // for it. This is accepted only for siblings on a closed face side whose surfaces face each
      // other: a dot product of at most -0.5 means the normals are at least 120 degrees apart.
      if (d < 1e-6f) {
        if (!siblings || !closed_face_side) return true;
        const std::optional<Vec3> n = unit_face_normal(fb, fm, f);
        const std::optional<Vec3> vn = vm.vertex_normal(vb, v);
        if (!n || !vn || !(dot(*n, *vn) <= -0.5f)) return true;
        SoftVertexContact c;
        c.has_face_normal = 1;
        c.face_normal = *n;
        c.face = f;
        c.weights = fpnt->weights;
        // The outward normal is negated to match the other contacts, whose normals run from the
        // vertex towards the face.
        c.normal = -*n;
        c.sibling = 1;
        cand.push_back(c);
        return true;
      }
      float allowance = skin_sum;
      if (siblings) {
        std::array<Vec3, 3> rest{};
        for (std::size_t i = 0; i < face.size(); ++i) rest[i] = fm.vertex_rest_position(fb, face[i]);
        const std::array<std::uint32_t, 3> local{0, 1, 2};
        const std::optional<FacePoint> rp = closest_face_point(
            std::span<const Vec3>(rest.data(), face.size()),
            std::span<const std::uint32_t>(local.data(), face.size()), vm.vertex_rest_position(vb, v));
        // The rest distance caps the allowance, so siblings modelled closer than their skins are
        // not in contact at rest. Without a rest projection the distance counts as 0 and no skin
        // is allowed for.
        const float rd = rp ? norm(rp->point - vm.vertex_rest_position(vb, v)) : 0.f;
        allowance = std::min(skin_sum, std::max(rd, 0.f));
      }
      const float gap = d - allowance;
      const Vec3 dir = (fpnt->point - x) / d;
      if (!(gap < prediction)) {
        // The vertex velocity is the same for all faces of the query, so it is read once, at the
        // first face that needs a prediction.
        if (!have_velocity) {
          vertex_velocity = vm.vertex_velocity(vb, v);
          have_velocity = true;
        }
        Vec3 u{};
        for (std::size_t i = 0; i < face.size(); ++i) u = u + fm.vertex_velocity(fb, face[i]) * fpnt->weights[i];
        // The direction points from the face to the vertex, so a face moving towards the vertex
        // reduces the gap. A gap of 0.05 closing at 3 with dt 0.01 is predicted as 0.02.
        const float predicted = gap - dot((x - fpnt->point) / d, u - vertex_velocity) * context.dt;
        if (!(predicted < prediction)) return true;
      }
      // A closest point on a shared edge or vertex turns up for several faces, and this check
      // leaves it to one of them. Faces whose first edge is no longer than the vertex side's skin
      // bypass it, as do single-point faces.
      if (face.size() >= 2 && norm(at(fp, face[1]) - at(fp, face[0])) > vertex_side.collider->contact_skin &&
          fm.feature_owned_by_neighbour(fb, f, fpnt->weights, x))
        return true;
      SoftVertexContact c;
      if (closed_face_side)
        if (const std::optional<Vec3> n = unit_face_normal(fb, fm, f)) {
          c.has_face_normal = 1;
          c.face_normal = *n;
        }
      c.face = f;
      c.weights = fpnt->weights;
      c.normal = dir;
      c.gap = gap;
      // Every weight must exceed 0.02, so points near an edge do not count. Segments and points
      // never do, as their third weight is 0.
      c.interior = fpnt->weights[0] > 0.02f && fpnt->weights[1] > 0.02f && fpnt->weights[2] > 0.02f ? 1 : 0;
      c.sibling = siblings ? 1 : 0;
      cand.push_back(c);
      return true;
    });

    if (crossing_vertex) {
      // A crossing vertex also gets the faces crossed by the faces around it, even when the
      // distance query did not return them.
      for (std::uint32_t k = at(vm.vertex_face_offsets, v); k < at(vm.vertex_face_offsets, v + 1); ++k) {
        const std::uint32_t g = at(vm.vertex_faces, k);
        if (g + 1 >= scratch.cross_offsets.size()) continue;
        for (std::uint32_t j = scratch.cross_offsets[g]; j < scratch.cross_offsets[g + 1]; ++j) {
          const std::uint32_t f = scratch.cross_faces[j];
          const std::span<const std::uint32_t> face = fm.face(f);
          if (face.size() != 3) continue;
          const Vec3 a = at(fp, face[0]);
          const Vec3 n = cross(at(fp, face[1]) - a, at(fp, face[2]) - a);
          const float inv = 1.f / norm(n);
          if (!(std::isfinite(inv) && inv > 0.f)) continue;
          const float plane = std::fabs(dot(x - a, n * inv));
          // This limits the distance to the face's plane, not to the triangle. With a skin of 0.01
          // on both sides it is 0.01 + 2 * 0.02 = 0.05.
          if (!(plane <= face_side.collider->contact_skin + 2.f * skin_sum)) continue;
          // A face that already gave a measured contact keeps it; the table can also list the same
          // face under several faces of this vertex.
          if (std::any_of(cand.begin(), cand.end(), [f](const SoftVertexContact& c) { return c.face == f; }))
            continue;
          SoftVertexContact c;
          c.face = f;
          // Equal weights place the contact at the face's centre. No normal or gap is set here,
          // and without a face normal the entry takes no part in the inside decision.
          c.weights = {1.f / 3.f, 1.f / 3.f, 1.f / 3.f};
          cand.push_back(c);
        }
      }
    }
    if (cand.empty()) continue;
    stable_sort_by_face(cand);

    std::vector<SoftVertexContact>& kept = scratch.sorted;
    kept.clear();
    for (std::size_t i = 0; i < cand.size(); ++i) {
      if (i > 0) {
        // Contacts that fall on the same mesh vertex through different faces are one contact, and
        // the lowest face index wins because the list is sorted. Contacts on edges or face
        // interiors name no vertex and are all kept.
        const std::uint32_t fv = vertex_feature(fm, cand[i]);
        if (fv != NO_INDEX &&
            std::any_of(kept.begin(), kept.end(), [&](const SoftVertexContact& k) { return vertex_feature(fm, k) == fv; }))
          continue;
      }
      kept.push_back(cand[i]);
    }

    bool outside = false, probe = false;
    for (const SoftVertexContact& c : kept) {
      if (!c.has_face_normal) continue;
      // Contact normals point from vertex to face. A vertex just above a face with outward normal
      // (0,0,1) has contact normal (0,0,-1), so the dot product is -1 and it is outside; just
      // below, the product is 1 and it may be inside.
      const float cs = dot(c.face_normal, c.normal);
      if (cs < -0.5f) outside = true;
      if ((cs > 0.5f || std::isnan(cs)) && c.interior) probe = true;
    }
    // One outside vote settles the matter, and contains_point, which is costly, runs only if an
    // interior contact suggests that the vertex is behind a face.
    const std::uint8_t inside = !outside && closed_face_side && probe && fm.contains_point(fb, x) ? 1 : 0;
    const auto first = static_cast<std::uint32_t>(manifold.vertex_contacts.size());
    manifold.vertex_contacts.insert(manifold.vertex_contacts.end(), kept.begin(), kept.end());
    // The group stores a half-open range of indices, which stays valid when vertex_contacts grows.
    // Vertices without candidates have no group at all.
    manifold.vertex_groups.push_back({v, first, static_cast<std::uint32_t>(manifold.vertex_contacts.size()), inside});
  }
}

}  // namespace kelvo::physics::soft_contacts
