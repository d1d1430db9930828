/*
 * Checks the life of a CollisionMesh on small soft bodies, from construction through topology
 * rebuilds and particle or cell remaps to splitting off a piece. A mesh ties its vertices to the
 * body through a binding, either directly to particles or by weights inside tetrahedral cells, and
 * its faces index those vertices, not the particles. Builders derive the adjacency, edge and
 * volume data from binding and faces. Remaps and splits then take a body that already has its new
 * layout, plus maps from old to new indices, so body and maps must agree before the call.
 */
#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

// Collects the undeformed positions in particle order, so that an index into the result is also a
// particle index. The builders take this list beside the body or its cells.
std::vector<Vec3> rest_positions(const SoftBody& b) {
  std::vector<Vec3> out;
  for (const SoftParticle& p : b.particles) out.push_back(p.rest_position);
  return out;
}

TEST(CollisionMeshBuild, own_surface_of_a_tetrahedron) {
  const SoftBody b = soft_test::single_tetrahedron();
  const CollisionMesh m = CollisionMesh::from_own_surface(b, true, false);
  EXPECT_TRUE(m.closed);
  EXPECT_TRUE(m.own_surface);
  EXPECT_TRUE(m.inter_cluster_contacts);
  EXPECT_FALSE(m.collider_requested);
  // Each of the 4 vertices touches the 3 others, and each edge is shared by two vertices, so 4 * 3
  // / 2 = 6 distinct edges. The unit tetrahedron's volume is 1/6.
  EXPECT_EQ(m.edges.size(), 6u);
  EXPECT_TRUE(m.face_cells.empty());
  EXPECT_NEAR(m.rest_volume, 1.f / 6.f, 1e-7f);
  // The lists of vertex v run from offset v up to offset v + 1, so the offset arrays need one
  // entry more than there are vertices. The last step, v = 3, reads entry 4.
  for (std::uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(m.neighbour_offsets[v + 1] - m.neighbour_offsets[v], 3u);
    EXPECT_EQ(m.vertex_face_offsets[v + 1] - m.vertex_face_offsets[v], 3u);
  }
  EXPECT_EQ(m.topology_revision, 0u);
  EXPECT_TRUE(m.collider.is_invalid());
  EXPECT_EQ(m.memory_word, MEMORY_WORD_RESET);
  EXPECT_FALSE(m.solid || m.inverted || m.collapsed);
}

// The unit cube reaches beyond the one cell it is bound to, so this covers vertices that no cell
// encloses. They are still bound, by extrapolating from the cell's four particles.
TEST(CollisionMeshBuild, a_cube_embedded_in_one_cell_gets_weights_summing_to_one) {
  const SoftBody b = soft_test::single_tetrahedron(0.5f, {0.25f, 0.25f, 0.25f});
  const std::vector<Vec3> corners = soft_test::cube_corners();
  const auto tris = soft_test::cube_triangles();
  const auto m = CollisionMesh::from_embedded_surface(corners, tris, b.cells, rest_positions(b), false, true);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->is_embedded());
  EXPECT_TRUE(m->closed);
  EXPECT_TRUE(m->collider_requested);
  EXPECT_NEAR(m->rest_volume, 1.f, 1e-6f);
  bool some_negative = false;
  const auto& vs = std::get<EmbeddedBinding>(m->binding).vertices;
  ASSERT_EQ(vs.size(), 8u);
  for (std::uint32_t v = 0; v < 8; ++v) {
    EXPECT_EQ(vs[v].cell, 0u);
    EXPECT_NEAR(vs[v].weights[0] + vs[v].weights[1] + vs[v].weights[2] + vs[v].weights[3], 1.f, 1e-5f);
    // A negative weight means the corner lies outside the cell, on the far side of the face
    // opposite that particle. The weights still sum to one, which keeps the binding exact under
    // translation.
    for (const float w : vs[v].weights) some_negative = some_negative || w < 0.f;
    // The weights reproduce the corner from the rest shape.
    EXPECT_NEAR(norm(m->vertex_rest_position(b, v) - corners[v]), 0.f, 1e-5f);
  }
  EXPECT_TRUE(some_negative);
  // Without cells there is nothing to bind to, and without triangles there is no surface. Both
  // give an empty optional instead of an empty mesh.
  EXPECT_FALSE(CollisionMesh::from_embedded_surface(corners, tris, {}, rest_positions(b), false, true));
  EXPECT_FALSE(CollisionMesh::from_embedded_surface(corners, {}, b.cells, rest_positions(b), false, true));
}

