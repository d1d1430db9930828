// Volume contacts. Cost: a shape projection per vertex that has a value
// (or, against a soft side, a face-tree query per vertex in the other
// collider's box), one point-in-mesh parity count per component of far
// vertices, and a pass over the faces for the samples. The lists are
// rebuilt per call; only overlapping pairs get this far (the drivers ask
// for crossings first), so their allocations are not paid by resting
// contact.

#include "kelvo/physics/narrow_phase/soft_contacts_volume.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/narrow_phase/soft_contacts_classify.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics::soft_contacts {

using geometry::Aabb;
using geometry::Vec3;
using soft_detail::at;

namespace {

// Measures how far mesh vertices lie inside another collider and turns those depths into overlap
// regions with a volume, a normal, a centroid and per-particle normals. Depths are positive inside
// and negative outside, with NO_VALUE where nothing was measured; one ring of neighbouring
// vertices is filled in afterwards so that partly covered faces can be interpolated. Faces then
// hand area-weighted normals to their vertices as samples, and a grid across the mean normal
// groups the samples. volume_pass and rigid_volume_pass check settings and meshes, run these steps
// in that order, and return nothing when no vertex gets a depth.
constexpr float NO_VALUE = -std::numeric_limits<float>::infinity();

// The faces of v sit between offsets v and v + 1, so equal offsets mean a vertex off the surface.
// The table must hold one entry more than there are vertices.
bool has_faces(const CollisionMesh& mesh, std::uint32_t v) {
  return at(mesh.vertex_face_offsets, v) != at(mesh.vertex_face_offsets, v + 1);
}

// Distance from x to the collider's surface (from inside too).
float surface_distance(const Collider& collider, Vec3 x) {
  // The last argument asks for the boundary even from inside; a solid projection would return x
  // itself there and every inner depth would be zero.
  const geometry::PointProjection p = collider.shape->project_point(collider.position, x, false);
  return norm(x - p.point);
}

// NaN counts as no value too: it does not make a face qualify in extend_ring, and is overwritten
// there if a neighbour has a value.
bool has_value(float d) { return d != NO_VALUE && !std::isnan(d); }

// A mesh is tangled when it has collapsed or when its own handle stands in its list of crossing
// colliders.
bool self_tangled(const CollisionMesh& mesh, ColliderHandle own) {
  return mesh.collapsed ||
         std::find(mesh.crossing_colliders.begin(), mesh.crossing_colliders.end(), own) != mesh.crossing_colliders.end();
}

// Limits the setting to 0..1: 1.5 gives 1, while a negative value or NaN fails the comparison and
// gives 0. The callers scale the skins by one minus this, so that factor stays within 0..1 as
// well.
float kept_fraction(const SoftRecoverySettings& s) {
  const float k = s.overlap_kept_depth;
  return k > 0.f ? std::min(k, 1.f) : 0.f;
}

// Here k counts within this side's samples; callers holding a joint number must subtract the first
// list's length for the second side.
Vec3 sample_position(const SampleSide& side, std::uint32_t k) {
  return side.mesh->vertex_position(*side.body, at(side.samples, k).vertex);
}

// The region of one group of sample numbers (first list's numbers below
// its length, the second's after).
SoftOverlapRegion build_overlap_region(std::span<const std::uint32_t> group, const SampleSide& first,
                                       const SampleSide* second) {
  // Splits the joint numbers into each side's own: with n1 = 3, the group {1, 4} becomes sample 1
  // of the first side and sample 1 of the second. A number of n1 or more requires a non-null
  // second.
  const auto n1 = static_cast<std::uint32_t>(first.samples.size());
  std::vector<std::uint32_t> ones, twos;
  for (const std::uint32_t k : group) (k < n1 ? ones : twos).push_back(k < n1 ? k : k - n1);
  SoftOverlapRegion r;
  r.first_entries = region_particle_normals(first, ones);
  if (second != nullptr) r.second_entries = region_particle_normals(*second, twos);
  Vec3 s, weighted;
  float weight = 0.f;
  for (const std::uint32_t k : group) {
    const bool one = k < n1;
    const SampleSide& side = one ? first : *second;
    const std::uint32_t i = one ? k : k - n1;
    const OverlapVertexSample& smp = at(side.samples, i);
    const float w = norm(smp.normal);
    // The length of a sample normal is an area, so area times depth sums to a volume: lengths 2
    // and 1 at depths 0.1 and 0.4 give 0.6. A sample with a negative depth takes volume away.
    r.volume += w * smp.depth;
    // Facing surfaces have opposing normals, so the second side is subtracted to make both agree
    // on one direction. The entries in second_entries keep their own sign.
    s = one ? s + smp.normal : s - smp.normal;
    weighted = weighted + sample_position(side, i) * w;
    weight += w;
  }
  // A zero sum gives an infinite inverse and an overflowing one gives zero; both, like NaN, end as
  // a zero normal.
  const float inv = 1.f / norm(s);
  r.normal = std::isfinite(inv) && inv > 0.f ? s * inv : Vec3{};
  r.centroid = weight > 0.f ? weighted / weight : Vec3{};
  return r;
}

// The mean-normal tangent basis (Duff et al. 2017, branchless).
void tangent_basis(Vec3 u, Vec3& b1, Vec3& b2) {
  // Taking the sign bit keeps s + u.z at least 1 in size for a unit u, even for a z of minus zero,
  // so the division below is well defined. For u = (0, 0, 1), a is -0.5 and the basis is the x and
  // y axes.
  const float s = std::signbit(u.z) ? -1.f : 1.f;
  const float a = -1.f / (s + u.z);
  const float b = u.x * u.y * a;
  b1 = {1.f + s * u.x * u.x * a, s * b, -s * u.x};
  b2 = {b, s + u.y * u.y * a, -u.y};
}

// Maps lo..hi onto cells 0..n-1, for n of at least 1. With n = 4 over 0..2, the value 1.1 gives
// 2.2 and so cell 2.
std::uint32_t grid_index(float value, float lo, float hi, std::uint32_t n) {
  const float range = hi - lo;
  // Also catches a NaN range and the negative one left when no coordinate was usable: everything
  // then falls in cell 0.
  if (!(range > 0.f)) return 0;
  const float c = std::floor(static_cast<float>(n) * (value - lo) / range);
  if (!(c >= 0.f)) return 0;
  // The value hi itself lands on n and is pulled back to the last cell. Clamping as a float comes
  // first because converting an out-of-range float to an integer is undefined.
  return std::min(static_cast<std::uint32_t>(std::min(c, static_cast<float>(n))), n - 1);
}

// The samples of both sides' depths and their regions (a first).
std::vector<SoftOverlapRegion> two_sided_regions(const SoftPairSide& a, std::span<const float> da,
                                                 const SoftPairSide& b, std::span<const float> db, float margin,
                                                 std::uint32_t grid) {
  // Each depth list needs one entry per vertex of its own mesh. A list holding just NO_VALUE gives
  // no samples; no cell then has both sides, so partitioning yields a single region from the other
  // one.
  const std::vector<OverlapVertexSample> sa = overlap_vertex_samples(*a.mesh, *a.body, da, margin);
  const std::vector<OverlapVertexSample> sb = overlap_vertex_samples(*b.mesh, *b.body, db, margin);
  const SampleSide first{sa, a.mesh, a.body};
  const SampleSide second{sb, b.mesh, b.body};
  return partition_overlap_regions(first, &second, grid);
}

}  // namespace

