/*
 * Derives connectivity from index lists: closedness, vertex neighbours, incident elements, unique
 * edges, the cell behind each triangle, and connected components. Edges and faces are matched
 * through keys built from sorted vertex indices, so winding does not affect a lookup. The
 * per-vertex results are gathered in temporary lists and then flattened into offset tables. The
 * component functions work in place on a parent array owned by the caller.
 */
#include "kelvo/physics/soft/mesh_topology.hpp"

#include <algorithm>
#include <unordered_map>

#include "kelvo/physics/soft/soft_body_elements.hpp"
#include "kelvo/physics/soft/checked_index.hpp"

namespace kelvo::physics {

namespace {

// Packs the smaller index into the high 32 bits, so (2, 5) and (5, 2) give the same key and no two
// different pairs collide.
std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
  return (std::uint64_t{lo} << 32) | hi;
}

// Concatenates per-vertex lists into an offset table.
OffsetTable flatten(std::vector<std::vector<std::uint32_t>>& lists) {
  // The items of list v occupy offsets[v] up to, but not including, offsets[v + 1]. Lists of sizes
  // 1, 0 and 2 give offsets 0, 1, 1, 3, so an empty list is an empty range.
  OffsetTable t;
  t.offsets.reserve(lists.size() + 1);
  t.offsets.push_back(0);
  for (const auto& l : lists) {
    t.items.insert(t.items.end(), l.begin(), l.end());
    t.offsets.push_back(static_cast<std::uint32_t>(t.items.size()));
  }
  return t;
}

}  // namespace

bool is_closed_triangle_mesh(std::span<const MeshElement> triangles) {
  if (triangles.empty()) return false;
  std::unordered_map<std::uint64_t, std::int32_t> uses;
  uses.reserve(triangles.size() * 2);
  for (const MeshElement& t : triangles) {
    // An element with an unused slot is not a triangle, and a single one makes the whole mesh
    // count as open.
    if (t[0] == NO_INDEX || t[1] == NO_INDEX || t[2] == NO_INDEX) return false;
    ++uses[edge_key(t[1], t[2])];
    ++uses[edge_key(t[0], t[2])];
    ++uses[edge_key(t[0], t[1])];
  }
  // Two uses of each edge are enough here, whatever the winding of the triangles.
  if (std::all_of(uses.begin(), uses.end(), [](const auto& kv) { return kv.second == 2; })) return true;
  std::unordered_map<std::uint64_t, std::int32_t> signed_uses;
  signed_uses.reserve(uses.size());
  for (const MeshElement& t : triangles) {
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t from = t[k], to = t[(k + 1) % 3];
      // The fallback admits edges with more than two triangles as long as the directions cancel.
      // An edge walked twice each way sums to 0 and passes; one used by a single triangle leaves 1
      // or -1 and fails.
      signed_uses[edge_key(from, to)] += from < to ? 1 : -1;
    }
  }
  return std::all_of(signed_uses.begin(), signed_uses.end(), [](const auto& kv) { return kv.second == 0; });
}

OffsetTable build_vertex_adjacency(std::uint32_t vertex_count, std::span<const MeshElement> elements) {
  std::vector<std::vector<std::uint32_t>> lists(vertex_count);
  for (const MeshElement& e : elements) {
    const std::uint32_t n = element_arity(e);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (e[i] >= vertex_count) continue;
      for (std::uint32_t j = 0; j < n; ++j)
        if (e[j] != e[i]) lists[e[i]].push_back(e[j]);
    }
  }
  // Two triangles on a common edge list each other's endpoints twice, so each list is sorted and
  // reduced to distinct neighbours.
  for (auto& l : lists) {
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
  }
  return flatten(lists);
}

// Elements are visited in index order, so each vertex's list comes out ascending without a sort.
// Vertices at or above vertex_count are ignored.
OffsetTable build_vertex_element_incidence(std::uint32_t vertex_count, std::span<const MeshElement> elements) {
  std::vector<std::vector<std::uint32_t>> lists(vertex_count);
  for (std::uint32_t j = 0; j < elements.size(); ++j) {
    const MeshElement& e = elements[j];
    const std::uint32_t n = element_arity(e);
    for (std::uint32_t i = 0; i < n; ++i)
      if (e[i] < vertex_count) lists[e[i]].push_back(j);
  }
  return flatten(lists);
}

