// Tear selection and the particle components the splits judge pieces by.

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

#include "kelvo/physics/soft/mesh_topology.hpp"
#include "kelvo/physics/soft/soft_tearing.hpp"

namespace kelvo::physics {

namespace {

// Damage above this is always taken, whatever the per-step limit.
constexpr float ALWAYS_TAKEN_DAMAGE = 2.f;

// The subset must be sorted in ascending order.
bool in_subset(std::span<const std::uint32_t> subset, std::uint32_t p) {
  return std::binary_search(subset.begin(), subset.end(), p);
}

// Calls f(record particles) for every edge, cell, bend and surface
// triangle, in that order.
template <class F>
void for_each_record(const SoftBody& body, F&& f) {
  for (const SoftBodyEdge& e : body.edges) f(std::span<const std::uint32_t>(e.particles));
  for (const SoftBodyCell& c : body.cells) f(std::span<const std::uint32_t>(c.particles));
  for (const SoftBodyBend& b : body.bends) f(std::span<const std::uint32_t>(b.particles));
  for (const auto& t : body.surface_triangles) f(std::span<const std::uint32_t>(t));
}

// Every particle starts as its own root, so one that is never joined stays a component by itself.
std::vector<std::uint32_t> identity_parents(std::size_t n) {
  std::vector<std::uint32_t> parents(n);
  for (std::size_t i = 0; i < n; ++i) parents[i] = static_cast<std::uint32_t>(i);
  return parents;
}

void join(std::span<std::uint32_t> parents, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t pair[2] = {a, b};
  union_vertex_components(parents, pair);
}

}  // namespace

// Hands over the torn edges and cells and clears their flags, so each tear is taken once. The flag
// is cleared even for edges that the limit then leaves out.
PendingTears SoftBody::take_pending_tears() {
  tear_pending = 0;
  std::vector<std::pair<float, std::uint32_t>> taken;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].torn == 0) continue;
    edges[i].torn = 0;
    taken.emplace_back(edges[i].damage, static_cast<std::uint32_t>(i));
  }
  const std::size_t limit = material.max_tears_per_step;
  if (taken.size() > limit) {
    // Puts the highest damage first, so that the edges counted below form the front of the list
    // and the cut at the end removes the least damaged. Equal damage keeps index order.
    std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) {
      return std::strong_order(a.first, b.first) == std::strong_ordering::greater;
    });
    const std::size_t over = static_cast<std::size_t>(std::count_if(
        taken.begin(), taken.end(), [](const auto& t) { return t.first > ALWAYS_TAKEN_DAMAGE; }));
    // With a limit of 4 and ten torn edges, six of them above 2, max(4, 6) keeps six; with three
    // above 2 it keeps four.
    taken.resize(std::max(limit, over));
  }
  PendingTears out;
  out.edges.reserve(taken.size());
  for (const auto& t : taken) out.edges.push_back(t.second);
  // Back to index order after the sort by damage.
  std::sort(out.edges.begin(), out.edges.end());
  // Cells are not subject to the limit.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].torn == 0) continue;
    cells[i].torn = 0;
    out.cells.push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

// Linking neighbours is enough to connect the whole record: {4, 7, 9} joins 4 with 7 and 7 with 9.
// The sum i + 1 also keeps an empty record from wrapping below zero.
void union_record_particles(std::span<std::uint32_t> parents, std::span<const std::uint32_t> record) {
  for (std::size_t i = 0; i + 1 < record.size(); ++i) join(parents, record[i], record[i + 1]);
}

// Tries every pair, because a chain would break at a particle outside the subset: with 7 outside,
// {4, 7, 9} must still join 4 with 9.
void union_record_particles_in_subset(std::span<std::uint32_t> parents, std::span<const std::uint32_t> record,
                                      std::span<const std::uint32_t> subset) {
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (record[i] >= parents.size() || !in_subset(subset, record[i])) continue;
    for (std::size_t j = i + 1; j < record.size(); ++j)
      if (record[j] < parents.size() && in_subset(subset, record[j])) join(parents, record[i], record[j]);
  }
}

// Components come out ordered by their lowest particle, each list ascending. A particle in no
// record gets a list of its own.
std::vector<std::vector<std::uint32_t>> soft_body_components(const SoftBody& body) {
  std::vector<std::uint32_t> parents = identity_parents(body.particles.size());
  for_each_record(body, [&](std::span<const std::uint32_t> r) { union_record_particles(parents, r); });
  std::vector<std::vector<std::uint32_t>> out;
  // Maps a root to its list in out, with NO_INDEX until the first particle of that component is
  // met.
  std::vector<std::uint32_t> list_of(parents.size(), NO_INDEX);
  for (std::uint32_t p = 0; p < parents.size(); ++p) {
    const std::uint32_t root = find_root_halving(parents, p);
    if (list_of[root] == NO_INDEX) {
      list_of[root] = static_cast<std::uint32_t>(out.size());
      out.emplace_back();
    }
    out[list_of[root]].push_back(p);
  }
  return out;
}

// Finds the components that contain a seed, using only connections between members of the subset,
// or between all particles if none is given.
std::vector<std::vector<std::uint32_t>> touched_components(const SoftBody& body,
                                                           std::optional<std::span<const std::uint32_t>> subset,
                                                           std::span<const std::array<std::uint32_t, 2>> seeds) {
  const std::size_t n = body.particles.size();
  std::vector<std::uint32_t> parents = identity_parents(n);
  const auto member = [&](std::uint32_t p) { return p < n && (!subset || in_subset(*subset, p)); };
  for_each_record(body, [&](std::span<const std::uint32_t> r) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (!member(r[i])) continue;
      for (std::size_t j = i + 1; j < r.size(); ++j)
        if (member(r[j])) join(parents, r[i], r[j]);
    }
  });
  std::vector<std::uint8_t> marked(n, 0);
  std::size_t marked_roots = 0;
  for (const auto& seed : seeds)
    for (const std::uint32_t p : seed) {
      if (!member(p)) continue;
      const std::uint32_t root = find_root_halving(parents, p);
      // Counts each component once, however many seeds fall in it.
      if (marked[root] == 0) {
        marked[root] = 1;
        ++marked_roots;
      }
    }
  std::vector<std::vector<std::uint32_t>> out;
  // With fewer than two, the seeds are still connected or there are none to judge, so nothing has
  // come apart and the result is empty.
  if (marked_roots < 2) return out;
  std::vector<std::uint32_t> list_of(n, NO_INDEX);
  const auto collect_touched_component = [&](std::uint32_t p) {
    const std::uint32_t root = find_root_halving(parents, p);
    if (marked[root] == 0) return;
    if (list_of[root] == NO_INDEX) {
      list_of[root] = static_cast<std::uint32_t>(out.size());
      out.emplace_back();
    }
    out[list_of[root]].push_back(p);
  };
  // Walks the subset in its own ascending order, so the lists come out ascending in both branches.
  if (subset) {
    for (const std::uint32_t p : *subset)
      if (p < n) collect_touched_component(p);
  } else {
    for (std::uint32_t p = 0; p < n; ++p) collect_touched_component(p);
  }
  return out;
}

// One pass also finds copies of copies, because a copy is logged before anything is copied from
// it. For particle 3 and the log {10, 3}, {11, 10}, the result is {3, 10, 11}.
std::vector<std::uint32_t> particle_and_copies(std::uint32_t particle, const SplitLog& log) {
  std::vector<std::uint32_t> out{particle};
  for (const auto& [copy, source] : log.copies)
    if (std::find(out.begin(), out.end(), source) != out.end()) out.push_back(copy);
  return out;
}

}  // namespace kelvo::physics
