/*
 * Checks the per-element helpers behind tearing and coupling of soft bodies on small hand-built
 * inputs. Damage comes from a map keyed by particle pairs, and an edge counts as cut once its ends
 * carry different component labels. The embedding search expresses a point in the weights of a
 * tetrahedron, and the vertex offset moves a surface corner along its normal. The face map links
 * elements that share a face, and a collector then reads it together with a visited set that the
 * caller keeps between calls.
 */
#include "kelvo/physics/soft/soft_element_operations.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

TEST(ElementDamage, triangle_and_tetrahedron_damage_take_the_largest_recorded_edge) {
  // Keys hold the lower particle index first. Reversing the triangle to (2, 1, 0) must still find
  // them, so the lookup has to order each pair itself.
  const EdgeDamageMap map = {{{0, 1}, 0.3f}, {{1, 2}, 0.8f}, {{5, 6}, std::numeric_limits<float>::quiet_NaN()}};
  // Edge (0, 2) has no entry and adds nothing: the largest of 0.3 and 0.8 is 0.8.
  EXPECT_EQ(triangle_damage({0, 1, 2}, map), 0.8f);
  EXPECT_EQ(triangle_damage({2, 1, 0}, map), 0.8f);
  EXPECT_EQ(triangle_damage({0, 1, 2}, {}), 0.f);
  EXPECT_EQ(triangle_damage({7, 8, 9}, map), 0.f);
  SoftBodyCell cell;
  cell.particles = {4, 5, 6, 7};
  cell.damage = 0.5f;
  // The cell's own damage is the starting value, so an empty map gives 0.5 and not 0.
  EXPECT_EQ(tetrahedron_damage(cell, {}), 0.5f);
  EXPECT_EQ(tetrahedron_damage(cell, map), 0.5f);  // the NaN on (5, 6) is ignored
  cell.particles = {0, 1, 2, 3};
  EXPECT_EQ(tetrahedron_damage(cell, map), 0.8f);
}

