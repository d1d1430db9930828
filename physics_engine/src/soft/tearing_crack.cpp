// Crack propagation: torn edges and cells become particle splits, then the
// body is cleaned up (pinched particles, severed constraints) and its
// derived data follow the new topology.

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <utility>

#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/mesh_topology.hpp"
#include "kelvo/physics/soft/soft_body_coloring.hpp"
#include "kelvo/physics/soft/soft_element_operations.hpp"
#include "kelvo/physics/soft/soft_tearing.hpp"
#include "kelvo/physics/soft/symmetric_eigen3.hpp"

namespace kelvo::physics {

namespace {

using soft_detail::at;
using Pair = std::array<std::uint32_t, 2>;

// Gives (a, b) and (b, a) the same map key.
Pair ordered(std::uint32_t a, std::uint32_t b) { return a < b ? Pair{a, b} : Pair{b, a}; }

bool holds(std::span<const std::uint32_t> record, std::uint32_t p) {
  return std::find(record.begin(), record.end(), p) != record.end();
}

// Inverse of a matrix given by columns, by its adjugate; none when the
// determinant is zero or not finite.
std::optional<Mat3> inverse_of(const Mat3& m) {
  const float det = m.determinant();
  if (det == 0.f || !std::isfinite(det)) return std::nullopt;
  // Each cross product is perpendicular to two of the columns, and its dot product with the third
  // is the determinant, so after the division these are the rows of the inverse.
  const Vec3 r0 = cross(m.cols[1], m.cols[2]) / det;
  const Vec3 r1 = cross(m.cols[2], m.cols[0]) / det;
  const Vec3 r2 = cross(m.cols[0], m.cols[1]) / det;
  return Mat3::from_rows(r0, r1, r2);
}

// One possible cut: the particle to split, the plan for it and the rank it is tried by.
struct Candidate {
  std::uint32_t particle = NO_INDEX;
  float priority = 0.f;
  ParticleSplitPlan plan;
};

// The damage the candidates are ranked by (table built once per call).
class DamageTable {
public:
  // Several edges between the same two particles share one entry, which keeps the highest damage.
  explicit DamageTable(const SoftBody& body) {
    for (const SoftBodyEdge& e : body.edges) {
      float& d = damage_[ordered(e.particles[0], e.particles[1])];
      d = std::max(d, e.damage);
    }
  }
  float edge(std::uint32_t a, std::uint32_t b) const {
    const auto it = damage_.find(ordered(a, b));
    return it == damage_.end() ? 0.f : it->second;
  }
  // An edge has its own damage. A tetrahedron takes the largest of its own and that of its
  // particle pairs, a triangle that of its pairs alone. A pair that had no edge when the table was
  // built counts as 0.
  float element(const SoftBody& body, ElementKind kind, std::uint32_t e, std::span<const std::uint32_t> ps) const {
    if (kind == ElementKind::Edges) return at(body.edges, e).damage;
    float d = kind == ElementKind::Tetrahedra ? at(body.cells, e).damage : 0.f;
    for (std::size_t i = 0; i < ps.size(); ++i)
      for (std::size_t j = i + 1; j < ps.size(); ++j) d = std::max(d, edge(ps[i], ps[j]));
    return d;
  }

private:
  std::map<Pair, float> damage_;
};

// Averages over the plan's elements on side 1, undamaged ones included: 0.6 and 0 give 0.3. A plan
// with nothing on that side ranks at 0.
float mean_positive_damage(const SoftBody& body, const DamageTable& table, const ParticleSplitPlan& plan) {
  float sum = 0.f;
  std::size_t n = 0;
  for (std::size_t i = 0; i < plan.elements.size(); ++i) {
    if (plan.sides[i] != 1) continue;
    sum += table.element(body, plan.kind, plan.elements[i], plan.element_particles[i]);
    ++n;
  }
  return n == 0 ? 0.f : sum / static_cast<float>(n);
}

// Whether an element of the kind (or, with `any_edge`, any edge) joins them.
bool joined(const SoftBody& body, std::uint32_t a, std::uint32_t b, bool any_edge) {
  if (!any_edge) {
    const std::uint32_t pair[2] = {a, b};
    return body_has_element_with(body, pair);
  }
  return std::any_of(body.edges.begin(), body.edges.end(), [&](const SoftBodyEdge& e) {
    return (e.particles[0] == a && e.particles[1] == b) || (e.particles[0] == b && e.particles[1] == a);
  });
}

// Tries the candidates in order; the first that keeps the minimum piece
// and splits is the cut. Gives the split particle, or NO_INDEX.
std::uint32_t try_candidates(SoftBody& body, std::vector<Candidate>& candidates, SplitLog& log) {
  // Highest priority first, then the lower particle index. strong_order gives floats a total order
  // even with NaN, so the comparison stays valid for the sort and the outcome is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    const auto order = std::strong_order(a.priority, b.priority);
    return order != 0 ? order == std::strong_ordering::greater : a.particle < b.particle;
  });
  // The minimum piece is checked before split_particles, which changes the body. The loop ends at
  // the first success, since the other plans were made for the body before that cut.
  for (const Candidate& c : candidates)
    if (body.split_keeps_min_piece(c.particle, c.plan) && body.split_particles(c.particle, c.plan, log))
      return c.particle;
  return NO_INDEX;
}

}  // namespace