void extend_ring(const CollisionMesh& mesh, const SoftBody& body, const Collider& collider, float offset,
                 std::vector<float>& values) {
  // The ring is collected first and written after the face loop. Writing at once would make later
  // faces qualify through freshly filled vertices, and the result would spread further and depend
  // on face order.
  std::vector<std::uint32_t> ring;
  std::vector<std::uint8_t> listed(values.size(), 0);
  for (const MeshElement& f : mesh.faces) {
    bool qualifies = false;
    for (const std::uint32_t v : f) qualifies = qualifies || has_value(at(values, v));
    if (!qualifies) continue;
    for (const std::uint32_t v : f)
      if (!has_value(values[v]) && listed[v] == 0) {
        listed[v] = 1;
        ring.push_back(v);
      }
  }
  // Ring vertices are taken as lying outside, hence the minus sign. Their finite depths let
  // overlap_vertex_samples place the cut along an edge where it would otherwise assume the middle.
  for (const std::uint32_t v : ring) values[v] = offset - surface_distance(collider, mesh.vertex_position(body, v));
}

// Fills one depth per vertex and returns whether a vertex was measured directly; on false, out is
// still sized and holds NO_VALUE throughout. With offset 0.02, a vertex 0.03 inside gets 0.05 and
// one 0.03 outside gets -0.01, if the margin reaches it.
bool rigid_vertex_depths(const CollisionMesh& mesh, const SoftBody& body, const Collider& collider, bool with_margin,
                         float margin, float offset, std::vector<float>& out) {
  const std::uint32_t n = mesh.vertex_count();
  out.assign(n, NO_VALUE);
  const float query = with_margin ? margin : 0.f;
  // The box must grow by the same reach as the distance test below, or vertices just outside the
  // shape would be dropped before being measured.
  const Aabb box = collider.shape->world_aabb(collider.position).loosened(query);
  bool any = false;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (!has_faces(mesh, v)) continue;
    const Vec3 x = mesh.vertex_position(body, v);
    if (!box.contains_point(x)) continue;
    const bool inside = collider.shape->contains_point(collider.position, x);
    // Without a margin only inner vertices count, so the projection is spared for the others.
    if (!inside && !with_margin) continue;
    const float d = surface_distance(collider, x);
    if (inside) {
      out[v] = offset + d;
    } else if (d <= query) {
      out[v] = offset - d;
    } else {
      continue;
    }
    any = true;
  }
  if (any) extend_ring(mesh, body, collider, offset, out);
  return any;
}