TEST(EdgeSevered, only_a_used_edge_across_two_components_is_severed_and_free_edges_never) {
  // Particles 0–1 form one component, 2–3 another; 4 is not in use.
  const std::uint8_t marks[] = {1, 1, 1, 1, 0};
  // A label is the lowest particle index in the component; the unused particle 4 keeps its own.
  // Labels alone would therefore call edge (0, 4) severed, and the in-use mark has to rule it out.
  const std::uint32_t components[] = {0, 0, 2, 2, 4};
  struct Case {
    const char* name;
    std::array<std::uint32_t, 2> ends;
    // The flag decides only for the Edges kind: the tetrahedra case has it clear and is still
    // severed.
    std::uint8_t structural;
    ElementKind kind;
    bool severed;
  };
  const Case cases[] = {
      {"structural edge of an edge body across components", {1, 2}, 1, ElementKind::Edges, true},
      {"the same edge with its structural flag clear", {1, 2}, 0, ElementKind::Edges, false},
      {"a cell body's edge across components", {0, 3}, 0, ElementKind::Tetrahedra, true},
      {"a shell's edge across components", {0, 3}, 1, ElementKind::Triangles, true},
      {"both ends in one component", {0, 1}, 1, ElementKind::Tetrahedra, false},
      {"an end not in use", {0, 4}, 1, ElementKind::Tetrahedra, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftBodyEdge e;
    e.particles = c.ends;
    e.structural = c.structural;
    EXPECT_EQ(edge_severed(e, c.kind, marks, components), c.severed);
  }
  SoftBodyEdge beyond;
  // Index 5 is one past both five-entry arrays. It must stop the program, not read as an unsevered
  // edge.
  beyond.particles = {0, 5};
  EXPECT_FATAL(edge_severed(beyond, ElementKind::Tetrahedra, marks, components), "index out of bounds");
}

// Two unit cells sharing face (1, 2, 3).
SoftBody two_cells() {
  SoftBody b = soft_test::single_tetrahedron();
  b.particles.push_back(soft_test::particle_at({1, 1, 1}));
  SoftBodyCell c;
  // This order gives a positive volume: the edges from particle 1 are (0, 1, 1), (-1, 1, 0) and
  // (-1, 0, 1), whose triple product is 2, so the volume is 1/3.
  c.particles = {1, 4, 2, 3};
  b.cells.push_back(c);
  return b;
}

TEST(FindEmbeddingCell, the_nearest_cell_with_coordinates_wins_ties_in_cell_order) {
  const SoftBody b = two_cells();
  struct Case {
    const char* name;
    Vec3 point;
    std::uint32_t cell;
  };
  const Case cases[] = {
      {"inside the first", {0.1f, 0.1f, 0.1f}, 0},
      {"inside the second", {0.6f, 0.6f, 0.6f}, 1},
      {"outside both, nearer the second", {2.f, 2.f, 2.f}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = find_embedding_cell(b, c.point);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->cell, c.cell);
    // The sum holds for the outside point too. In the second cell (0.6, 0.6, 0.6) has the weights
    // 0.2, 0.4, 0.2, 0.2.
    EXPECT_NEAR(e->weights[0] + e->weights[1] + e->weights[2] + e->weights[3], 1.f, 1e-5f);
  }
  // Equal distances: the lower cell index.
  SoftBody twice = soft_test::single_tetrahedron();
  twice.cells.insert(twice.cells.begin(), twice.cells[0]);
  twice.cells[1].particles = {0, 1, 2, 3};
  const auto tie = find_embedding_cell(twice, {0.1f, 0.1f, 0.1f});
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(tie->cell, 0u);
  EXPECT_FALSE(find_embedding_cell(SoftBody{}, {}).has_value());
  SoftBody flat = soft_test::single_tetrahedron();
  // With particle 3 in the plane z = 0 the cell has no volume and so no weights. It is passed
  // over, although the queried origin is one of its corners.
  flat.particles[3].position = {0.5f, 0.5f, 0.f};
  EXPECT_FALSE(find_embedding_cell(flat, {}).has_value());
}

TEST(VertexOffsetPosition, a_corner_moves_out_along_its_mean_normal) {
  SoftBody b = soft_test::body_with_surface(soft_test::cube_corners(), soft_test::cube_triangles());
  CollisionMesh mesh = CollisionMesh::from_own_surface(b, false, false);
  mesh.solid = true;
  // Corner 7 is (1, 1, 1) and has one triangle on each of its three faces. The mean normal is the
  // diagonal, and each coordinate grows by 0.5 / √3, about 0.29.
  const auto p = vertex_offset_position(mesh, b, 7, 0.5f);
  ASSERT_TRUE(p.has_value());
  EXPECT_GT(p->x, 1.f);
  EXPECT_GT(p->y, 1.f);
  EXPECT_GT(p->z, 1.f);
  EXPECT_NEAR(norm(*p - Vec3{1, 1, 1}), 0.5f, 1e-5f);
  EXPECT_FALSE(vertex_offset_position(mesh, b, 8, 0.5f).has_value());
  mesh.solid = false;  // no face normals
  EXPECT_FALSE(vertex_offset_position(mesh, b, 7, 0.5f).has_value());
}

TEST(FaceIncidence, faces_without_the_particle_link_the_elements_across_them) {
  FaceIncidence map;
  const std::array<std::uint32_t, 4> a = {0, 1, 2, 3}, b = {1, 4, 2, 3};
  add_element_faces_excluding_particle(a, 0, 0, map);
  add_element_faces_excluding_particle(b, 1, 0, map);
  // Without particle 0, element a keeps only face (1, 2, 3); b keeps all four.
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at({1, 2, 3}), (std::vector<std::uint32_t>{0, 1}));
  // Element 0 starts as visited, because the shared face lists it as well and it would otherwise
  // be returned as its own neighbour.
  std::unordered_set<std::uint32_t> visited = {0};
  std::vector<std::uint32_t> out;
  collect_face_neighbours_excluding_particle(a, 0, map, visited, out);
  EXPECT_EQ(out, std::vector<std::uint32_t>{1});
  // The first call marked element 1 as visited, so a repeat appends nothing.
  collect_face_neighbours_excluding_particle(a, 0, map, visited, out);
  EXPECT_EQ(out, std::vector<std::uint32_t>{1});
  // A segment's faces are its two single particles.
  FaceIncidence segments;
  const std::array<std::uint32_t, 2> s = {5, 6};
  add_element_faces_excluding_particle(s, 3, 9, segments);
  EXPECT_EQ(segments.at({5, NO_INDEX, NO_INDEX}), std::vector<std::uint32_t>{3});
  EXPECT_EQ(segments.at({6, NO_INDEX, NO_INDEX}), std::vector<std::uint32_t>{3});
}

}  // namespace
}  // namespace kelvo::physics
