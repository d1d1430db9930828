/*
 * Runs the mesh helpers on meshes small enough to work out by hand: the closedness test, vertex
 * adjacency and incidence, unique edges, the lookup from triangle to cell, and union-find. The
 * adjacency and incidence tables are flat, with offsets[v] to offsets[v + 1] bounding the items of
 * vertex v. Expected arrays pin the order of results as well as their content, so a change that
 * merely reorders them fails here. NO_INDEX marks both an unused element entry and a lookup
 * without a match.
 */
#include "kelvo/physics/soft/mesh_topology.hpp"

#include <gtest/gtest.h>

#include "kelvo/physics/soft/soft_body_elements.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_test::cube_triangles;

TEST(MeshTopology, closed_test_follows_the_count_rule_then_the_signed_rule) {
  const auto cube = cube_triangles();
  auto missing = cube;
  missing.pop_back();
  auto flipped = cube;
  // Swapping two entries reverses the winding but leaves the edges used twice each, which is why
  // the mesh still counts as closed.
  std::swap(flipped[3][1], flipped[3][2]);
  // A second cube whose edge 0–2 is the first cube's edge 5–7: that edge
  // is used four times, twice in each direction.
  auto two = cube;
  {
    // Vertices 0 and 2 land on 5 and 7 of the first cube; the other six get new numbers from 8 up,
    // so the cubes share nothing else.
    const std::uint32_t map[8] = {5, 8, 7, 9, 10, 11, 12, 13};
    for (MeshElement t : cube) {
      for (auto& v : t) v = map[v];
      two.push_back(t);
    }
  }
  auto with_hole_entry = cube;
  with_hole_entry[0][2] = NO_INDEX;
  struct Case {
    const char* name;
    std::vector<MeshElement> tris;
    bool closed;
  };
  const Case cases[] = {
      {"cube", cube, true},
      {"cube without a triangle", missing, false},
      {"cube with a flipped triangle", flipped, true},
      {"two cubes sharing an edge", two, true},
      {"single triangle", {{0, 1, 2}}, false},
      {"empty", {}, false},
      {"absent entry", with_hole_entry, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_closed_triangle_mesh(c.tris), c.closed) << c.name;
}

TEST(MeshTopology, adjacency_of_one_triangle_and_a_point_element) {
  const std::vector<MeshElement> tri{{0, 1, 2}};
  const OffsetTable adj = build_vertex_adjacency(3, tri);
  EXPECT_EQ(adj.offsets, (std::vector<std::uint32_t>{0, 2, 4, 6}));
  EXPECT_EQ(adj.items, (std::vector<std::uint32_t>{1, 2, 0, 2, 0, 1}));
  // A point has no neighbours but still belongs to its vertex: the range of vertex 1 is [0, 1),
  // holding element 0.
  const std::vector<MeshElement> point{{1, NO_INDEX, NO_INDEX}};
  EXPECT_EQ(build_vertex_adjacency(3, point).items, std::vector<std::uint32_t>{});
  const OffsetTable inc = build_vertex_element_incidence(3, point);
  EXPECT_EQ(inc.offsets, (std::vector<std::uint32_t>{0, 0, 1, 1}));
  EXPECT_EQ(inc.items, std::vector<std::uint32_t>{0});
}

TEST(MeshTopology, entries_beyond_the_vertex_count_get_no_list_but_stay_neighbours) {
  const std::vector<MeshElement> tri{{0, 5, 1}};
  const OffsetTable adj = build_vertex_adjacency(2, tri);
  EXPECT_EQ(adj.offsets, (std::vector<std::uint32_t>{0, 2, 4}));
  EXPECT_EQ(adj.items, (std::vector<std::uint32_t>{1, 5, 0, 5}));
}

TEST(MeshTopology, unique_edges_in_order_of_first_use) {
  const std::vector<MeshElement> tris{{0, 1, 2}, {2, 1, 3}};
  const UniqueEdges u = collect_unique_edges(tris);
  // Edge k of a triangle is the one opposite entry k, stored with the smaller vertex first. In {2,
  // 1, 3} that gives {1, 3}, {2, 3} and the known {1, 2}, hence its indices 3, 4, 0.
  const std::vector<std::array<std::uint32_t, 2>> edges{{1, 2}, {0, 2}, {0, 1}, {1, 3}, {2, 3}};
  EXPECT_EQ(u.edges, edges);
  const std::vector<std::array<std::uint32_t, 3>> per{{0, 1, 2}, {3, 4, 0}};
  EXPECT_EQ(u.element_edges, per);
  EXPECT_EQ(u.edge_first_element, (std::vector<std::uint32_t>{0, 0, 0, 1, 1}));
  const std::vector<MeshElement> segs{{3, 1, NO_INDEX}, {1, 3, NO_INDEX}};
  const UniqueEdges s = collect_unique_edges(segs);
  EXPECT_EQ(s.edges, (std::vector<std::array<std::uint32_t, 2>>{{1, 3}}));
  EXPECT_EQ(s.element_edges[1], (std::array<std::uint32_t, 3>{0, NO_INDEX, NO_INDEX}));
}

TEST(MeshTopology, triangles_map_to_the_first_cell_having_them) {
  SoftBodyCell a, b;
  a.particles = {0, 1, 2, 3};
  b.particles = {1, 2, 3, 4};
  const std::vector<SoftBodyCell> cells{a, b};
  // The first triangle is in both cells and takes the lower index, the second has 0 and 4, which
  // no cell combines, and the third is only in b.
  const std::vector<MeshElement> tris{{3, 1, 2}, {0, 1, 4}, {4, 3, 2}};
  EXPECT_EQ(map_triangles_to_tetrahedra(tris, cells), (std::vector<std::uint32_t>{0, NO_INDEX, 1}));
  // Without cells the result is empty, not one NO_INDEX per triangle, so it must not be indexed by
  // triangle.
  EXPECT_TRUE(map_triangles_to_tetrahedra(tris, {}).empty());
}

TEST(MeshTopology, union_find_roots_are_the_smallest_index) {
  std::vector<std::uint32_t> parents{0, 1, 2, 3};
  const std::vector<std::uint32_t> e{3, 1};
  union_vertex_components(parents, e);
  EXPECT_EQ(parents, (std::vector<std::uint32_t>{0, 1, 2, 1}));
  // Joining in either order gives the same roots.
  std::vector<std::uint32_t> p1{0, 1, 2, 3, 4, 5}, p2 = p1;
  // The 9 lies outside the six parents and is skipped, while 4 and 2 of the same element are still
  // joined.
  const std::vector<std::vector<std::uint32_t>> elems{{5, 3}, {4, 2, 9}, {3, 2}, {1, 0}};
  for (const auto& el : elems) union_vertex_components(p1, el);
  for (auto it = elems.rbegin(); it != elems.rend(); ++it) union_vertex_components(p2, *it);
  // Roots are compared, not the parent arrays, because the paths to a root may depend on the
  // joining order.
  for (std::uint32_t v = 0; v < 6; ++v) EXPECT_EQ(find_root_halving(p1, v), find_root_halving(p2, v)) << v;
  EXPECT_EQ(find_root_halving(p1, 5), 2u);
  EXPECT_EQ(find_root_halving(p1, 1), 0u);
  // Only out-of-range entries: nothing happens.
  const std::vector<std::uint32_t> none{7, 8};
  union_vertex_components(p1, none);
}

TEST(MeshTopology, path_halving_points_visited_entries_at_their_grandparents) {
  // From 4 the walk sets parents[4] to 2 and jumps there, then sets parents[2] to 0 and stops; 3
  // and 1 are stepped over and keep their parents.
  std::vector<std::uint32_t> parents{0, 0, 1, 2, 3};
  EXPECT_EQ(find_root_halving(parents, 4), 0u);
  EXPECT_EQ(parents, (std::vector<std::uint32_t>{0, 0, 0, 2, 2}));
}

}  // namespace
}  // namespace kelvo::physics
