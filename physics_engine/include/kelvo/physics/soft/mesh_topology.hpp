#pragma once
// Tables derived from flat element lists: whether a triangle surface is
// closed, vertex adjacency and incidence, the unique edges of a mixed
// element list, which cell a surface triangle belongs to, and union-find
// labels of vertices joined by elements. Pure functions, linear in the
// input (plus sorting each vertex's neighbour list); every output is built
// in input order, so hash order never shows.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/physics/soft/collision_mesh.hpp"

namespace kelvo::physics {

struct SoftBodyCell;

// Compressed per-vertex lists: the entries of vertex v are
// items[offsets[v] .. offsets[v + 1]); offsets has vertex count + 1 entries.
struct OffsetTable {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> items;
  friend bool operator==(const OffsetTable&, const OffsetTable&) = default;
};

struct UniqueEdges {
  // (smaller, larger) in order of first appearance.
  std::vector<std::array<std::uint32_t, 2>> edges;
  // Per element: the edge opposite each triangle vertex; any other element
  // has its one edge first and NO_INDEX after.
  std::vector<std::array<std::uint32_t, 3>> element_edges;
  // Per edge the element in which it first appears.
  std::vector<std::uint32_t> edge_first_element;
};

// Closed when every undirected edge is used exactly twice, or else when
// every edge's uses in both directions cancel (a consistently oriented
// surface with even non-manifold edges). Empty or with a NO_INDEX entry:
// not closed.
bool is_closed_triangle_mesh(std::span<const MeshElement> triangles);

// Per vertex below `vertex_count` the other vertices sharing an element
// with it, ascending and distinct (neighbours are not range-checked).
OffsetTable build_vertex_adjacency(std::uint32_t vertex_count, std::span<const MeshElement> elements);

// Per vertex below `vertex_count` the elements naming it, in element order
// (twice when an element names it twice).
OffsetTable build_vertex_element_incidence(std::uint32_t vertex_count, std::span<const MeshElement> elements);

UniqueEdges collect_unique_edges(std::span<const MeshElement> elements);

// Per triangle the first cell having it as one of its four faces, NO_INDEX
// for none; an empty list when there are no cells.
std::vector<std::uint32_t> map_triangles_to_tetrahedra(std::span<const MeshElement> triangles,
                                                       std::span<const SoftBodyCell> cells);

// Joins the in-range vertices of one element in the union-find forest
// `parents` (a root is its own parent). Roots are always the smallest index
// of their set (path halving; the larger root links to the smaller), so
// labels do not depend on the order elements are joined in. Separate from
// the island manager's union-by-size.
void union_vertex_components(std::span<std::uint32_t> parents, std::span<const std::uint32_t> vertices);

// Root of `v` with path halving (every visited entry re-pointed to its
// grandparent).
std::uint32_t find_root_halving(std::span<std::uint32_t> parents, std::uint32_t v);

}  // namespace kelvo::physics
