// Particle splits: which elements around a particle go together, whether
// each piece is big enough, and the split that gives every group after
// the first its own copy of the particle. Also the piece measures and
// rest-space queries the body splits and the mesh repair use.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/mesh_topology.hpp"
#include "kelvo/physics/soft/soft_tearing.hpp"

namespace kelvo::physics {

namespace {

using soft_detail::at;

// Minimum element counts per piece, used when the material sets no min_piece of its own. They
// count elements, not volume, area or length.
constexpr std::uint32_t DEFAULT_MIN_CELLS = 6;
constexpr std::uint32_t DEFAULT_MIN_TRIANGLES = 10;
constexpr std::uint32_t DEFAULT_MIN_EDGES = 3;
constexpr float NEGLIGIBLE_SHARE = 1e-20f;

// A linear search is enough here, since the element, edge and bend records it is given are only a
// few entries long. The record needs no ordering.
bool holds(std::span<const std::uint32_t> record, std::uint32_t p) {
  return std::find(record.begin(), record.end(), p) != record.end();
}

// Calls f(element index, particles) for every element of the kind.
template <class F>
void for_each_element(const SoftBody& body, ElementKind kind, F&& f) {
  // The index handed to f is the position in the body's own array. For edges that means the
  // numbers can have gaps: with structural flags 1, 0, 1, 0 the callback sees 1 and 3. Edges with
  // a nonzero structural flag are not elements.
  switch (kind) {
    case ElementKind::Tetrahedra:
      for (std::size_t i = 0; i < body.cells.size(); ++i)
        f(static_cast<std::uint32_t>(i), std::span<const std::uint32_t>(body.cells[i].particles));
      break;
    case ElementKind::Triangles:
      for (std::size_t i = 0; i < body.surface_triangles.size(); ++i)
        f(static_cast<std::uint32_t>(i), std::span<const std::uint32_t>(body.surface_triangles[i]));
      break;
    case ElementKind::Edges:
      for (std::size_t i = 0; i < body.edges.size(); ++i)
        if (body.edges[i].structural == 0)
          f(static_cast<std::uint32_t>(i), std::span<const std::uint32_t>(body.edges[i].particles));
      break;
  }
}

// Gives a writable view into the body's own storage, so it stays valid only until the array behind
// it grows or is replaced.
std::span<std::uint32_t> element_mut(SoftBody& body, ElementKind kind, std::uint32_t e) {
  switch (kind) {
    case ElementKind::Tetrahedra: return at(body.cells, e).particles;
    case ElementKind::Triangles: return at(body.surface_triangles, e);
    case ElementKind::Edges: break;
  }
  return at(body.edges, e).particles;
}

// Writes through the span into the record it views. A record that does not hold `from` is left
// unchanged, so callers need not test first.
void replace(std::span<std::uint32_t> record, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t& q : record)
    if (q == from) q = to;
}

// A face key: the element's particles less one, sorted, padded.
using FaceKey = std::array<std::uint32_t, 3>;

// Sorting makes the key independent of winding, so two elements that share a face produce equal
// keys. Triangle {7, 3, 5} gives {3, 5, NO_INDEX}, {5, 7, NO_INDEX} and {3, 7, NO_INDEX}; for an
// edge each key is a single end with two pads. An element may have at most four particles, or the
// key overflows.
std::vector<FaceKey> faces_of(std::span<const std::uint32_t> element) {
  std::vector<FaceKey> out;
  for (std::size_t skip = 0; skip < element.size(); ++skip) {
    FaceKey k{NO_INDEX, NO_INDEX, NO_INDEX};
    std::size_t n = 0;
    for (std::size_t i = 0; i < element.size(); ++i)
      if (i != skip) k[n++] = element[i];
    // At most three keys: an insertion sort. (std::sort over a runtime
    // length this short draws GCC 12's false array-bounds warning.)
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = i; j > 0 && k[j - 1] > k[j]; --j) std::swap(k[j - 1], k[j]);
    out.push_back(k);
  }
  return out;
}

bool face_holds(const FaceKey& k, std::uint32_t p) { return std::find(k.begin(), k.end(), p) != k.end(); }

