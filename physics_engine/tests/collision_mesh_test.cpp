/*
 * Checks how a collision mesh reads a soft body through its two kinds of binding: direct, where a
 * vertex is a particle, and embedded, where a vertex is a weighted mix of a cell's four particles.
 * Embedded positions are held in the mesh and have to be refreshed after particles move, while
 * direct vertices read the body on the spot. The tests build meshes with the two helpers below,
 * then cover vertex reads, snapshots, the mapping of contact features back to particles, edges,
 * and the volume flags, which depend on earlier updates.
 */
#include "kelvo/physics/soft/collision_mesh.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_test::particle_at;

// Position, rest position and velocity differ for every particle, so an accessor that reads the
// wrong field or the wrong particle fails the comparison.
SoftBody three_particles() {
  SoftBody b;
  for (int i = 0; i < 3; ++i) {
    SoftParticle p = particle_at({float(i), 2.f * float(i), 0.5f});
    p.rest_position = {float(i), 0.f, 0.f};
    p.velocity = {0.f, float(i) + 1.f, 0.f};
    b.particles.push_back(p);
  }
  return b;
}

CollisionMesh direct_over(std::vector<std::uint32_t> particles) {
  CollisionMesh m;
  m.binding = DirectBinding{std::move(particles)};
  return m;
}

CollisionMesh embedded_in_tetrahedron(std::vector<EmbeddedVertex> vertices) {
  CollisionMesh m;
  // The (9, 9, 9) filler marks positions that no refresh has written. It is sized before the next
  // line moves the vertices away, since their count is needed here.
  m.embedded_positions.assign(vertices.size(), Vec3{9, 9, 9});
  m.binding = EmbeddedBinding{std::move(vertices)};
  return m;
}

TEST(CollisionMesh, direct_vertices_read_their_particles_exactly) {
  const SoftBody b = three_particles();
  const CollisionMesh m = direct_over({2, 0, 1});
  ASSERT_EQ(m.vertex_count(), 3u);
  const std::uint32_t particle_of[3] = {2, 0, 1};
  for (std::uint32_t v = 0; v < 3; ++v) {
    EXPECT_EQ(m.vertex_position(b, v), b.particles[particle_of[v]].position);
    EXPECT_EQ(m.vertex_rest_position(b, v), b.particles[particle_of[v]].rest_position);
    EXPECT_EQ(m.vertex_velocity(b, v), b.particles[particle_of[v]].velocity);
  }
  // Two separate bounds are checked: vertex 3 is past the three bound vertices, while below,
  // vertex 0 exists but names particle 5 of a body with only three.
  EXPECT_FATAL(m.vertex_position(b, 3), "index out of bounds");
  const CollisionMesh stray = direct_over({5});
  EXPECT_FATAL(stray.vertex_position(b, 0), "index out of bounds");
}

TEST(CollisionMesh, embedded_vertices_mix_their_cell_and_follow_rigid_motion) {
  SoftBody b = soft_test::single_tetrahedron();
  // The three vertices are one that coincides with a corner, a true mix, and one with no cell.
  CollisionMesh m = embedded_in_tetrahedron({{{1, 0, 0, 0}, 0}, {{0.1f, 0.2f, 0.3f, 0.4f}, 0}, {{0.25f, 0.25f, 0.25f, 0.25f}, NO_INDEX}});
  const Vec3 shift{3, -1, 2};
  for (SoftParticle& p : b.particles) {
    p.position += shift;
    p.velocity = {1, 2, 3};
  }
  // Particles were moved directly, so the stored positions must be recomputed before they are
  // compared.
  m.refresh_embedded_positions(b.cells, b.particles);
  EXPECT_EQ(m.vertex_position(b, 0), b.particles[0].position);
  // The weights (0.1, 0.2, 0.3, 0.4) over this tetrahedron give (0.2, 0.3, 0.4) at rest. The shift
  // shows up in the current position but not in the rest position, and equal particle velocities
  // mix to that same velocity.
  EXPECT_NEAR(norm(m.vertex_position(b, 1) - (Vec3{0.2f, 0.3f, 0.4f} + shift)), 0.f, 1e-6f);
  EXPECT_NEAR(norm(m.vertex_velocity(b, 1) - Vec3{1, 2, 3}), 0.f, 1e-6f);
  EXPECT_NEAR(norm(m.vertex_rest_position(b, 1) - Vec3{0.2f, 0.3f, 0.4f}), 0.f, 1e-6f);
  // The unbound vertex keeps its last position and reports zeros.
  EXPECT_EQ(m.vertex_position(b, 2), (Vec3{9, 9, 9}));
  EXPECT_EQ(m.vertex_rest_position(b, 2), Vec3{});
  EXPECT_EQ(m.vertex_velocity(b, 2), Vec3{});
}