// Does the same against a deformable collider in two stages: vertices within margin of a face take
// their side from that face, the rest from one test per connected component. A vertex outside the
// loosened box is in neither stage.
bool soft_vertex_depths(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint8_t> skip,
                        const SoftPairSide& other, float margin, float offset, std::vector<float>& out) {
  const std::uint32_t n = mesh.vertex_count();
  out.assign(n, NO_VALUE);
  const geometry::Bvh* tree = face_tree(*other.collider);
  if (tree == nullptr) return false;
  const CollisionMesh& om = *other.mesh;
  const SoftBody& ob = *other.body;
  const Aabb box = other.collider->shape->world_aabb(other.collider->position).loosened(margin);
  // The face tree is stored in the collider's frame while vertices are in world space, so each
  // query box is carried over first.
  const geometry::Isometry to_local = other.collider->position.inverse();
  std::vector<std::uint8_t> near(n, 0);
  std::vector<std::uint8_t> far(n, 0);
  bool any = false;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (!has_faces(mesh, v)) continue;
    const Vec3 x = mesh.vertex_position(body, v);
    if (!box.contains_point(x)) continue;
    std::optional<NearestFacePoint> best;
    std::uint32_t best_face = NO_INDEX;
    float best_d = std::numeric_limits<float>::infinity();
    tree->traverse_aabb(Aabb::from_half_extents(x, Vec3::splat(margin)).transform_by(to_local), [&](std::uint32_t f) {
      // Returning true keeps the traversal going; an index beyond the mesh or a face without a
      // nearest point is merely passed over.
      if (f >= om.faces.size()) return true;
      const std::optional<NearestFacePoint> p = nearest_face_point(om, ob, f, x);
      if (!p) return true;
      const float d = norm(p->point - x);
      if (d < best_d) {
        best_d = d;
        best = p;
        best_face = f;
      }
      return true;
    });
    // The query box reaches further at its corners than the margin, so a found face may still be
    // too distant and the distance is checked again.
    if (!best || !(best_d <= margin)) {
      far[v] = 1;
      continue;
    }
    near[v] = 1;
    const float d = best_d;
    bool inside = false;
    // At practically zero distance the direction to the surface is noise, so the vertex counts as
    // outside; its depth is then about offset either way.
    if (d <= (1.f + margin) * 1e-9f) {
      inside = false;
    } else if (const std::optional<Vec3> fn = om.face_normal(ob, best_face)) {
      const float s = dot(x - best->point, *fn);
      // When the nearest point is on an edge or corner and the vertex lies well to the side of the
      // normal, one face cannot tell inside from outside, so the whole mesh is asked. At d = 0.1
      // with a unit normal, s = 0.05 is below 0.07 and goes to that test, while s = -0.09 is
      // accepted as inside.
      if (!best->interior && std::fabs(s) <= 0.7f * d * norm(*fn))
        inside = om.contains_point(ob, x);
      else
        inside = s < 0.f;
    } else {
      inside = om.contains_point(ob, x);
    }
    out[v] = inside ? offset + d : offset - d;
    any = true;
  }
  // Far vertices: one containment test per component of the faces that
  // are not skipped and touch no near vertex.
  if (std::find(far.begin(), far.end(), std::uint8_t{1}) != far.end()) {
    // Components may share one answer only if the surface does not pass through them, so faces
    // near it must not connect vertices. A skip list shorter than the face list leaves the
    // remaining faces in.
    std::vector<std::uint8_t> excluded(mesh.faces.size(), 0);
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
      bool out_f = f < skip.size() && skip[f] == 1;
      for (const std::uint32_t v : mesh.faces[f]) out_f = out_f || (v < n && near[v] == 1);
      excluded[f] = out_f ? 1 : 0;
    }
    std::vector<std::uint8_t> inside;
    component_inside(mesh, body, excluded, far, om, ob, inside);
    for (std::uint32_t v = 0; v < n; ++v) {
      // Far vertices found outside keep NO_VALUE; only extend_ring may still give them a negative
      // depth.
      if (far[v] != 1 || inside[v] != 1) continue;
      out[v] = offset + surface_distance(*other.collider, mesh.vertex_position(body, v));
      any = true;
    }
  }
  if (any) extend_ring(mesh, body, *other.collider, offset, out);
  return any;
}