std::uint32_t default_min_piece(ElementKind kind) {
  switch (kind) {
    case ElementKind::Tetrahedra: return DEFAULT_MIN_CELLS;
    case ElementKind::Triangles: return DEFAULT_MIN_TRIANGLES;
    case ElementKind::Edges: break;
  }
  return DEFAULT_MIN_EDGES;
}

// The piece must be sorted ascending because each lookup is a binary search. An empty record
// counts as contained.
bool all_in(std::span<const std::uint32_t> record, std::span<const std::uint32_t> piece) {
  return std::all_of(record.begin(), record.end(),
                     [&](std::uint32_t p) { return std::binary_search(piece.begin(), piece.end(), p); });
}

// Keeps the vector sorted and free of duplicates. share_group relies on that order for its binary
// search, and split_particles on front() being the smallest group.
void add_group(std::vector<std::uint64_t>& set, std::uint64_t g) {
  const auto it = std::lower_bound(set.begin(), set.end(), g);
  if (it == set.end() || *it != g) set.insert(it, g);
}

bool share_group(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  return std::any_of(a.begin(), a.end(), [&](std::uint64_t g) { return std::binary_search(b.begin(), b.end(), g); });
}

}  // namespace

// The order of the tests matters: a body with cells is a solid even though it also carries surface
// triangles, and a body with triangles is a cloth even though it also has edges. Only a body with
// neither can count its edges as elements.
std::optional<ElementKind> element_kind(const SoftBody& body) {
  if (!body.cells.empty()) return ElementKind::Tetrahedra;
  if (!body.surface_triangles.empty()) return ElementKind::Triangles;
  if (std::any_of(body.edges.begin(), body.edges.end(), [](const SoftBodyEdge& e) { return e.structural == 0; }))
    return ElementKind::Edges;
  return std::nullopt;
}

// Returns volume, area or length according to the kind, so values are comparable only within one
// kind. They serve as mass weights in split_particles and as summands in piece_measure.
float SoftBody::element_measure(ElementKind kind, std::uint32_t element) const {
  switch (kind) {
    case ElementKind::Tetrahedra: return std::fabs(at(cells, element).rest_volume);
    case ElementKind::Triangles: {
      const auto& t = at(surface_triangles, element);
      const Vec3 a = at(particles, t[0]).reference_position;
      const Vec3 b = at(particles, t[1]).reference_position;
      const Vec3 c = at(particles, t[2]).reference_position;
      return 0.5f * norm(cross(b - a, c - a));
    }
    case ElementKind::Edges: break;
  }
  const SoftBodyEdge& e = at(edges, element);
  // Divides the plastic stretch back out of the length: a rest length of 1.2 with a strain of 0.2
  // measures 1.0.
  return e.rest_length / (1.f + e.plastic_strain);
}

// Fills the plan's arrays in step, so one position i describes the same element in all of them.
// Everything starts on side 0 in group 0; plan_particle_split sets the sides and
// group_incident_elements the groups. The particle lists are copies, so they still name the
// original particle after split_particles has rewritten the body.
ParticleSplitPlan ParticleSplitPlan::collect(const SoftBody& body, ElementKind kind, std::uint32_t particle) {
  ParticleSplitPlan plan;
  plan.kind = kind;
  for_each_element(body, kind, [&](std::uint32_t e, std::span<const std::uint32_t> ps) {
    if (!holds(ps, particle)) return;
    plan.elements.push_back(e);
    plan.element_particles.emplace_back(ps.begin(), ps.end());
    plan.measures.push_back(body.element_measure(kind, e));
    plan.sides.push_back(0);
    plan.groups.push_back(0);
  });
  plan.group_count = plan.elements.empty() ? 0 : 1;
  return plan;
}

// Returns a position within the plan, which indexes groups and sides directly; the body's element
// index is elements[position]. When several elements hold all three particles, the first one wins.
std::uint32_t ParticleSplitPlan::find_element_with(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
  for (std::size_t i = 0; i < element_particles.size(); ++i) {
    const auto& ps = element_particles[i];
    if (holds(ps, a) && holds(ps, b) && holds(ps, c)) return static_cast<std::uint32_t>(i);
  }
  return NO_INDEX;
}