TEST(CollisionMesh, snapshot_copies_every_vertex_and_stays_empty_for_an_empty_binding) {
  const SoftBody b = three_particles();
  CollisionMesh m = direct_over({1, 2});
  // Three old entries for a mesh of two vertices: the refresh must replace the list and shrink it,
  // not just overwrite the front.
  m.position_snapshot = {Vec3{7, 7, 7}, Vec3{}, Vec3{}};
  m.refresh_position_snapshot(b.particles);
  EXPECT_EQ(m.position_snapshot, (std::vector<Vec3>{b.particles[1].position, b.particles[2].position}));
  CollisionMesh empty = direct_over({});
  empty.refresh_position_snapshot(b.particles);
  EXPECT_TRUE(empty.position_snapshot.empty());
  CollisionMesh e = embedded_in_tetrahedron({{{1, 0, 0, 0}, 0}});
  e.refresh_position_snapshot(b.particles);
  // The snapshot takes the stored positions as they stand, here still the filler, so it is only as
  // recent as the last embedded refresh.
  EXPECT_EQ(e.position_snapshot, e.embedded_positions);
}

TEST(CollisionMesh, feature_weights_of_direct_and_embedded_vertices) {
  const SoftBody b = soft_test::single_tetrahedron();
  const CollisionMesh direct = direct_over({3, 1, 2, 0});
  // The feature goes through the binding: vertices 0, 2, 1 are particles 3, 2, 1. The unused
  // fourth slot is filled with NO_INDEX and weight zero, and the contact point is passed through
  // unchanged.
  const std::uint32_t fv[3] = {0, 2, 1};
  const float fw[3] = {0.2f, 0.3f, 0.5f};
  const FeatureParticles d = direct.feature_particle_weights(b, fv, fw, {1, 2, 3});
  EXPECT_EQ(d.particles, (std::array<std::uint32_t, 4>{3, 2, 1, NO_INDEX}));
  EXPECT_EQ(d.weights, (std::array<float, 4>{0.2f, 0.3f, 0.5f, 0.f}));
  EXPECT_EQ(d.point, (Vec3{1, 2, 3}));
  // Two weights for three vertices are refused, so both spans must cover the whole feature.
  EXPECT_FATAL(direct.feature_particle_weights(b, fv, std::span<const float>(fw, 2), {}), "index out of bounds");

  // Three vertices of one cell: the cell's particles and the weighted sum
  // of the embedding weights.
  const std::array<float, 4> w0{1, 0, 0, 0}, w1{0, 1, 0, 0}, w2{0.25f, 0.25f, 0.25f, 0.25f};
  const CollisionMesh same = embedded_in_tetrahedron({{w0, 0}, {w1, 0}, {w2, 0}});
  const std::uint32_t v3[3] = {0, 1, 2};
  const FeatureParticles s = same.feature_particle_weights(b, v3, fw, {4, 5, 6});
  EXPECT_EQ(s.particles, (std::array<std::uint32_t, 4>{0, 1, 2, 3}));
  // Summed per cell corner this is 0.325, 0.425, 0.125, 0.125, which still adds up to one.
  const std::array<float, 4> want{0.2f + 0.5f * 0.25f, 0.3f + 0.5f * 0.25f, 0.5f * 0.25f, 0.5f * 0.25f};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(s.weights[k], want[k]);
  EXPECT_EQ(s.point, (Vec3{4, 5, 6}));
}