bool SoftBody::propagate_cracks(std::span<const std::uint32_t> torn_edges, std::span<const std::uint32_t> torn_cells,
                                SoftTearEvent& report) {
  // 1.
  std::vector<Pair> edge_pairs;
  // Copies the particle pairs up front, because later steps must name the particles as they were
  // before any cut. Indices out of range are ignored.
  for (const std::uint32_t e : torn_edges)
    if (e < edges.size()) edge_pairs.push_back(edges[e].particles);
  std::vector<std::uint32_t> cell_list;
  for (const std::uint32_t c : torn_cells)
    if (c < cells.size()) cell_list.push_back(c);
  // Sorting and removing duplicates keeps a cell from being cut twice.
  std::sort(cell_list.begin(), cell_list.end());
  cell_list.erase(std::unique(cell_list.begin(), cell_list.end()), cell_list.end());
  // Runs parallel to cell_list and keeps the corners for the report, since cuts can put copies in
  // their place.
  std::vector<std::array<std::uint32_t, 4>> cell_before;
  for (const std::uint32_t c : cell_list) cell_before.push_back(cells[c].particles);

  // 2–3.
  const std::optional<ElementKind> kind = element_kind(*this);
  if (!kind || (edge_pairs.empty() && cell_list.empty())) return false;
  // Built before the first cut, because step 4 resets the damage of edges along a crack and would
  // otherwise change the ranking of later cuts.
  const DamageTable damage(*this);
  SplitLog log;
  std::vector<Pair> cut_edges;
  std::vector<std::array<std::uint32_t, 4>> cut_cells;

  // 4. Torn edges.
  for (const auto& [a, b] : edge_pairs) {
    // An earlier cut in this call may have handed the edge to copies of a or b, so every pairing
    // of the two sets is searched.
    const std::vector<std::uint32_t> side_a = particle_and_copies(a, log);
    const std::vector<std::uint32_t> side_b = particle_and_copies(b, log);
    std::optional<Pair> pair;
    // The first pass wants a pair that shares an element of the body's kind; only if there is none
    // does the second accept any edge.
    for (const bool any_edge : {false, true}) {
      for (const std::uint32_t d : side_a) {
        for (const std::uint32_t c : side_b)
          if (joined(*this, d, c, any_edge)) {
            pair = Pair{d, c};
            break;
          }
        if (pair) break;
      }
      if (pair) break;
    }
    if (!pair) continue;  // already cut
    const auto [d, c] = *pair;
    std::vector<Candidate> candidates;
    // Either end may be the one that splits, so both are offered, each with its own rest position
    // as origin and the rest vector towards the other end as direction.
    for (const auto& [s, o] : {Pair{d, c}, Pair{c, d}}) {
      const Vec3 origin = particles[s].rest_position;
      if (std::optional<ParticleSplitPlan> plan =
              plan_particle_split(s, origin, particles[o].rest_position - origin)) {
        const float priority = mean_positive_damage(*this, damage, *plan);
        candidates.push_back({s, priority, std::move(*plan)});
      }
    }
    // Copies logged from this position on belong to this cut.
    const std::size_t first_copy = log.copies.size();
    const std::uint32_t split = try_candidates(*this, candidates, log);
    if (split == NO_INDEX) continue;
    const std::uint32_t other = split == d ? c : d;
    // The split particle and its new copies all stand where the old end was, so an edge from any
    // of them to the other end lies along this crack.
    std::vector<std::uint32_t> ends{split};
    for (std::size_t k = first_copy; k < log.copies.size(); ++k) ends.push_back(log.copies[k][0]);
    for (SoftBodyEdge& e : edges) {
      const auto [x, y] = e.particles;
      if ((x == other && holds(ends, y)) || (y == other && holds(ends, x))) {
        // Clears what the edge gathered before the cut, so that the old damage does not count
        // against the edges that remain.
        e.impulse = 0.f;
        e.damage = 0.f;
      }
    }
    // Reports the original pair; d and c may themselves be copies from earlier cuts.
    cut_edges.push_back({a, b});
    particles[d].crack_face = 1;
    particles[c].crack_face = 1;
    for (std::size_t k = first_copy; k < log.copies.size(); ++k) particles[log.copies[k][0]].crack_face = 1;
  }

  // 5. Torn cells, each cut once across its direction of greatest stretch.
  if (*kind == ElementKind::Tetrahedra)
    for (std::size_t t = 0; t < cell_list.size(); ++t) {
      // Reads the corners afresh, since step 4 or an earlier cell's cut may have replaced some of
      // them with copies.
      const std::array<std::uint32_t, 4> ps = cells[cell_list[t]].particles;
      const auto rest = [&](int k) { return at(particles, ps[static_cast<std::size_t>(k)]).rest_position; };
      const auto pos = [&](int k) { return at(particles, ps[static_cast<std::size_t>(k)]).position; };
      const Mat3 dm = Mat3::from_columns(rest(1) - rest(0), rest(2) - rest(0), rest(3) - rest(0));
      const std::optional<Mat3> dm_inv = inverse_of(dm);
      // A tetrahedron that is flat at rest has no deformation to measure and is left alone.
      if (!dm_inv) continue;
      const Mat3 ds = Mat3::from_columns(pos(1) - pos(0), pos(2) - pos(0), pos(3) - pos(0));
      // f takes rest edge vectors to current ones. The eigenvalues of its transpose times itself
      // are squared stretches, and the eigenvectors are directions in the rest shape. A cell
      // stretched to twice its length along x alone gives 4, 1, 1, so the normal is x.
      const Mat3 f = ds * *dm_inv;
      const Mat3 c = f.transpose() * f;
      SymMat3 sym;
      sym.m11 = c.cols[0].x;
      sym.m12 = c.cols[1].x;
      sym.m13 = c.cols[2].x;
      sym.m22 = c.cols[1].y;
      sym.m23 = c.cols[2].y;
      sym.m33 = c.cols[2].z;
      const SymmetricEigen3 eigen = symmetric_eigen3(sym);
      const float values[3] = {eigen.values.x, eigen.values.y, eigen.values.z};
      int largest = 0;
      // The test is "not less", so a tie goes to the later index: {1, 4, 4} picks 2.
      for (int k = 1; k < 3; ++k)
        if (std::strong_order(values[k], values[largest]) != std::strong_ordering::less) largest = k;
      const Vec3 normal = eigen.vectors.cols[largest];
      const Vec3 centre = (rest(0) + rest(1) + rest(2) + rest(3)) * 0.25f;
      std::array<int, 4> order{0, 1, 2, 3};
      // Corners nearest to the plane through the centre come first, because cutting there strays
      // least from it. Equal distances are settled by the lower particle index.
      std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const float dx = std::fabs(dot(rest(x) - centre, normal));
        const float dy = std::fabs(dot(rest(y) - centre, normal));
        const auto o = std::strong_order(dx, dy);
        return o != 0 ? o == std::strong_ordering::less : ps[static_cast<std::size_t>(x)] < ps[static_cast<std::size_t>(y)];
      });
      const std::size_t first_copy = log.copies.size();
      bool cut = false;
      for (const int k : order) {
        const std::uint32_t s = ps[static_cast<std::size_t>(k)];
        // The cut goes through the corner's own rest position, not the centre. If a corner gives
        // no usable plan or too small a piece, the next one is tried.
        std::optional<ParticleSplitPlan> plan = plan_particle_split(s, rest(k), normal);
        if (plan && split_keeps_min_piece(s, *plan) && split_particles(s, *plan, log)) {
          cut = true;
          break;
        }
      }
      if (!cut) continue;
      cut_cells.push_back(cell_before[t]);
      // Reads the cell again, as the split may have put a copy in one of its corners; the new
      // copies are marked separately below.
      for (const std::uint32_t q : cells[cell_list[t]].particles) particles[q].crack_face = 1;
      for (std::size_t k = first_copy; k < log.copies.size(); ++k) particles[log.copies[k][0]].crack_face = 1;
    }

  // 6.
  if (log.copies.empty()) return false;
  // The order matters: pruning must see the components left by the last split, the report needs
  // the copies and removed edges that both calls log, and the commit works from the complete log.
  split_pinched_particles(*kind, log);
  prune_severed_constraints(log);
  report.torn_edges.insert(report.torn_edges.end(), cut_edges.begin(), cut_edges.end());
  report.cracked_tetrahedra.insert(report.cracked_tetrahedra.end(), cut_cells.begin(), cut_cells.end());
  report.particle_copies.insert(report.particle_copies.end(), log.copies.begin(), log.copies.end());
  report.removed_edges.insert(report.removed_edges.end(), log.removed_edges.begin(), log.removed_edges.end());
  commit_topology_change(log);
  return true;
}