// Chooses a group for a record that holds the split particle but is not itself one of the plan's
// elements. Sharing another particle with an incident element decides first, with the smallest
// group winning so the result does not depend on element order. Failing that, the direction in
// rest space decides.
std::uint64_t ParticleSplitPlan::group_for_record(const SoftBody& body, std::uint32_t split,
                                                  std::span<const std::uint32_t> record) const {
  std::optional<std::uint64_t> smallest;
  for (std::size_t i = 0; i < element_particles.size(); ++i)
    for (const std::uint32_t q : record)
      if (q != split && holds(element_particles[i], q)) {
        smallest = smallest ? std::min(*smallest, groups[i]) : groups[i];
        break;
      }
  if (smallest) return *smallest;
  const Vec3 origin = at(body.particles, split).rest_position;
  Vec3 b;
  // b adds up the offsets from the split particle to the record's other particles. With b = (1, 0,
  // 0), an element corner at offset (0, 1, 0) scores 0 and one at (2, 1, 0) scores about 0.89, so
  // the second corner's group is taken.
  for (const std::uint32_t q : record)
    if (q != split) b = b + (at(body.particles, q).rest_position - origin);
  std::uint64_t best_group = 0;
  float best = -std::numeric_limits<float>::infinity();
  bool found = false;
  for (std::size_t i = 0; i < element_particles.size(); ++i)
    for (const std::uint32_t v : element_particles[i]) {
      if (v == split) continue;
      const Vec3 d = at(body.particles, v).rest_position - origin;
      // The floor on the denominator keeps the cosine finite when b or d has no length, for
      // instance when the record's offsets cancel out.
      const float value = dot(b, d) / std::max(norm(b) * norm(d), 1e-12f);
      if (!found || value > best) {
        best = value;
        best_group = groups[i];
        found = true;
      }
    }
  return best_group;
}

// Joins elements with a union-find and then numbers the components. It needs the sides to be set
// beforehand, and it overwrites groups and group_count. One side can yield several groups when its
// elements meet only at the particle or along too small a feature.
void group_incident_elements(ParticleSplitPlan& plan, std::uint32_t particle) {
  const std::size_t n = plan.elements.size();
  std::vector<std::uint32_t> parents(n);
  for (std::size_t i = 0; i < n; ++i) parents[i] = static_cast<std::uint32_t>(i);
  // Particles two elements must share besides the split one: two for cells, which makes a common
  // face, one for triangles, which makes a common edge, and none for edges, so all edges on one
  // side form one group.
  const std::size_t needed = plan.kind == ElementKind::Tetrahedra ? 2 : (plan.kind == ElementKind::Triangles ? 1 : 0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      if (plan.sides[i] != plan.sides[j]) continue;
      std::size_t shared = 0;
      for (const std::uint32_t q : plan.element_particles[i])
        if (q != particle && holds(plan.element_particles[j], q)) ++shared;
      if (shared >= needed) {
        const std::uint32_t pair[2] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
        union_vertex_components(parents, pair);
      }
    }
  // Numbers are given at first appearance, side 0 before side 1, and the maximum value marks a
  // root without a number. With sides {1, 0, 1, 0}, where only elements 1 and 3 are joined, the
  // groups become {1, 0, 2, 0} and the count is 3. Group 0, which keeps the original particle,
  // therefore lies on side 0 whenever that side has elements.
  std::vector<std::uint64_t> number(n, std::numeric_limits<std::uint64_t>::max());
  std::uint64_t next = 0;
  for (std::uint8_t side = 0; side < 2; ++side)
    for (std::size_t i = 0; i < n; ++i) {
      if (plan.sides[i] != side) continue;
      const std::uint32_t root = find_root_halving(parents, static_cast<std::uint32_t>(i));
      if (number[root] == std::numeric_limits<std::uint64_t>::max()) number[root] = next++;
      plan.groups[i] = number[root];
    }
  plan.group_count = next;
}