TEST(CollisionMeshBuild, segments) {
  SoftBody b;
  for (int i = 0; i < 3; ++i) b.particles.push_back(soft_test::particle_at({float(i), 0, 0}));
  const std::array<std::uint32_t, 2> pairs[] = {{0, 1}, {1, 2}};
  const CollisionMesh m = CollisionMesh::from_segments(b, pairs, false, false);
  // A segment is stored as a face whose third index is NO_INDEX, so code that walks the faces must
  // test that slot before using it as a vertex.
  EXPECT_EQ(m.faces, (std::vector<MeshElement>{{0, 1, NO_INDEX}, {1, 2, NO_INDEX}}));
  EXPECT_FALSE(m.closed);
  EXPECT_EQ(m.rest_volume, 0.f);
  EXPECT_EQ(m.edges, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {1, 2}}));
  EXPECT_FALSE(m.collider_requested);
  EXPECT_TRUE(m.face_cells.empty());
  EXPECT_TRUE(m.embedded_positions.empty());
  // Particle 1 ends one segment and starts the next but becomes a single vertex, which gives 3
  // vertices, not 4.
  EXPECT_EQ(m.vertex_count(), 3u);
  EXPECT_EQ(m.edge_vertices(1), (std::array<std::uint32_t, 2>{1, 2}));
}