// Splits particles whose elements have come apart into two or more groups that meet only there.
// Only corners of elements touching a split particle or its copy are examined, since a cut changes
// the connections there.
void SoftBody::split_pinched_particles(ElementKind kind, SplitLog& log) {
  if (kind == ElementKind::Edges) return;
  std::vector<std::uint32_t> named;
  for (const auto& [copy, source] : log.copies) {
    named.push_back(copy);
    named.push_back(source);
  }
  std::sort(named.begin(), named.end());
  // The search relies on the sort above; duplicates in named do no harm.
  const auto is_named = [&](std::uint32_t q) { return std::binary_search(named.begin(), named.end(), q); };
  std::vector<std::uint32_t> collected;
  const auto collect = [&](std::span<const std::uint32_t> ps) {
    if (std::any_of(ps.begin(), ps.end(), is_named)) collected.insert(collected.end(), ps.begin(), ps.end());
  };
  if (kind == ElementKind::Tetrahedra)
    for (const SoftBodyCell& c : cells) collect(c.particles);
  else
    for (const auto& t : surface_triangles) collect(t);
  std::sort(collected.begin(), collected.end());
  collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
  const std::optional<ElementKind> now = element_kind(*this);
  if (!now) return;
  for (const std::uint32_t q : collected) {
    // Each plan is made just before use, because splitting an earlier particle can change the
    // elements around this one.
    ParticleSplitPlan plan = ParticleSplitPlan::collect(*this, *now, q);
    if (plan.elements.size() < 2) continue;
    group_incident_elements(plan, q);
    // Unlike the cuts for torn edges and cells, this split is made without a minimum piece check.
    if (plan.group_count >= 2) split_particles(q, plan, log);
  }
}