// Returns no plan for a particle with zero inverse mass, for a body without elements, or when the
// plane leaves all incident elements on one side. Point and normal are in rest space, because the
// sides are judged by rest positions.
std::optional<ParticleSplitPlan> SoftBody::plan_particle_split(std::uint32_t particle, Vec3 point, Vec3 normal) const {
  if (at(particles, particle).inverse_mass == 0.f) return std::nullopt;
  const std::optional<ElementKind> kind = element_kind(*this);
  if (!kind) return std::nullopt;
  ParticleSplitPlan plan = ParticleSplitPlan::collect(*this, *kind, particle);
  std::size_t positive = 0;
  for (std::size_t i = 0; i < plan.elements.size(); ++i) {
    float sum = 0.f;
    // The sum has the sign of the element centroid's distance from the plane. With normal +x
    // through x = 1 and corners at x = 1, 1, 0.5 and 2, it is 0 + 0 − 0.5 + 1 = 0.5, so the
    // element goes to side 1. A sum of exactly zero goes to side 0.
    for (const std::uint32_t q : plan.element_particles[i]) sum += dot(at(particles, q).rest_position - point, normal);
    plan.sides[i] = sum > 0.f ? 1 : 0;
    positive += plan.sides[i];
  }
  // A particle that no element holds also ends here, with positive at 0.
  if (positive == 0 || positive == plan.elements.size()) return std::nullopt;
  group_incident_elements(plan, particle);
  return plan;
}

// Floods outwards from each group's elements and succeeds once every group reaches the needed
// count. Each group has its own visited list, so where the groups still connect around the end of
// a crack, the same elements count for both. A material min_piece of 0 is raised to 1.
bool SoftBody::split_keeps_min_piece(std::uint32_t particle, const ParticleSplitPlan& plan) const {
  const std::uint32_t needed =
      material.min_piece ? std::max<std::uint32_t>(*material.min_piece, 1) : default_min_piece(plan.kind);
  // Element adjacency through faces that do not hold the split particle.
  std::map<FaceKey, std::vector<std::uint32_t>> by_face;
  for_each_element(*this, plan.kind, [&](std::uint32_t e, std::span<const std::uint32_t> ps) {
    // Faces through the split particle are left out because the split may open them. Elements
    // joined across such a face within one group are all starting points of the flood anyway.
    for (const FaceKey& k : faces_of(ps))
      if (!face_holds(k, particle)) by_face[k].push_back(e);
  });
  const auto element_particles = [&](std::uint32_t e) -> std::span<const std::uint32_t> {
    switch (plan.kind) {
      case ElementKind::Tetrahedra: return cells[e].particles;
      case ElementKind::Triangles: return surface_triangles[e];
      case ElementKind::Edges: break;
    }
    return edges[e].particles;
  };
  for (std::uint64_t g = 0; g < plan.group_count; ++g) {
    std::vector<std::uint32_t> stack;
    std::vector<std::uint32_t> visited;
    for (std::size_t i = 0; i < plan.elements.size(); ++i)
      if (plan.groups[i] == g) stack.push_back(plan.elements[i]);
    // The starting elements count as visited from the outset. The list must be sorted before the
    // loop, which finds and inserts entries by binary search.
    visited = stack;
    std::sort(visited.begin(), visited.end());
    // Stops as soon as the piece is big enough, so a large body is not walked in full. With six
    // needed and a group of two cells, the flood ends after four more are found.
    while (visited.size() < needed && !stack.empty()) {
      const std::uint32_t e = stack.back();
      stack.pop_back();
      for (const FaceKey& k : faces_of(element_particles(e))) {
        if (face_holds(k, particle)) continue;
        const auto it = by_face.find(k);
        if (it == by_face.end()) continue;
        for (const std::uint32_t other : it->second) {
          const auto pos = std::lower_bound(visited.begin(), visited.end(), other);
          if (pos != visited.end() && *pos == other) continue;
          visited.insert(pos, other);
          stack.push_back(other);
        }
      }
    }
    if (visited.size() < needed) return false;
  }
  return true;
}

