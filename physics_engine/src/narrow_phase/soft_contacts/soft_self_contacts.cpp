// The self pass. Cost: one signed volume per cell, the crossing search
// only when gated in (a box query of the mesh's own face tree per face and
// a crossing test per overlapping pair), then the vertex and edge passes
// in self mode; self regions (a nearest-face scan per tangled vertex) only
// for closed meshes that cross themselves with self regions asked for.

#include "kelvo/physics/narrow_phase/soft_self_contacts.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/soft_contacts_classify.hpp"
#include "kelvo/physics/narrow_phase/soft_contacts_volume.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/crossing_tests.hpp"
#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics::soft_contacts {

using geometry::Vec3;
using soft_detail::at;

namespace {

// Finds where a deformable mesh folds into itself and records the contacts and overlap regions
// that follow from it. self_pass first compares each cell's signed volume with its rest volume,
// then searches the mesh against itself if settings and motion call for it, and both steps raise
// flags on faces and vertices. The vertex and edge passes run with these flags and with the same
// side given twice. Recorded crossings finally seed groups of tangled vertices, which are paired
// into regions. SoftSelfContactState carries flags, pairs and buffers between the steps, so their
// order matters.
float signed_cell_volume(const SoftBody& body, const SoftBodyCell& c) {
  const Vec3 p0 = at(body.particles, c.particles[0]).position;
  const Vec3 e1 = at(body.particles, c.particles[1]).position - p0;
  const Vec3 e2 = at(body.particles, c.particles[2]).position - p0;
  const Vec3 e3 = at(body.particles, c.particles[3]).position - p0;
  return dot(e1, cross(e2, e3)) / 6.f;
}

// The flag lists are sized at the first flag, so empty lists mean that nothing is flagged. Both
// are created together because flagging a face also flags its vertices.
void flag_face(SoftSelfContactState& s, const CollisionMesh& mesh, std::uint32_t f) {
  if (s.flagged_faces.empty()) {
    s.flagged_faces.assign(mesh.faces.size(), 0);
    s.flagged_vertices.assign(mesh.vertex_count(), 0);
  }
  at(s.flagged_faces, f) = 1;
  for (const std::uint32_t v : mesh.face(f)) at(s.flagged_vertices, v) = 1;
}

// Flags the vertex alone and leaves its faces unflagged.
void flag_vertex(SoftSelfContactState& s, const CollisionMesh& mesh, std::uint32_t v) {
  if (s.flagged_faces.empty()) {
    s.flagged_faces.assign(mesh.faces.size(), 0);
    s.flagged_vertices.assign(mesh.vertex_count(), 0);
  }
  at(s.flagged_vertices, v) = 1;
}

// Carries inverted cells over to the surface: faces through the cell they belong to, vertices
// through the particles that drive them. It needs the inverted lists already filled.
void mark_inverted_surface(SoftSelfContactState& s, const SoftBody& body, const CollisionMesh& mesh) {
  const std::vector<std::uint32_t>& face_cells = mesh.own_surface ? body.surface_triangle_cells : mesh.face_cells;
  for (std::uint32_t f = 0; f < face_cells.size() && f < mesh.faces.size(); ++f) {
    const std::uint32_t c = face_cells[f];
    // The bound check also passes over faces whose cell index is not a real cell.
    if (c < s.inverted_cells.size() && s.inverted_cells[c] == 1) flag_face(s, mesh, f);
  }
  const auto marked = [&](std::uint32_t p) { return p < s.inverted_cell_particles.size() && s.inverted_cell_particles[p] == 1; };
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
    bool hit = false;
    if (const auto* d = std::get_if<DirectBinding>(&mesh.binding)) {
      hit = marked(at(d->particles, v));
    } else {
      const EmbeddedVertex& e = at(std::get<EmbeddedBinding>(mesh.binding).vertices, v);
      // Particles with a weight of 0.01 or less are ignored, as they barely move the vertex.
      if (e.cell < body.cells.size())
        for (int k = 0; k < 4; ++k) hit = hit || (e.weights[k] > 0.01f && marked(body.cells[e.cell].particles[k]));
    }
    if (hit) flag_vertex(s, mesh, v);
  }
}