// Joins particles through the body's main elements alone, then drops the edges, bends and extra
// surface triangles that still reach across two components. Such records would go on holding
// together pieces that no element connects.
void SoftBody::prune_severed_constraints(SplitLog& log) {
  const std::optional<ElementKind> kind = element_kind(*this);
  if (!kind) return;
  const std::size_t n = particles.size();
  std::vector<std::uint32_t> parents(n);
  for (std::size_t i = 0; i < n; ++i) parents[i] = static_cast<std::uint32_t>(i);
  std::vector<std::uint8_t> used(n, 0);
  const auto use = [&](std::span<const std::uint32_t> ps) {
    for (const std::uint32_t q : ps) at(used, q) = 1;
    union_record_particles(parents, ps);
  };
  // In a body made of edges, only those with structural equal to 0 join particles, so the others
  // can be found severed.
  if (*kind == ElementKind::Tetrahedra)
    for (const SoftBodyCell& c : cells) use(c.particles);
  else if (*kind == ElementKind::Triangles)
    for (const auto& t : surface_triangles) use(t);
  else
    for (const SoftBodyEdge& e : edges)
      if (e.structural == 0) use(e.particles);
  // A particle in no element is a component of its own and would make every record on it look
  // severed. Records with such a particle are kept.
  const auto all_used = [&](std::span<const std::uint32_t> ps) {
    return std::all_of(ps.begin(), ps.end(), [&](std::uint32_t q) { return at(used, q) != 0; });
  };
  const auto one_component = [&](std::span<const std::uint32_t> ps) {
    const std::uint32_t r = find_root_halving(parents, ps[0]);
    return std::all_of(ps.begin(), ps.end(), [&](std::uint32_t q) { return find_root_halving(parents, q) == r; });
  };
  // Stores the root of each particle, so that two of them can be compared by a plain lookup.
  std::vector<std::uint32_t> components(n);
  for (std::size_t i = 0; i < n; ++i) components[i] = find_root_halving(parents, static_cast<std::uint32_t>(i));
  std::erase_if(edges, [&](const SoftBodyEdge& e) {
    if (!edge_severed(e, *kind, used, components)) return false;
    // Logged while erasing, because the caller reports the removed pairs afterwards.
    log.removed_edges.push_back(e.particles);
    return true;
  });
  std::erase_if(bends, [&](const SoftBodyBend& b) { return all_used(b.particles) && !one_component(b.particles); });
  // In a triangle body the triangles themselves formed the components, so none can span two.
  if (*kind != ElementKind::Triangles)
    std::erase_if(surface_triangles, [&](const std::array<std::uint32_t, 3>& t) {
      return all_used(t) && !one_component(t);
    });
}