// Returns false before touching the body when there is nothing to split. Otherwise the steps
// depend on their order: particles are appended first so the later steps have indices to write,
// and old indices stay valid because nothing is removed from the particle array. The plan must
// have been made for this particle and the body's current elements, with every group below
// group_count.
bool SoftBody::split_particles(std::uint32_t p, const ParticleSplitPlan& plan, SplitLog& log) {
  const std::uint64_t group_count = plan.group_count;
  if (group_count < 2 || at(particles, p).inverse_mass == 0.f) return false;
  const ElementKind kind = plan.kind;
  const std::size_t n = plan.elements.size();

  // 2–3. Mass shares by element measure; group 0 keeps p.
  std::vector<float> weight(group_count, 0.f);
  for (std::size_t i = 0; i < n; ++i) weight[plan.groups[i]] += plan.measures[i];
  float total = 0.f;
  for (const float w : weight) total += w;
  const float mass = particles[p].mass;
  // The shares add up to the original mass apart from rounding: mass 2 with weights 3 and 1 gives
  // 1.5 and 0.5. When the elements measure nothing in total, the mass is divided evenly.
  const auto share_of = [&](std::uint64_t g) {
    return total > 0.f ? weight[g] * mass / total : mass / static_cast<float>(group_count);
  };
  const auto inverse_of = [](float share) { return std::fabs(share) <= NEGLIGIBLE_SHARE ? 0.f : 1.f / share; };
  std::vector<std::uint32_t> group_particle(group_count, p);
  // Held by value, since push_back below can reallocate the array and would leave a reference
  // dangling.
  const SoftParticle original = particles[p];
  for (std::uint64_t g = 1; g < group_count; ++g) {
    SoftParticle copy = original;
    // The copy drops the kinematic flag and takes the current position as its target, so it does
    // not carry on with a target set for the original.
    copy.kinematic = 0;
    copy.target = original.position;
    copy.mass = share_of(g);
    copy.inverse_mass = inverse_of(copy.mass);
    // Source links always lead to the first particle, not to an intermediate copy. If 90 was
    // copied from 5 and now splits into 97, then 97 records 5 as its source, while the log entry
    // below records 90.
    copy.source_particle = original.source_particle != NO_INDEX ? original.source_particle : p;
    // Must be read before push_back: the count is then the index the copy is about to receive.
    group_particle[g] = particle_count();
    particles.push_back(copy);
    log.copies.push_back({group_particle[g], p});
  }
  // A share of (nearly) nothing gets inverse mass 0 rather than infinity.
  particles[p].mass = share_of(0);
  particles[p].inverse_mass = inverse_of(particles[p].mass);
  // The copies occupy consecutive indices from group_particle[1] to the end of the array. That
  // entry exists because fewer than two groups returned early.
  const auto is_new = [&](std::uint32_t q) { return q >= group_particle[1] && q < particle_count(); };

  // 4. The groups each neighbour particle touches.
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> neighbour_groups;
  // Built from the plan's copied lists, so every neighbour appears under its old index. A
  // neighbour whose set has more than one group lies on the crack itself.
  for (std::size_t i = 0; i < n; ++i)
    for (const std::uint32_t q : plan.element_particles[i])
      if (q != p) add_group(neighbour_groups[q], plan.groups[i]);
  const auto groups_of = [&](std::uint32_t q) -> const std::vector<std::uint64_t>* {
    const auto it = neighbour_groups.find(q);
    return it == neighbour_groups.end() ? nullptr : &it->second;
  };

  // 5. Face-adjacent cell pairs the cut separates.
  std::vector<std::array<std::size_t, 2>> crack_pairs;
  if (kind == ElementKind::Tetrahedra)
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        if (plan.groups[i] == plan.groups[j]) continue;
        std::size_t shared = 0;
        for (const std::uint32_t q : plan.element_particles[i])
          if (q != p && holds(plan.element_particles[j], q)) ++shared;
        // Two shared particles plus p make a whole common face, which now opens. Cells {p, 1, 2,
        // 3} and {p, 2, 3, 4} share 2 and 3 and so form a pair.
        if (shared == 2) crack_pairs.push_back({i, j});
      }

  // 6.
  for (std::size_t i = 0; i < n; ++i)
    if (plan.groups[i] > 0) replace(element_mut(*this, kind, plan.elements[i]), p, group_particle[plan.groups[i]]);

  // 7. Edges at p follow the group of their other end, one copy per
  // further group that end touches.
  const bool edge_body = kind == ElementKind::Edges;
  // Taken before the loop because the loop appends copies whose ends are already assigned. Edges
  // are reached by index for the same reason, as an append can move the array.
  const std::size_t edge_count = edges.size();
  for (std::size_t i = 0; i < edge_count; ++i) {
    if (edge_body && edges[i].structural == 0) continue;
    const auto ends = edges[i].particles;
    if (ends[0] != p && ends[1] != p) continue;
    const std::uint32_t other = ends[0] == p ? ends[1] : ends[0];
    std::uint64_t g = 0;
    if (const auto* set = groups_of(other); set != nullptr && !set->empty()) {
      g = set->front();
      // If the other end touches groups {0, 2}, the existing edge stays with p and one copy goes
      // to group 2's particle. The copy starts with zero impulse so that the accumulated impulse
      // is not counted twice.
      for (std::size_t k = 1; k < set->size(); ++k) {
        SoftBodyEdge copy = edges[i];
        copy.impulse = 0.f;
        replace(copy.particles, p, group_particle[(*set)[k]]);
        edges.push_back(copy);
      }
    } else {
      // No incident element holds the other end, so the choice falls to the direction comparison
      // in group_for_record.
      g = plan.group_for_record(*this, p, ends);
    }
    replace(edges[i].particles, p, group_particle[g]);
  }

  // 8. Edges between neighbours the cut left on different sides.
  {
    // An edge is cut only if its ends have no group in common and no element holds both. Sets {0,
    // 1} and {1} share group 1, so that edge stays. Edges at p or at a copy were settled in the
    // previous step and are skipped.
    const auto spans_cut = [&](const SoftBodyEdge& e) {
      if (edge_body && e.structural == 0) return false;
      const auto [a, b] = e.particles;
      if (a == p || b == p || is_new(a) || is_new(b)) return false;
      const auto* ga = groups_of(a);
      const auto* gb = groups_of(b);
      if (ga == nullptr || gb == nullptr || share_group(*ga, *gb)) return false;
      const std::uint32_t pair[2] = {a, b};
      return !body_has_element_with(*this, pair);
    };
    std::vector<SoftBodyEdge> kept;
    kept.reserve(edges.size());
    for (const SoftBodyEdge& e : edges) {
      // Removals are logged as particle pairs, since edge indices shift when the list is rebuilt.
      if (spans_cut(e))
        log.removed_edges.push_back(e.particles);
      else
        kept.push_back(e);
    }
    edges = std::move(kept);
  }

  // 9. Bending quads: removed when their wings ended in different groups.
  {
    std::vector<SoftBodyBend> kept;
    kept.reserve(bends.size());
    // Iterates by value so that the replacement below edits the copy that goes into the new list.
    for (SoftBodyBend b : bends) {
      if (!holds(b.particles, p)) {
        kept.push_back(b);
        continue;
      }
      const auto& q = b.particles;
      // The first two particles are the hinge and each of the others completes one wing. If p is
      // itself a wing tip, the opposite wing does not hold p and is not in the plan, so that
      // lookup gives NO_INDEX and the bend follows the wing that was found.
      const std::uint32_t w1 = plan.find_element_with(q[0], q[1], q[2]);
      const std::uint32_t w2 = plan.find_element_with(q[0], q[1], q[3]);
      if (w1 != NO_INDEX && w2 != NO_INDEX && plan.groups[w1] != plan.groups[w2]) continue;
      const std::uint64_t g = w1 != NO_INDEX   ? plan.groups[w1]
                              : w2 != NO_INDEX ? plan.groups[w2]
                                               : plan.group_for_record(*this, p, q);
      replace(b.particles, p, group_particle[g]);
      kept.push_back(b);
    }
    bends = std::move(kept);
  }

  // 10. Surface triangles of a solid follow the cell that holds them.
  if (kind != ElementKind::Triangles)
    for (auto& t : surface_triangles) {
      // This pass has to run before the crack faces are added. A crack face at p is held by both
      // cells of its pair in the plan, so the lookup here could hand it to the wrong side.
      if (!holds(t, p)) continue;
      const std::uint32_t e = plan.find_element_with(t[0], t[1], t[2]);
      const std::uint64_t g = e != NO_INDEX ? plan.groups[e] : plan.group_for_record(*this, p, t);
      replace(t, p, group_particle[g]);
    }

  // 11. Both sides of the new crack get a surface.
  for (const auto& [i, j] : crack_pairs)
    for (const std::size_t k : {i, j}) {
      const auto& c = cells[plan.elements[k]].particles;
      const std::uint32_t own = group_particle[plan.groups[k]];
      // The four faces are wound outwards for a cell of positive signed volume. The two triangles
      // of a pair come from cells on opposite sides of the face, so they face each other across
      // the crack.
      const std::array<std::array<std::uint32_t, 3>, 4> faces{{{c[0], c[2], c[1]},
                                                               {c[0], c[1], c[3]},
                                                               {c[0], c[3], c[2]},
                                                               {c[1], c[2], c[3]}}};
      for (const auto& f : faces) {
        // The cell already names its group's particle, while the plan's lists still name p, hence
        // the separate test for own. The other two corners must belong to both cells, which leaves
        // just the face that was shared.
        const bool shared = std::all_of(f.begin(), f.end(), [&](std::uint32_t q) {
          return q == own || (holds(plan.element_particles[i], q) && holds(plan.element_particles[j], q));
        });
        if (!shared) continue;
        surface_triangles.push_back(f);
        break;
      }
    }
  return true;
}

