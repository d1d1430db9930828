/*
 * Checks crossing detection from a single segment against a triangle, through one triangle's edges
 * against another's face, up to two faces of one mesh. The mesh-level tests build a small
 * CollisionMesh with mesh_of, pass the vertex positions separately, and let self_crossing_test
 * append to a SelfCrossingRecord. That record accumulates over calls, which the last test uses to
 * reach its limit on pairs. The predicates differ on purpose in how they treat contact with a
 * triangle's border, so a case moved from one level to another may need a different expected
 * result.
 */
#include "kelvo/physics/soft/crossing_tests.hpp"

#include <gtest/gtest.h>

#include "kelvo/physics/soft/mesh_topology.hpp"

namespace kelvo::physics {
namespace {

// A right triangle in z = 0: a point of the plane lies strictly inside when x > 0, y > 0 and x + y
// < 1, as (0.2, 0.2) does, while (0.5, 0) is on the edge T0–T1.
const Vec3 T0{0, 0, 0}, T1{1, 0, 0}, T2{0, 1, 0};

// A zero counts as neither side, so ending on the plane or passing through an edge or vertex is no
// crossing. NaN fails too, because an ordered comparison with it is false.
TEST(CrossingTests, segment_against_triangle_needs_strict_signs) {
  struct Case {
    const char* name;
    Vec3 p, q;
    bool crosses;
  };
  const Case cases[] = {
      {"through the inside", {0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, true},
      {"reversed", {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, true},
      {"ends on the plane", {0.2f, 0.2f, -1}, {0.2f, 0.2f, 0}, false},
      {"through an edge", {0.5f, 0.f, -1}, {0.5f, 0.f, 1}, false},
      {"through a vertex", {0, 0, -1}, {0, 0, 1}, false},
      {"beside the triangle", {2, 2, -1}, {2, 2, 1}, false},
      {"one side only", {0.2f, 0.2f, 1}, {0.2f, 0.2f, 2}, false},
      {"NaN", {std::nanf(""), 0.2f, -1}, {0.2f, 0.2f, 1}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(segment_crosses_triangle(c.p, c.q, T0, T1, T2), c.crosses) << c.name;
}

TEST(CrossingTests, edge_crosses_face_skips_edges_at_shared_vertices) {
  // A shares vertex 0 with B and pierces B near it.
  IndexedTriangle b{{0, 1, 2}, {Vec3{0, 0, 0}, Vec3{2, 0, 0}, Vec3{0, 2, 0}}};
  // Edge 3–4 meets z = 0 at (0.5, 0.5), inside b because 0.5 + 0.5 < 2, and neither of its ends is
  // a vertex of b, so the skip leaves it in.
  IndexedTriangle a{{0, 3, 4}, {Vec3{0, 0, 0}, Vec3{0.5f, 0.5f, -1}, Vec3{0.5f, 0.5f, 1}}};
  // Without skipping the edge 3–4 crosses.
  EXPECT_TRUE(edge_crosses_face(false, a, b));
  EXPECT_TRUE(edge_crosses_face(true, a, b));
  // Now only the edge 0–3, which touches B's vertex 0 by index, crosses.
  IndexedTriangle c{{0, 3, 4}, {Vec3{0.1f, 0.1f, -0.5f}, Vec3{0.1f, 0.1f, 0.5f}, Vec3{3, 3, 1}}};
  // Vertex 0 has another position here than in b, since sharing goes by index alone. Edge 0–3
  // crosses at (0.1, 0.1); edge 0–4 reaches z = 0 near (1.07, 1.07), outside because the sum
  // exceeds 2.
  EXPECT_TRUE(edge_crosses_face(false, c, b));
  EXPECT_FALSE(edge_crosses_face(true, c, b));
}

// Binds every vertex to the entry of its own number and builds the vertex-to-face lists from the
// same faces, so the two agree. Each index in faces must be below vertices.
CollisionMesh mesh_of(const std::vector<MeshElement>& faces, std::uint32_t vertices) {
  CollisionMesh m;
  std::vector<std::uint32_t> ids(vertices);
  for (std::uint32_t i = 0; i < vertices; ++i) ids[i] = i;
  m.binding = DirectBinding{ids};
  m.faces = faces;
  const OffsetTable inc = build_vertex_element_incidence(vertices, faces);
  m.vertex_face_offsets = inc.offsets;
  m.vertex_faces = inc.items;
  return m;
}

TEST(CrossingTests, self_crossing_of_two_faces_sharing_one_vertex) {
  // Face 0 flat in z = 0; face 1 shares vertex 0 and its far edge 3–4
  // pierces face 0.
  const std::vector<Vec3> pos{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}};
  const CollisionMesh m = mesh_of({{0, 1, 2}, {0, 3, 4}}, 5);
  SelfCrossingRecord r;
  self_crossing_test(m, pos, 0, 1, r);
  // Face 1's edge 3–4 crosses face 0: face 0 recorded, then face 1 as the
  // edge's owner; face 0's edges miss face 1 or touch its vertex 0.
  EXPECT_EQ(r.faces, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(r.pairs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}}));
  // A face tested against itself must leave the record empty, so a caller need not filter that
  // case.
  SelfCrossingRecord same;
  self_crossing_test(m, pos, 1, 1, same);
  EXPECT_TRUE(same.faces.empty());
}

// Triangles with two common vertices have one other vertex each, so every edge of either has a
// shared end and is skipped.
TEST(CrossingTests, faces_sharing_an_edge_are_never_reported) {
  const std::vector<Vec3> pos{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5f, 0.5f, -1}};
  const CollisionMesh m = mesh_of({{0, 1, 2}, {0, 2, 3}}, 4);
  SelfCrossingRecord r;
  self_crossing_test(m, pos, 0, 1, r);
  EXPECT_TRUE(r.faces.empty());
  EXPECT_TRUE(r.pairs.empty());
}

TEST(CrossingTests, an_edge_through_a_triangle_edge_counts_for_the_self_test_only) {
  // Face 1's edge 3–4 passes exactly through face 0's edge 0–1 at (1, 0, 0).
  const std::vector<Vec3> pos{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, -1}, {1, 0, 1}, {3, 3, 3}};
  // Only edge 3–4 can count: 4–5 stays above the plane, and 5–3 meets it at (1.5, 0.75), outside
  // since the sum is over 2.
  const CollisionMesh m = mesh_of({{0, 1, 2}, {3, 4, 5}}, 6);
  EXPECT_FALSE(segment_crosses_triangle(pos[3], pos[4], pos[0], pos[1], pos[2]));
  SelfCrossingRecord r;
  self_crossing_test(m, pos, 1, 0, r);
  ASSERT_FALSE(r.faces.empty());
  EXPECT_EQ(r.faces[0], 0u);
}

// Edge 3–4 meets the plane at about (5e-14, 5e-14), within the tiny triangle's legs of 1e-12, so
// position alone would not rule the crossing out.
TEST(CrossingTests, a_degenerate_triangle_is_never_crossed) {
  const std::vector<Vec3> pos{{0, 0, 0}, {1e-12f, 0, 0}, {0, 1e-12f, 0}, {0, 0, -1}, {1e-13f, 1e-13f, 1}, {5, 5, 5}};
  const CollisionMesh m = mesh_of({{0, 1, 2}, {3, 4, 5}}, 6);
  SelfCrossingRecord r;
  self_crossing_test(m, pos, 1, 0, r);
  EXPECT_TRUE(r.faces.empty());
}

TEST(CrossingTests, after_256_pairs_crossings_add_faces_but_no_pairs) {
  // One flat triangle pierced by 300 separate slivers, each by two edges.
  std::vector<Vec3> pos{{0, 0, 0}, {100, 0, 0}, {0, 100, 0}};
  std::vector<MeshElement> faces{{0, 1, 2}};
  // Each sliver stands at its own x, from 1 to 30.9. Its first edge pierces the flat face at y = 1
  // and the edge from b to b + 2 at y of about 1.67; the third stays above.
  for (std::uint32_t i = 0; i < 300; ++i) {
    const float x = 1.f + 0.1f * float(i);
    const std::uint32_t b = static_cast<std::uint32_t>(pos.size());
    pos.push_back({x, 1, -1});
    pos.push_back({x, 1, 1});
    pos.push_back({x, 5, 5});
    faces.push_back({b, b + 1, b + 2});
  }
  const CollisionMesh m = mesh_of(faces, static_cast<std::uint32_t>(pos.size()));
  SelfCrossingRecord r;
  for (std::uint32_t f = 1; f <= 300; ++f) self_crossing_test(m, pos, f, 0, r);
  EXPECT_EQ(r.pairs.size(), SelfCrossingRecord::MAX_PAIRS);
  // A call adds one pair however many edges cross, with the smaller face first although the sliver
  // is passed first. Face 256 therefore fills the last slot.
  EXPECT_EQ(r.pairs.back(), (std::pair<std::uint32_t, std::uint32_t>{0, 256}));
  std::size_t zeros = 0;
  for (const std::uint32_t f : r.faces) zeros += f == 0 ? 1 : 0;
  // Faces are not made unique: two crossings for each of 300 slivers record face 0 600 times,
  // including those after the pair limit.
  EXPECT_EQ(zeros, 600u);
}

}  // namespace
}  // namespace kelvo::physics