void search_self_crossings(SoftSelfContactState& s, const CollisionMesh& mesh, const Collider& collider) {
  if (collider.shape.is_null()) return;
  const auto* t = collider.shape->as<geometry::TriMesh>();
  // Indices of the mesh are used on the shape's vertices below, so the shape must have at least as
  // many.
  if (t == nullptr || t->vertices().size() < mesh.vertex_count()) return;
  const std::span<const Vec3> positions(t->vertices().data(), t->vertices().size());
  SelfCrossingRecord record;
  // The buffers are borrowed from the state and handed back at the end, so their storage is reused
  // from call to call.
  record.faces = std::move(s.crossing_faces_found);
  record.pairs = std::move(s.crossing_pairs_found);
  record.faces.clear();
  record.pairs.clear();
  const geometry::Bvh& tree = t->bvh();
  for (std::uint32_t i = 0; i < mesh.faces.size(); ++i) {
    if (!is_triangle(mesh.faces[i])) continue;
    geometry::Aabb box = geometry::Aabb::invalid();
    for (const std::uint32_t v : mesh.faces[i]) box.take_point(at(positions, v));
    tree.traverse_aabb(box, [&](std::uint32_t j) {
      // Requiring j > i tests each pair of faces once and never a face against itself.
      if (j > i && j < mesh.faces.size() && is_triangle(mesh.faces[j])) self_crossing_test(mesh, positions, i, j, record);
      return true;
    });
  }
  for (const std::uint32_t f : record.faces) flag_face(s, mesh, f);
  s.crossing_face_pairs.assign(record.pairs.begin(), record.pairs.end());
  // Sorting brings equal pairs together, which unique needs to remove them, and fixes an order
  // independent of the traversal.
  std::sort(s.crossing_face_pairs.begin(), s.crossing_face_pairs.end());
  s.crossing_face_pairs.erase(std::unique(s.crossing_face_pairs.begin(), s.crossing_face_pairs.end()),
                              s.crossing_face_pairs.end());
  s.crossing_faces_found = std::move(record.faces);
  s.crossing_pairs_found = std::move(record.pairs);
}

}  // namespace

// Moves a vertex a little way out along its summed face normals; if that point is still inside the
// mesh, the vertex lies within another part of it. Vertices joined by faces that are not skipped
// share one answer, taken from the lowest-numbered of them.
bool self_tangled_vertices(const CollisionMesh& mesh, const SoftBody& body, float thickness,
                           std::span<const std::uint8_t> skip, std::vector<std::uint8_t>& out) {
  // The moved point of each vertex, tested once per component (the
  // classification's scheme with this mesh as the other mesh).
  const float tolerance = std::max(0.5f * thickness, 1e-4f);
  const std::uint32_t n = mesh.vertex_count();
  out.assign(n, 0);
  std::vector<std::uint32_t> parent(n);
  std::vector<std::uint8_t> touched(n, 0), answer(n, 0);
  for (std::uint32_t v = 0; v < n; ++v) parent[v] = v;
  const auto root = [&](std::uint32_t v) { return find_root(parent, v); };
  for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
    if (f < skip.size() && skip[f] == 1) continue;
    const MeshElement& e = mesh.faces[f];
    for (const std::uint32_t v : e) at(touched, v) = 1;
    for (const std::uint32_t b : {e[1], e[2]}) {
      const std::uint32_t ra = root(e[0]), rb = root(b);
      if (ra != rb) parent[rb] = ra;
    }
  }
  const auto tangled = [&](std::uint32_t v) {
    Vec3 sum;
    for (std::uint32_t k = at(mesh.vertex_face_offsets, v); k < at(mesh.vertex_face_offsets, v + 1); ++k) {
      const std::optional<Vec3> fn = mesh.face_normal(body, at(mesh.vertex_faces, k));
      if (!fn) return false;
      sum = sum + *fn;
    }
    const float inv = 1.f / norm(sum);
    // Normals that cancel out give no direction to move in, so the answer is no.
    if (!(std::isfinite(inv) && inv > 0.f)) return false;
    return mesh.contains_point(body, mesh.vertex_position(body, v) + sum * (inv * tolerance));
  };
  bool any = false;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (at(mesh.vertex_face_offsets, v) == at(mesh.vertex_face_offsets, v + 1)) continue;
    bool t = false;
    // A vertex whose faces were all skipped belongs to no component and is tested by itself.
    if (!touched[v]) {
      t = tangled(v);
    } else {
      const std::uint32_t r = root(v);
      // Zero means not asked yet, 1 no and 2 yes, so the costly containment test runs once per
      // component.
      if (answer[r] == 0) answer[r] = tangled(v) ? 2 : 1;
      t = answer[r] == 2;
    }
    out[v] = t ? 1 : 0;
    any = any || t;
  }
  return any;
}