// Tests whether a single element holds all the given particles. The visitor cannot stop early, so
// found only saves the remaining comparisons. An empty list matches any element.
bool body_has_element_with(const SoftBody& body, std::span<const std::uint32_t> ps) {
  const std::optional<ElementKind> kind = element_kind(body);
  if (!kind) return false;
  bool found = false;
  for_each_element(body, *kind, [&](std::uint32_t, std::span<const std::uint32_t> e) {
    if (!found && std::all_of(ps.begin(), ps.end(), [&](std::uint32_t q) { return holds(e, q); })) found = true;
  });
  return found;
}

// Sums only elements that lie wholly inside the piece; one that straddles its border adds nothing.
// The piece must be sorted ascending, as all_in requires.
float SoftBody::piece_measure(std::span<const std::uint32_t> piece) const {
  const std::optional<ElementKind> kind = element_kind(*this);
  if (!kind || piece.empty()) return 0.f;
  float sum = 0.f;
  for_each_element(*this, *kind, [&](std::uint32_t e, std::span<const std::uint32_t> ps) {
    if (all_in(ps, piece)) sum += element_measure(*kind, e);
  });
  return sum;
}

// Takes the point in rest space and a piece sorted ascending. Distances to whole elements come
// first; the piece's bare particles are used only when no element lies inside it. With neither,
// the result is the largest float, which callers must expect as "nothing found".
float SoftBody::rest_distance_to_piece(std::span<const std::uint32_t> piece, Vec3 point) const {
  constexpr float FAR = std::numeric_limits<float>::max();
  float best = FAR;
  if (const std::optional<ElementKind> kind = element_kind(*this)) {
    for_each_element(*this, *kind, [&](std::uint32_t, std::span<const std::uint32_t> ps) {
      if (!all_in(ps, piece)) return;
      const auto rest = [&](std::size_t i) { return at(particles, ps[i]).rest_position; };
      Vec3 closest;
      if (ps.size() == 4)
        closest = geometry::project_point_on_tetrahedron({rest(0), rest(1), rest(2), rest(3)}, point).point;
      else if (ps.size() == 3)
        closest = geometry::project_point_on_triangle({rest(0), rest(1), rest(2)}, point).point;
      else
        closest = geometry::project_point_on_segment({rest(0), rest(1)}, point).point;
      const float d = norm(point - closest);
      if (d < best) best = d;
    });
  }
  if (best < FAR) return best;
  for (const std::uint32_t q : piece) {
    // Indices past the particle array are passed over here.
    if (q >= particles.size()) continue;
    const float d = norm(point - particles[q].rest_position);
    if (d < best) best = d;
  }
  return best;
}

}  // namespace kelvo::physics