// Measures flagged vertices only and applies no sign or offset: the flag already says they are
// inside, so the distance is the depth. Flags may be shorter than the vertex list, and the missing
// ones count as unset.
bool vertex_surface_distances(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint8_t> flags,
                              const Collider& collider, std::vector<float>& out) {
  const std::uint32_t n = mesh.vertex_count();
  out.assign(n, NO_VALUE);
  if (n == 0) return false;
  bool any = false;
  for (std::uint32_t v = 0; v < n && v < flags.size(); ++v) {
    if (flags[v] == 0) continue;
    out[v] = surface_distance(collider, mesh.vertex_position(body, v));
    any = true;
  }
  return any;
}

// Each triangle gives its vertices equal parts of the area vector of its covered portion, found by
// interpolating depth linearly along the edges. Vertices left with a zero normal produce no
// sample.
std::vector<OverlapVertexSample> overlap_vertex_samples(const CollisionMesh& mesh, const SoftBody& body,
                                                        std::span<const float> depths, float margin) {
  const std::uint32_t n = mesh.vertex_count();
  std::vector<Vec3> acc(n);
  // The winding is reversed when either the rest volume is negative or the mesh is inverted; when
  // both hold they cancel.
  const bool flip = (mesh.rest_volume < 0.f) != mesh.inverted;
  const auto clamp01 = [](float s) { return s < 0.f ? 0.f : (s > 1.f ? 1.f : s); };
  for (const MeshElement& face : mesh.faces) {
    if (!is_triangle(face)) continue;
    std::array<float, 3> h{};
    int inside = 0;
    for (int k = 0; k < 3; ++k) {
      // Adding a finite margin to NO_VALUE leaves it minus infinity, so the comparisons with
      // NO_VALUE below still hold.
      h[k] = at(depths, face[k]) + margin;
      if (h[k] >= 0.f) ++inside;
    }
    float f = 0.f;
    if (inside == 3) {
      f = 1.f;
    } else if (inside == 1) {
      int i = 0;
      while (!(h[i] >= 0.f)) ++i;
      const auto share = [&](int j) { return h[j] == NO_VALUE ? 0.5f : clamp01(h[i] / (h[i] - h[j])); };
      // The covered corner is a smaller triangle whose area share is the product of its two edge
      // shares. Heights 1, -1 and -3 give 0.5 * 0.25 = 0.125; an edge to an unmeasured vertex is
      // cut at its middle.
      f = share((i + 1) % 3) * share((i + 2) % 3);
    } else if (inside == 2) {
      int c = 0;
      while (h[c] >= 0.f) ++c;
      const int next = (c + 1) % 3, prev = (c + 2) % 3;
      float o1 = 0.5f, o2 = 0.5f;
      if (h[c] != NO_VALUE) {
        o1 = clamp01(h[next] / (h[next] - h[c]));
        o2 = clamp01(h[prev] / (h[prev] - h[c]));
      }
      // With two vertices covered, the uncovered corner is subtracted instead: heights 1, 1 and -1
      // give 1 - 0.5 * 0.5 = 0.75.
      f = 1.f - (1.f - o1) * (1.f - o2);
    }
    // Written as a negation so that a NaN share, coming from a NaN depth, drops the face too.
    if (!(f > 0.f)) continue;
    const Vec3 p0 = mesh.vertex_position(body, face[0]);
    const Vec3 p1 = mesh.vertex_position(body, face[1]);
    const Vec3 p2 = mesh.vertex_position(body, face[2]);
    // Half the cross product is the area vector and each vertex gets a third of it, hence the 6.
    const Vec3 share = cross(p1 - p0, p2 - p0) * ((flip ? -f : f) / 6.f);
    for (const std::uint32_t v : face) acc[v] = acc[v] + share;
  }
  std::vector<OverlapVertexSample> out;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (acc[v] == Vec3{}) continue;
    const float d = at(depths, v);
    // A vertex beyond the margin can still own part of a covered face; it keeps its normal but has
    // depth 0, so it adds no volume. With margin 0.01, -0.004 is kept and -0.02 becomes 0.
    out.push_back({v, acc[v], d >= -margin ? d : 0.f});
  }
  return out;
}