TEST(CollisionMeshBuild, assembled_direct_triangles_get_face_cells_and_a_rest_volume) {
  const SoftBody b = soft_test::single_tetrahedron();
  std::vector<Vec3> pos = rest_positions(b);
  const CollisionMesh m = CollisionMesh::assemble(DirectBinding{{0, 1, 2, 3}},
                                                  {b.surface_triangles.begin(), b.surface_triangles.end()}, pos, b,
                                                  true);
  // All four triangles bound the single cell 0. An assembled mesh records this per face, while the
  // mesh built by from_own_surface above leaves the list empty.
  EXPECT_EQ(m.face_cells, (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_NEAR(m.rest_volume, 1.f / 6.f, 1e-7f);
  EXPECT_TRUE(m.collider_requested);
  EXPECT_TRUE(m.embedded_positions.empty());
}

TEST(CollisionMeshBuild, rebuilding_twice_raises_the_revision_by_two_and_changes_no_list) {
  const SoftBody b = soft_test::single_tetrahedron();
  CollisionMesh m = CollisionMesh::assemble(DirectBinding{{0, 1, 2, 3}},
                                            {b.surface_triangles.begin(), b.surface_triangles.end()},
                                            rest_positions(b), b, false);
  const CollisionMesh before = m;
  m.rebuild_topology(b);
  m.rebuild_topology(b);
  // The revision rises by one per rebuild even when the resulting lists are identical, so a
  // changed revision does not prove that the topology differs.
  EXPECT_EQ(m.topology_revision, before.topology_revision + 2);
  EXPECT_EQ(m.neighbour_offsets, before.neighbour_offsets);
  EXPECT_EQ(m.neighbours, before.neighbours);
  EXPECT_EQ(m.vertex_face_offsets, before.vertex_face_offsets);
  EXPECT_EQ(m.vertex_faces, before.vertex_faces);
  EXPECT_EQ(m.edges, before.edges);
  EXPECT_EQ(m.face_edges, before.face_edges);
  EXPECT_EQ(m.edge_first_face, before.edge_first_face);
  EXPECT_EQ(m.face_cells, before.face_cells);
  EXPECT_EQ(m.closed, before.closed);
  EXPECT_EQ(m.rest_volume, before.rest_volume);
}

TEST(CollisionMeshBuild, a_remap_that_removes_a_vertex_removes_its_elements_and_keeps_the_order) {
  SoftBody b;
  // The points (i, i * i) lie on a parabola, so no three are collinear and each triangle has a
  // real area.
  for (int i = 0; i < 5; ++i) b.particles.push_back(soft_test::particle_at({float(i), float(i * i), 0}));
  CollisionMesh m;
  m.binding = DirectBinding{{0, 1, 2, 3, 4}};
  m.faces = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {0, 2, 4}};
  ParticleRemap remap;
  // Indexed by old particle, holding the new one. Losing vertex 1 shifts vertices 2, 3, 4 to 1, 2,
  // 3. The first two faces use vertex 1 and go, {2, 3, 4} becomes {1, 2, 3} and {0, 2, 4} becomes
  // {0, 1, 3}.
  remap.particle_map = {0, NO_INDEX, 1, 2, 3};  // particle 1 removed
  m.apply_particle_remap(b, remap);
  EXPECT_EQ(std::get<DirectBinding>(m.binding).particles, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(m.faces, (std::vector<MeshElement>{{1, 2, 3}, {0, 1, 3}}));
  // A map shorter than a vertex's particle drops that vertex too.
  remap.particle_map = {0, 1};
  m.apply_particle_remap(b, remap);
  EXPECT_EQ(std::get<DirectBinding>(m.binding).particles, (std::vector<std::uint32_t>{0, 1}));
  // Vertices 2 and 3 are gone, and both remaining faces used vertex 3, so no face survives.
  EXPECT_TRUE(m.faces.empty());
}

TEST(CollisionMeshBuild, a_remap_moves_embedded_vertices_to_new_cells_and_re_embeds_lost_ones) {
  SoftBody b = soft_test::tetrahedral_block(1);
  std::vector<Vec3> pts{{0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, {0.5f, 0.1f, 0.9f}};
  const std::vector<MeshElement> tris{{0, 1, 2}};
  auto m = CollisionMesh::from_embedded_surface(pts, tris, b.cells, rest_positions(b), false, false);
  ASSERT_TRUE(m);
  // A copy, not a reference, because the remap below rewrites the binding in place.
  const auto before = std::get<EmbeddedBinding>(m->binding).vertices;
  // Reverse the cell order, and drop the cell of vertex 0.
  ParticleRemap remap;
  const std::uint32_t n = b.cell_count();
  // Old cell c moves to n - 1 - c, which matches the std::reverse below. The body has to be
  // reordered before the remap is applied, since lost vertices are looked up in its new cells.
  for (std::uint32_t c = 0; c < n; ++c) remap.cell_map.push_back(n - 1 - c);
  remap.cell_map[before[0].cell] = NO_INDEX;
  std::reverse(b.cells.begin(), b.cells.end());
  m->apply_particle_remap(b, remap);
  const auto& after = std::get<EmbeddedBinding>(m->binding).vertices;
  EXPECT_EQ(after[1].cell, n - 1 - before[1].cell);
  // Reversing the list leaves the particle order inside each cell alone, so the old weights stay
  // valid and can be compared exactly.
  EXPECT_EQ(after[1].weights, before[1].weights);
  // Vertex 0 lost its cell and is embedded again where it lies.
  ASSERT_LT(after[0].cell, n);
  EXPECT_NEAR(norm(m->vertex_rest_position(b, 0) - pts[0]), 0.f, 1e-5f);
}

TEST(CollisionMeshBuild, crack_and_split_edge_remaps_repair_the_mesh) {
  const SoftBody b = soft_test::single_tetrahedron();
  const std::vector<Vec3> pts{{0.1f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.1f}, {0.1f, 0.2f, 0.1f}};
  const std::vector<MeshElement> tris{{0, 1, 2}};
  CollisionMesh m = *CollisionMesh::from_embedded_surface(pts, tris, b.cells, rest_positions(b), false, false);
  const CollisionMesh before = m;
  ParticleRemap crack;
  crack.crack_pairs = {{0, 4}};
  // A body still in one piece: the embedded faces stay as they were.
  m.apply_particle_remap(b, crack);
  EXPECT_EQ(m.binding, before.binding);
  EXPECT_EQ(m.faces, before.faces);
  // The body's own surface is copied again.
  CollisionMesh own = CollisionMesh::from_own_surface(b, false, false);
  own.apply_particle_remap(b, crack);
  EXPECT_EQ(own.faces.size(), 4u);
  // A segment cut at a split edge gains two vertices and a second segment.
  CollisionMesh seg;
  seg.binding = DirectBinding{{0, 1}};
  seg.faces = {{0, 1, NO_INDEX}};
  ParticleRemap split;
  // Edge 0–1 is cut with new particles 2 and 3, the first on the side of 0 and the second on the
  // side of 1. The halves {0, 2} and {3, 1} share no vertex, so they can drift apart.
  split.split_edges = {{0, 1, 2, 3}};
  seg.apply_particle_remap(b, split);
  EXPECT_EQ(std::get<DirectBinding>(seg.binding).particles, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(seg.faces, (std::vector<MeshElement>{{0, 2, NO_INDEX}, {3, 1, NO_INDEX}}));
}

TEST(CollisionMeshBuild, own_surface_is_copied_again_on_remap) {
  SoftBody b = soft_test::single_tetrahedron();
  CollisionMesh m = CollisionMesh::from_own_surface(b, false, false);
  b.particles.pop_back();
  b.surface_triangles = {{0, 2, 1}};
  // The remap is empty and says nothing about the lost particle, so the new faces and binding can
  // come only from the body's current surface.
  m.apply_particle_remap(b, ParticleRemap{});
  EXPECT_EQ(m.faces, (std::vector<MeshElement>{{0, 2, 1}}));
  EXPECT_EQ(std::get<DirectBinding>(m.binding).particles, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(m.rest_volume, 0.f);
}

TEST(CollisionMeshBuild, splitting_a_mesh_that_lies_in_piece_zero) {
  const SoftBody b = soft_test::body_with_surface(soft_test::cube_corners(), soft_test::cube_triangles());
  CollisionMesh m = CollisionMesh::from_own_surface(b, false, true);
  m.own_surface = false;
  // These values stand for state gathered while simulating. They are set away from their defaults
  // so that the checks below can tell a reset from a plain copy.
  m.collider = ColliderHandle{3, 1};
  m.cluster_index = 2;
  m.crossing_colliders.push_back({4, 0});
  m.memory_word = 0.5f;
  const std::vector<std::uint32_t> labels(8, 0), identity{0, 1, 2, 3, 4, 5, 6, 7};
  // All eight particles carry label 0, so piece 1 would have no elements and the result is empty.
  EXPECT_FALSE(m.split_for_piece(b, labels, {}, identity, {}, 1));
  const auto piece = m.split_for_piece(b, labels, {}, identity, {}, 0);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->faces, m.faces);
  EXPECT_EQ(piece->binding, m.binding);
  EXPECT_TRUE(piece->collider.is_invalid());
  EXPECT_EQ(piece->cluster_index, 0u);
  EXPECT_TRUE(piece->crossing_colliders.empty());
  EXPECT_EQ(piece->memory_word, MEMORY_WORD_RESET);
  // The revision continues from the source mesh and does not restart at zero.
  EXPECT_EQ(piece->topology_revision, m.topology_revision + 1);
  EXPECT_NEAR(piece->rest_volume, 1.f, 1e-6f);
}

TEST(CollisionMeshBuild, splitting_keeps_only_the_elements_wholly_in_the_piece_renumbered) {
  SoftBody b;
  for (int i = 0; i < 4; ++i) b.particles.push_back(soft_test::particle_at({float(i), 0, 0}));
  const std::array<std::uint32_t, 2> pairs[] = {{0, 1}, {1, 2}, {2, 3}};
  const CollisionMesh m = CollisionMesh::from_segments(b, pairs, false, false);
  // Of the chain 0–1–2–3, segment {1, 2} has one end in each piece and is lost to both. Segment
  // {2, 3} lies wholly in piece 1 and becomes {0, 1} through the map below.
  const std::vector<std::uint32_t> labels{0, 0, 1, 1};
  const std::vector<std::uint32_t> to_piece{NO_INDEX, NO_INDEX, 0, 1};
  SoftBody piece_body;
  for (int i = 2; i < 4; ++i) piece_body.particles.push_back(soft_test::particle_at({float(i), 0, 0}));
  const auto piece = m.split_for_piece(piece_body, labels, {}, to_piece, {}, 1);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->faces, (std::vector<MeshElement>{{0, 1, NO_INDEX}}));
  EXPECT_EQ(std::get<DirectBinding>(piece->binding).particles, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(piece->rest_volume, 0.f);
  // Vertex 1 of the piece is old particle 3, so reading x = 3 proves that binding and piece body
  // use the same new numbering.
  EXPECT_EQ(piece->vertex_position(piece_body, 1), (Vec3{3, 0, 0}));
}

}  // namespace
}  // namespace kelvo::physics