// Numbers edges in order of first appearance; in a triangle, slot k holds the edge opposite vertex
// k. For {0, 1, 2} and {0, 2, 3} the second triangle gets {3, 4, 1}, because edge 0-2 already has
// number 1 and keeps element 0 as its first element.
UniqueEdges collect_unique_edges(std::span<const MeshElement> elements) {
  UniqueEdges out;
  out.element_edges.reserve(elements.size());
  std::unordered_map<std::uint64_t, std::uint32_t> index;
  index.reserve(elements.size() * 2);
  auto edge_of = [&](std::uint32_t a, std::uint32_t b, std::uint32_t element) {
    const auto [it, added] = index.try_emplace(edge_key(a, b), static_cast<std::uint32_t>(out.edges.size()));
    if (added) {
      out.edges.push_back({std::min(a, b), std::max(a, b)});
      out.edge_first_element.push_back(element);
    }
    return it->second;
  };
  for (std::uint32_t j = 0; j < elements.size(); ++j) {
    const MeshElement& e = elements[j];
    if (is_triangle(e)) {
      const std::uint32_t e0 = edge_of(e[1], e[2], j);
      const std::uint32_t e1 = edge_of(e[2], e[0], j);
      const std::uint32_t e2 = edge_of(e[0], e[1], j);
      out.element_edges.push_back({e0, e1, e2});
    } else {
      // Whatever is not a triangle is read as a two-vertex edge.
      out.element_edges.push_back({edge_of(e[0], e[1], j), NO_INDEX, NO_INDEX});
    }
  }
  return out;
}

std::vector<std::uint32_t> map_triangles_to_tetrahedra(std::span<const MeshElement> triangles,
                                                       std::span<const SoftBodyCell> cells) {
  // Without cells the result is empty rather than one NO_INDEX per triangle, so its size must be
  // checked before indexing.
  if (cells.empty()) return {};
  struct TripleHash {
    std::size_t operator()(const std::array<std::uint32_t, 3>& t) const {
      std::uint64_t h = 0x9E3779B97F4A7C15ull;
      for (const std::uint32_t v : t) h = (h ^ v) * 0x100000001B3ull;
      return static_cast<std::size_t>(h);
    }
  };
  auto sorted = [](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::array<std::uint32_t, 3> t{a, b, c};
    std::sort(t.begin(), t.end());
    return t;
  };
  std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, TripleHash> faces;
  faces.reserve(cells.size() * 4);
  for (std::uint32_t i = 0; i < cells.size(); ++i) {
    const auto& p = cells[i].particles;
    // try_emplace keeps the first entry, so a face between two cells belongs to the cell with the
    // lower index.
    faces.try_emplace(sorted(p[1], p[2], p[3]), i);
    faces.try_emplace(sorted(p[0], p[2], p[3]), i);
    faces.try_emplace(sorted(p[0], p[1], p[3]), i);
    faces.try_emplace(sorted(p[0], p[1], p[2]), i);
  }
  std::vector<std::uint32_t> out;
  out.reserve(triangles.size());
  for (const MeshElement& t : triangles) {
    const auto it = faces.find(sorted(t[0], t[1], t[2]));
    out.push_back(it == faces.end() ? NO_INDEX : it->second);
  }
  return out;
}

// Follows parents to the root and points each visited vertex at its grandparent, which shortens
// later walks. With parents {0, 0, 1, 2} and v = 3, vertex 3 is linked to 1 and the walk ends at
// 0. The parent links must not form a cycle other than a root pointing to itself.
std::uint32_t find_root_halving(std::span<std::uint32_t> parents, std::uint32_t v) {
  using soft_detail::at;
  while (at(parents, v) != v) {
    const std::uint32_t grand = at(parents, parents[v]);
    parents[v] = grand;
    v = grand;
  }
  return v;
}

// Joins all listed vertices into one component and skips indices outside the parent array.
void union_vertex_components(std::span<std::uint32_t> parents, std::span<const std::uint32_t> vertices) {
  std::size_t i = 0;
  while (i < vertices.size() && vertices[i] >= parents.size()) ++i;
  if (i == vertices.size()) return;
  std::uint32_t r = find_root_halving(parents, vertices[i]);
  for (++i; i < vertices.size(); ++i) {
    if (vertices[i] >= parents.size()) continue;
    const std::uint32_t s = find_root_halving(parents, vertices[i]);
    if (s == r) continue;
    // The smaller root wins, so if each vertex starts as its own parent, a component's root is its
    // lowest vertex.
    const std::uint32_t lo = std::min(r, s), hi = std::max(r, s);
    parents[hi] = lo;
    r = lo;
  }
}

}  // namespace kelvo::physics