// Moves vertex normals onto the particles that drive them: a directly bound vertex passes all to
// one particle, an embedded one spreads it over its cell by weight. Each particle appears once in
// the result, in ascending order.
std::vector<SoftOverlapEntry> region_particle_normals(const SampleSide& side, std::span<const std::uint32_t> numbers) {
  // (particle, contribution) in sample order; a stable sort by particle
  // keeps each particle's additions in that order.
  std::vector<SoftOverlapEntry> parts;
  const auto* direct = std::get_if<DirectBinding>(&side.mesh->binding);
  for (const std::uint32_t k : numbers) {
    const OverlapVertexSample& s = at(side.samples, k);
    if (direct != nullptr) {
      parts.push_back({at(direct->particles, s.vertex), s.normal});
      continue;
    }
    const EmbeddedVertex& e = at(std::get<EmbeddedBinding>(side.mesh->binding).vertices, s.vertex);
    if (e.cell >= side.body->cells.size()) continue;
    const SoftBodyCell& cell = side.body->cells[e.cell];
    for (int i = 0; i < 4; ++i)
      if (e.weights[i] != 0.f && cell.particles[i] != NO_INDEX) parts.push_back({cell.particles[i], s.normal * e.weights[i]});
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const SoftOverlapEntry& a, const SoftOverlapEntry& b) { return a.particle < b.particle; });
  std::vector<SoftOverlapEntry> out;
  for (const SoftOverlapEntry& p : parts) {
    if (!out.empty() && out.back().particle == p.particle)
      out.back().normal = out.back().normal + p.normal;
    else
      out.push_back(p);
  }
  return out;
}