void self_pass(SoftSelfContactState& s, const SoftPairSide& side, const SoftPairContext& context,
               SoftPassScratch& scratch) {
  const SoftBody& body = *side.body;
  const CollisionMesh& mesh = *side.mesh;
  const SoftRecoverySettings& rec = context.params->soft_bodies.recovery;
  s.inverted_cells.clear();
  s.inverted_cell_particles.clear();
  if (rec.inverted_cell_detection) {
    for (std::uint32_t c = 0; c < body.cells.size(); ++c) {
      const SoftBodyCell& cell = body.cells[c];
      const float product = signed_cell_volume(body, cell) * cell.rest_volume;
      // Multiplying by the rest volume makes the test independent of cell orientation: -1.5
      // against a rest of -2 gives 3 and is fine. A flat cell gives 0 and counts as inverted; NaN
      // does not.
      if (!(product <= 0.f)) continue;
      if (s.inverted_cells.empty()) {
        s.inverted_cells.assign(body.cells.size(), 0);
        s.inverted_cell_particles.assign(body.particles.size(), 0);
      }
      s.inverted_cells[c] = 1;
      for (const std::uint32_t p : cell.particles) at(s.inverted_cell_particles, p) = 1;
    }
  }

  // A mesh already known to cross itself is searched however little it moves; the pairs are
  // cleared on each pass and would otherwise be lost.
  const bool tangled = std::find(mesh.crossing_colliders.begin(), mesh.crossing_colliders.end(),
                                 side.collider_handle) != mesh.crossing_colliders.end();
  const float motion = mesh.memory_word + motion_margin(context, *side.collider);
  bool detect = false;
  if (!rec.self_crossing_detection) {
    s.margin = motion;
  } else if (tangled) {
    detect = true;
    s.margin = 0.f;
  } else if (rec.detection_motion_gating && !(motion > 0.5f * side.collider->contact_skin)) {
    s.margin = motion;
  } else {
    detect = true;
    s.margin = 0.f;
  }

  // Must come before both flagging steps, which add to these lists.
  s.flagged_faces.clear();
  s.flagged_vertices.clear();
  s.crossing_face_pairs.clear();
  if (!s.inverted_cells.empty()) mark_inverted_surface(s, body, mesh);
  if (detect && (mesh.faces.empty() || is_triangle(mesh.faces.front())))
    search_self_crossings(s, mesh, *side.collider);

  // The passes read the flags through one record; the vectors go back to
  // the state afterwards.
  SelfCrossingFlags flags{std::move(s.flagged_faces), std::move(s.flagged_vertices), std::move(s.crossing_face_pairs)};
  vertex_pass(s.manifold, side, side, &flags, false, context, scratch);
  if (!s.edge_contacts) s.edge_contacts.emplace();
  if (!edge_contact_pass(*s.edge_contacts, side, side, &flags, false, context, scratch)) s.edge_contacts.reset();
  // The region code below reads the pairs from the state, so they have to be back before it runs.
  s.flagged_faces = std::move(flags.faces);
  s.flagged_vertices = std::move(flags.vertices);
  s.crossing_face_pairs = std::move(flags.pairs);

  // Cleared ahead of the early returns so that regions from an earlier pass do not linger.
  s.self_regions.clear();
  if (!(rec.overlap_constraints && rec.overlap_self_regions && mesh.closed && mesh.solid && !mesh.collapsed &&
        !s.crossing_face_pairs.empty()))
    return;
  // Crossing faces are skipped in the test, which cuts the surface into components where it passes
  // through itself.
  std::vector<std::uint8_t> crossing(mesh.faces.size(), 0);
  for (const auto& [f, g] : s.crossing_face_pairs) {
    at(crossing, f) = 1;
    at(crossing, g) = 1;
  }
  std::vector<std::uint8_t> t;
  if (!self_tangled_vertices(mesh, body, side.collider->contact_skin, crossing, t)) return;
  const std::uint32_t n = mesh.vertex_count();
  std::vector<std::uint32_t> record_face(n, NO_INDEX);
  std::vector<float> record_distance(n, 0.f);
  for (std::uint32_t v = 0; v < n; ++v) {
    if (t[v] != 1) continue;
    const Vec3 p = mesh.vertex_position(body, v);
    // Faces touching v or a direct neighbour are left out, as v's own faces are at distance zero
    // and would always win.
    const auto near_v = [&](std::uint32_t u) {
      if (u == v) return true;
      for (std::uint32_t k = at(mesh.neighbour_offsets, v); k < at(mesh.neighbour_offsets, v + 1); ++k)
        if (at(mesh.neighbours, k) == u) return true;
      return false;
    };
    std::uint32_t best = NO_INDEX;
    float best_d2 = 0.f;
    Vec3 best_q;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
      const std::span<const std::uint32_t> face = mesh.face(f);
      if (face.empty() || std::any_of(face.begin(), face.end(), near_v)) continue;
      const std::optional<NearestFacePoint> q = nearest_face_point(mesh, body, f, p);
      if (!q) continue;
      const float d2 = norm_squared(p - q->point);
      if (best == NO_INDEX || d2 < best_d2) {
        best = f;
        best_d2 = d2;
        best_q = q->point;
      }
    }
    const std::optional<Vec3> fn = best != NO_INDEX ? mesh.face_normal(body, best) : std::nullopt;
    // The vertex must lie behind its nearest distant face. If not, or if that face has no normal,
    // it is dropped from the tangled set, so grouping has to wait until this loop is done.
    if (fn && dot(*fn, p - best_q) < 0.f) {
      record_face[v] = best;
      record_distance[v] = std::sqrt(best_d2);
    } else {
      t[v] = 0;
    }
  }
  // Groups of tangled vertices joined by mesh edges.
  std::vector<std::uint32_t> parent(n);
  for (std::uint32_t v = 0; v < n; ++v) parent[v] = v;
  const auto find = [&](std::uint32_t v) { return find_root(parent, v); };
  for (std::uint32_t v = 0; v < n; ++v) {
    if (t[v] != 1) continue;
    for (std::uint32_t k = at(mesh.neighbour_offsets, v); k < at(mesh.neighbour_offsets, v + 1); ++k) {
      const std::uint32_t w = at(mesh.neighbours, k);
      if (at(t, w) != 1) continue;
      const std::uint32_t rv = find(v), rw = find(w);
      if (rv != rw) parent[rv] = rw;
    }
  }
  std::vector<std::uint32_t> group(n, NO_INDEX), roots;
  for (std::uint32_t v = 0; v < n; ++v)
    if (t[v] == 1) roots.push_back(group[v] = find(v));
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> paired;
  const std::uint32_t grid = overlap_grid(rec);
  for (const std::uint32_t w : roots) {
    // Minus infinity marks vertices without a depth. No ring is filled here, so edges leaving a
    // group are cut at the middle: a face with one valued corner counts for 0.25 of its area.
    std::vector<float> a(n, -std::numeric_limits<float>::infinity()), b = a;
    std::vector<std::uint32_t> neighbours;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (group[v] != w) continue;
      a[v] = record_distance[v];
      for (const std::uint32_t x : mesh.face(record_face[v])) {
        if (group[x] == w) continue;
        // An untangled vertex of the face that was hit gets depth 0, which still counts as
        // covered: it supplies a normal but no volume.
        b[x] = record_face[x] != NO_INDEX ? record_distance[x] : 0.f;
        if (group[x] != NO_INDEX && std::find(neighbours.begin(), neighbours.end(), group[x]) == neighbours.end())
          neighbours.push_back(group[x]);
      }
    }
    // Ordering the two roots makes the pair the same from either side: 7 seeing 3 and 3 seeing 7
    // both give (3, 7). The second group to come up is then skipped and the overlap is not built
    // twice.
    const auto key = [w](std::uint32_t r) { return std::pair{std::min(w, r), std::max(w, r)}; };
    if (std::any_of(neighbours.begin(), neighbours.end(),
                    [&](std::uint32_t r) { return std::find(paired.begin(), paired.end(), key(r)) != paired.end(); }))
      continue;
    for (const std::uint32_t r : neighbours) paired.push_back(key(r));
    const std::vector<OverlapVertexSample> sa = overlap_vertex_samples(mesh, body, a, 0.f);
    if (sa.empty()) continue;
    const std::vector<OverlapVertexSample> sb = overlap_vertex_samples(mesh, body, b, 0.f);
    const SampleSide first{sa, &mesh, &body};
    const SampleSide second{sb, &mesh, &body};
    s.self_regions.push_back(partition_overlap_regions(first, &second, grid));
  }
}

// Drops the state of colliders that are gone or no longer deformable. erase returns the next
// entry, so the iterator advances only when nothing was removed.
void prune_self_contacts(SelfContactCache& states, const ColliderSet& colliders) {
  for (auto it = states.begin(); it != states.end();) {
    const Collider* c = colliders.get(it->first);
    if (c != nullptr && c->is_deformable())
      ++it;
    else
      it = states.erase(it);
  }
}

}  // namespace kelvo::physics::soft_contacts