TEST(CollisionMesh, feature_weights_in_different_cells_take_the_heaviest_vertex_the_last_of_equals) {
  SoftBody b = soft_test::single_tetrahedron();
  SoftBodyCell second = b.cells[0];
  // The same four particles in reverse order make it visible which cell an answer came from.
  second.particles = {3, 2, 1, 0};
  b.cells.push_back(second);
  CollisionMesh m = embedded_in_tetrahedron({{{1, 0, 0, 0}, 0}, {{0, 1, 0, 0}, 1}, {{0, 0, 0.5f, 0.5f}, 1}});
  m.embedded_positions = {Vec3{1, 1, 1}, Vec3{2, 2, 2}, Vec3{3, 3, 3}};
  const std::uint32_t fv[3] = {0, 1, 2};
  const float equal[3] = {1.f, 1.f, 1.f};
  // Vertices 1 and 2 share the second cell, so the particles alone would not tell them apart. The
  // weights (0, 0, 0.5, 0.5) and the point (3, 3, 3) show that the last of the equals won and that
  // its own position replaced the point passed in.
  const FeatureParticles r = m.feature_particle_weights(b, fv, equal, {0, 0, 0});
  EXPECT_EQ(r.particles, (std::array<std::uint32_t, 4>{3, 2, 1, 0}));
  EXPECT_EQ(r.weights, (std::array<float, 4>{0, 0, 0.5f, 0.5f}));
  EXPECT_EQ(r.point, (Vec3{3, 3, 3}));
  // The chosen vertex lost its cell: the feature's own vertices and weights.
  std::get<EmbeddedBinding>(m.binding).vertices[2].cell = NO_INDEX;
  const float heavy_last[3] = {0.1f, 0.2f, 0.7f};
  const FeatureParticles f = m.feature_particle_weights(b, fv, heavy_last, {7, 8, 9});
  EXPECT_EQ(f.particles, (std::array<std::uint32_t, 4>{0, 1, 2, NO_INDEX}));
  EXPECT_EQ(f.weights, (std::array<float, 4>{0.1f, 0.2f, 0.7f, 0.f}));
  EXPECT_EQ(f.point, (Vec3{7, 8, 9}));
}

TEST(CollisionMesh, edge_vertices_of_segment_and_triangle_meshes) {
  CollisionMesh seg = direct_over({0, 1, 2});
  // Without a third index a face is a segment, and with only the first it is a point. Edge 1 comes
  // back as stored, {2, 1}, unsorted, and asking the point for an edge is fatal.
  seg.faces = {{0, 1, NO_INDEX}, {2, 1, NO_INDEX}, {2, NO_INDEX, NO_INDEX}};
  EXPECT_EQ(seg.edge_vertices(1), (std::array<std::uint32_t, 2>{2, 1}));
  EXPECT_FATAL(seg.edge_vertices(2), "index out of bounds");
  CollisionMesh tri = direct_over({0, 1, 2});
  tri.faces = {{0, 1, 2}};
  // For triangles the edge index goes into this separate list instead of the faces.
  tri.edges = {{1, 2}, {0, 2}, {0, 1}};
  EXPECT_EQ(tri.edge_vertices(1), (std::array<std::uint32_t, 2>{0, 2}));
  EXPECT_EQ(tri.face(0).size(), 3u);
  EXPECT_EQ(seg.face(2).size(), 1u);
}

TEST(CollisionMesh, volume_flags_follow_the_ratio_with_a_dead_band_for_inversion) {
  SoftBody b = soft_test::body_with_surface(soft_test::cube_corners(), soft_test::cube_triangles());
  CollisionMesh m = direct_over({0, 1, 2, 3, 4, 5, 6, 7});
  m.faces = soft_test::cube_triangles();
  // Set by hand because direct_over fills in only the binding; the rest volume is what the current
  // volume is measured against.
  m.closed = true;
  m.rest_volume = 1.f;
  struct Step {
    float scale_z;  // the cube squashed (negative: mirrored) along z
    bool inverted, collapsed;
  };
  // The order matters, because the inverted flag carries over. At 0.2 the volume is positive again
  // but the flag set at -0.2 stays, and 0.5 clears it. At 0.25, reached from the upright state, it
  // stays clear. The collapsed flag follows the size of the ratio alone: set at 0.2 and 0.25 with
  // either sign history, clear at 0.5 and -1.
  const Step steps[] = {{1.f, false, false}, {-1.f, true, false}, {-0.2f, true, true},
                        {0.2f, true, true},  {0.5f, false, false}, {0.25f, false, true}};
  for (const Step& s : steps) {
    // Bit 4 of the corner index picks the layer that moves, so the signed volume scales with
    // scale_z and turns negative when the cube is mirrored.
    for (std::uint32_t i = 0; i < 8; ++i) b.particles[i].position.z = (i & 4) ? s.scale_z : 0.f;
    m.update_volume_flags(b);
    EXPECT_EQ(m.inverted, s.inverted) << s.scale_z;
    EXPECT_EQ(m.collapsed, s.collapsed) << s.scale_z;
  }
}

}  // namespace
}  // namespace kelvo::physics