// Numbers the samples of both sides jointly and groups them by grid cell. Every sample ends up in
// exactly one region; no samples give an empty list.
std::vector<SoftOverlapRegion> partition_overlap_regions(const SampleSide& first, const SampleSide* second,
                                                         std::uint32_t grid) {
  const auto n1 = static_cast<std::uint32_t>(first.samples.size());
  const auto n2 = second != nullptr ? static_cast<std::uint32_t>(second->samples.size()) : 0u;
  const std::uint32_t total = n1 + n2;
  std::vector<SoftOverlapRegion> out;
  if (total == 0) return out;
  Vec3 s;
  for (const OverlapVertexSample& smp : first.samples) s = s + smp.normal;
  if (second != nullptr)
    for (const OverlapVertexSample& smp : second->samples) s = s - smp.normal;
  const float inv = 1.f / norm(s);
  const Vec3 u = std::isfinite(inv) && inv > 0.f ? s * inv : Vec3{};
  const auto position = [&](std::uint32_t k) { return k < n1 ? sample_position(first, k) : sample_position(*second, k - n1); };

  std::vector<std::vector<std::uint32_t>> groups;
  // Without a usable mean normal there is no plane to lay a grid in, and everything goes into one
  // region further down.
  if (grid > 1 && total > 1 && u != Vec3{}) {
    Vec3 b1, b2;
    tangent_basis(u, b1, b2);
    Vec3 c;
    for (std::uint32_t k = 0; k < total; ++k) c = c + position(k);
    c = c / static_cast<float>(total);
    std::vector<std::array<float, 2>> uv(total);
    float umin = std::numeric_limits<float>::infinity(), vmin = umin;
    float umax = -umin, vmax = -umin;
    for (std::uint32_t k = 0; k < total; ++k) {
      const Vec3 d = position(k) - c;
      uv[k] = {dot(d, b1), dot(d, b2)};
      // NaN coordinates take no part in the ranges.
      umin = std::fmin(umin, uv[k][0]);
      umax = std::fmax(umax, uv[k][0]);
      vmin = std::fmin(vmin, uv[k][1]);
      vmax = std::fmax(vmax, uv[k][1]);
    }
    std::vector<std::vector<std::uint32_t>> cells(static_cast<std::size_t>(grid) * grid);
    for (std::uint32_t k = 0; k < total; ++k) {
      const std::uint32_t i = grid_index(uv[k][0], umin, umax, grid);
      const std::uint32_t j = grid_index(uv[k][1], vmin, vmax, grid);
      cells[static_cast<std::size_t>(i) * grid + j].push_back(k);
    }
    std::vector<std::uint8_t> anchored(cells.size(), 0);
    bool any_anchor = false;
    for (std::size_t l = 0; l < cells.size(); ++l) {
      bool has1 = false, has2 = false;
      for (const std::uint32_t k : cells[l]) (k < n1 ? has1 : has2) = true;
      // A two-sided region needs samples from both surfaces, so only such a cell stands alone. For
      // one side every occupied cell is an anchor and nothing is merged.
      anchored[l] = (second != nullptr ? has1 && has2 : has1 || has2) ? 1 : 0;
      any_anchor = any_anchor || anchored[l] == 1;
    }
    if (any_anchor) {
      for (std::size_t l = 0; l < cells.size(); ++l) {
        if (anchored[l] == 1 || cells[l].empty()) continue;
        // Recovers row and column, signed so the differences can go below zero. With grid 4, cell
        // 6 is (1, 2) and cell 9 is (2, 1), a squared distance of 2.
        const long r = static_cast<long>(l / grid), q = static_cast<long>(l % grid);
        std::size_t best = 0;
        long best_d = -1;
        for (std::size_t a = 0; a < cells.size(); ++a) {
          if (anchored[a] == 0) continue;
          const long dr = static_cast<long>(a / grid) - r, dq = static_cast<long>(a % grid) - q;
          const long d = dr * dr + dq * dq;
          // The strict comparison gives ties to the lowest cell number, which keeps the grouping
          // repeatable.
          if (best_d < 0 || d < best_d) {
            best_d = d;
            best = a;
          }
        }
        // Samples go only into anchored cells, which this loop never empties, so merging does not
        // alter later choices.
        cells[best].insert(cells[best].end(), cells[l].begin(), cells[l].end());
        cells[l].clear();
      }
      for (auto& cell : cells)
        if (!cell.empty()) groups.push_back(std::move(cell));
    }
  }
  // Reached when no grid was laid or no cell held both sides: one group takes all the sample
  // numbers.
  if (groups.empty()) {
    groups.emplace_back(total);
    for (std::uint32_t k = 0; k < total; ++k) groups.back()[k] = k;
  }
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back(build_overlap_region(g, first, second));
  return out;
}