void SoftBody::commit_topology_change(const SplitLog& log) {
  // 1–2. A copy joins every cluster of its source.
  particle_cluster_counts.resize(particles.size(), 0);
  // Copies are taken in log order, so a copy of a copy finds its source already added to the
  // clusters.
  for (const auto& [copy, source] : log.copies)
    for (SoftCluster& c : clusters) {
      if (!c.present()) continue;
      const bool has_source = std::binary_search(c.particles.begin(), c.particles.end(), source);
      // Finds the place that keeps the list sorted, as the binary searches here need, and shows
      // whether the copy is already present.
      const auto pos = std::lower_bound(c.particles.begin(), c.particles.end(), copy);
      if (!has_source || (pos != c.particles.end() && *pos == copy)) continue;
      // Taken before the insert, which may invalidate pos. The parallel arrays then get their
      // entry at the same offset: adding 12 to {2, 5, 9} uses offset 3 in each. An empty array is
      // not in use and stays empty.
      const auto offset = pos - c.particles.begin();
      c.particles.insert(pos, copy);
      if (!c.rest_offsets.empty()) c.rest_offsets.insert(c.rest_offsets.begin() + offset, Vec3{});
      if (!c.shape_matching_warm_start.empty())
        c.shape_matching_warm_start.insert(c.shape_matching_warm_start.begin() + offset, Vec3{});
      ++particle_cluster_counts[copy];
    }
  // 3.
  match_cluster_cells();
  // 4. Meshes repair their faces along the crack.
  {
    // The copy pairs tell each mesh which particles now lie on opposite sides of the crack.
    // Contact memory is cleared because it was gathered on the old faces.
    ParticleRemap remap;
    remap.crack_pairs = log.copies;
    for_each_mesh_detached([&](CollisionMesh& mesh) {
      mesh.apply_particle_remap(*this, remap);
      mesh.clear_contact_memory();
    });
  }
  // 5–6.
  refresh_surface_topology();
  // Comes after the splits and pruning, since colouring depends on which constraints share a
  // particle.
  colour_soft_body(*this);
  collider_sync_pending = 1;
  changed = 1;
}

// Derives the surface data from surface_triangles and cells, so both lists must be final before
// the call.
void SoftBody::refresh_surface_topology() {
  surface_closed = is_closed_triangle_mesh(surface_triangles) ? 1 : 0;
  surface_triangle_cells = map_triangles_to_tetrahedra(surface_triangles, cells);
  // Clears every flag first, so that a particle no longer in any triangle does not keep it.
  for (SoftParticle& p : particles) p.on_surface = 0;
  for (const auto& t : surface_triangles)
    for (const std::uint32_t q : t)
      if (q < particles.size()) particles[q].on_surface = 1;
  for_each_mesh_detached([&](CollisionMesh& mesh) { mesh.rebuild_topology(*this); });
  rebuild_volume_regions(std::nullopt);
}

}  // namespace kelvo::physics