// Gives the cells per axis, so a split of 4 allows up to 16 regions. Zero is treated as 1.
std::uint32_t overlap_grid(const SoftRecoverySettings& settings) {
  if (!settings.overlap_multi_volume) return 1;
  return settings.overlap_split == 0 ? 1 : settings.overlap_split;
}

// Works without skins: only vertices classified as inside the other mesh are measured, then both
// rings are filled with offset 0 so the cut lies on the surfaces themselves.
std::optional<std::vector<SoftOverlapRegion>> plain_overlap_regions(const SoftPairSide& a, const SoftPairSide& b,
                                                                    const SoftContactManifold& m, std::uint32_t grid,
                                                                    std::vector<std::uint8_t>* b_inside) {
  const CollisionMesh& am = *a.mesh;
  const CollisionMesh& bm = *b.mesh;
  std::vector<std::uint8_t> inside_a, inside_b;
  classify_inside(bm, *b.body, m.vertex_face_crossings, am, *a.body, inside_b);
  classify_inside(am, *a.body, m.face_crossings, bm, *b.body, inside_a);
  std::vector<float> da, db;
  const bool got_b = vertex_surface_distances(bm, *b.body, inside_b, *a.collider, db);
  const bool got_a = vertex_surface_distances(am, *a.body, inside_a, *b.collider, da);
  // The flags are moved out only after the distances have used them, and the caller gets them even
  // if the result is empty.
  if (b_inside != nullptr) *b_inside = std::move(inside_b);
  if (got_b) extend_ring(bm, *b.body, *a.collider, 0.f, db);
  if (got_a) extend_ring(am, *a.body, *b.collider, 0.f, da);
  if (!got_a && !got_b) return std::nullopt;
  return two_sided_regions(a, da, b, db, 0.f, grid);
}

// Both meshes must be closed and solid for an inside to exist, and crossings must be recorded,
// even when skins are included.
std::optional<SoftVolumeContacts> volume_pass(const SoftPairSide& a, const SoftPairSide& b,
                                              const SoftContactManifold& m, const SoftPairContext& context) {
  const IntegrationParameters& params = *context.params;
  const SoftRecoverySettings& rec = params.soft_bodies.recovery;
  const CollisionMesh& am = *a.mesh;
  const CollisionMesh& bm = *b.mesh;
  if (!(bm.closed && bm.solid && am.closed && !m.crossing_pairs.empty() && !m.vertex_face_crossings.empty() &&
        am.solid && rec.overlap_constraints))
    return std::nullopt;
  if (rec.overlap_skip_self_tangled && (self_tangled(bm, b.collider_handle) || self_tangled(am, a.collider_handle)))
    return std::nullopt;
  const float skins = a.collider->contact_skin + b.collider->contact_skin;
  std::vector<float> da, db;
  float t = 0.f;
  if (rec.overlap_skin_volume) {
    const float extra =
        params.prediction_distance() + motion_margin(context, *a.collider) + motion_margin(context, *b.collider);
    const float margin = skins + extra;
    // With skins of 0.02 and a kept fraction of 0.25 the offset is 0.015, so a vertex exactly on
    // the other surface has depth 0.015.
    const float kept = (1.f - kept_fraction(rec)) * skins;
    const bool got_b = soft_vertex_depths(bm, *b.body, m.vertex_face_crossings, a, margin, kept, db);
    const bool got_a = soft_vertex_depths(am, *a.body, m.face_crossings, b, margin, kept, da);
    if (!got_a && !got_b) return std::nullopt;
    // Samples then reach the extra distance below depth zero, so faces that motion may soon bring
    // into overlap are included.
    t = extra;
  } else {
    std::optional<std::vector<SoftOverlapRegion>> regions = plain_overlap_regions(a, b, m, overlap_grid(rec), nullptr);
    if (!regions) return std::nullopt;
    return SoftVolumeContacts{std::move(*regions), a.collider_handle, -1};
  }
  return SoftVolumeContacts{two_sided_regions(a, da, b, db, t, overlap_grid(rec)), a.collider_handle, -1};
}

// One-sided counterpart of volume_pass: only the soft mesh gives samples, and no recorded crossing
// is needed. A body whose particles all have zero inverse mass is left out since nothing in it
// could be moved.
std::optional<RigidVolumeContacts> rigid_volume_pass(const SoftPairSide& soft, const Collider& rigid,
                                                     const RigidBodySet& bodies, const SoftPairContext& context) {
  const IntegrationParameters& params = *context.params;
  const SoftRecoverySettings& rec = params.soft_bodies.recovery;
  const CollisionMesh& mesh = *soft.mesh;
  const SoftBody& body = *soft.body;
  if (!(rec.overlap_constraints && rec.overlap_rigid)) return std::nullopt;
  if (std::none_of(body.particles.begin(), body.particles.end(), [](const SoftParticle& p) { return p.inverse_mass > 0.f; }))
    return std::nullopt;
  if (!(mesh.collider_requested && mesh.closed && mesh.solid) || rigid.sensor || rigid.shape.is_null())
    return std::nullopt;
  if (rec.overlap_skip_self_tangled && self_tangled(mesh, soft.collider_handle)) return std::nullopt;
  const float skins = soft.collider->contact_skin + rigid.contact_skin;
  const float kept = rec.overlap_skin_volume ? (1.f - kept_fraction(rec)) * skins : 0.f;
  const float extra = motion_margin(context, *soft.collider) + params.prediction_distance();
  const float margin = skins + extra;
  RigidVolumeContacts out;
  if (!rigid_vertex_depths(mesh, body, rigid, rec.overlap_skin_volume, margin, kept, out.vertex_depths))
    return std::nullopt;
  const std::vector<OverlapVertexSample> samples =
      overlap_vertex_samples(mesh, body, out.vertex_depths, rec.overlap_skin_volume ? extra : 0.f);
  out.regions = partition_overlap_regions(SampleSide{samples, &mesh, &body}, nullptr, overlap_grid(rec));
  out.rigid_rotation = rigid.position.rotation;
  // The samples above read these depths, so they can be dropped only now.
  if (rec.overlap_patch_constraints == SoftPatchConstraints::Keep) out.vertex_depths.clear();
  const RigidBody* parent = rigid.parent ? bodies.get(rigid.parent->handle) : nullptr;
  // Falls back to the collider's own position when it has no parent or the body lookup finds none.
  out.reference_point = parent != nullptr ? parent->world_center_of_mass : rigid.position.translation;
  return out;
}

}  // namespace kelvo::physics::soft_contacts
