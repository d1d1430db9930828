/*
 * Removes particles by mask and checks that whatever refers to a particle or cell by index is
 * dropped or renumbered with them. The fixtures build bodies whose cells, edges, surface, clusters
 * and attachments overlap at known particles, so one removal shows its effect in each list. The
 * result carries the counts of what went and a map from old to new particle indices. The last
 * tests cover the volume regions, which are derived from closed surface shells and rebuilt when a
 * removal opens one.
 */
#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_volume.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_test::cube_corners;
using soft_test::cube_triangles;

// One byte per particle, which is the length remove_particles insists on. The listed indices must
// lie within the body, as they are written without a check.
std::vector<std::uint8_t> mask_of(const SoftBody& b, std::initializer_list<std::uint32_t> removed) {
  std::vector<std::uint8_t> m(b.particles.size(), 0);
  for (const std::uint32_t p : removed) m[p] = 1;
  return m;
}

// The 2×2×2 block of five cells over the unit cube's corners, with the
// cube's surface, the edges of its first cell and one cluster holding all.
SoftBody block_with_cluster() {
  SoftBody b = soft_test::tetrahedral_block(1);
  const std::vector<MeshElement> surface = cube_triangles();
  b.surface_triangles.assign(surface.begin(), surface.end());
  // Three of the four edges meet at particle 0 and one does not, so removing that particle must
  // drop three and leave {1, 2}.
  for (const auto& [a, c] : std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {0, 2}, {0, 4}, {1, 2}}) {
    SoftBodyEdge e;
    e.particles = {a, c};
    b.edges.push_back(e);
  }
  SoftCluster c;
  for (std::uint32_t i = 0; i < b.particles.size(); ++i) {
    c.particles.push_back(i);
    // The x component carries the particle's own index, which shows after a removal whether each
    // warm start stayed with its particle.
    c.shape_matching_warm_start.push_back({float(i), 0.f, 0.f});
  }
  c.proxy = RigidBodyHandle{0, 0};
  b.clusters.push_back(std::move(c));
  // The cluster was pushed straight into the list, so the membership counts have to be filled in
  // by hand: each particle lies in one cluster.
  b.particle_cluster_counts.assign(b.particles.size(), 1);
  return b;
}

// Two unit cubes, the second shifted by 3 along x, as particles 0–7 and 8–15.
SoftBody two_cubes() {
  auto points = cube_corners();
  for (const Vec3 c : cube_corners(1.f, {3, 0, 0})) points.push_back(c);
  auto tris = cube_triangles();
  // The second cube's corners follow the first eight points, hence the offset of 8 on each index.
  for (MeshElement t : cube_triangles()) tris.push_back({t[0] + 8, t[1] + 8, t[2] + 8});
  return soft_test::body_with_surface(points, tris);
}

TEST(RemoveParticles, an_all_zero_mask_changes_nothing) {
  SoftBody b = block_with_cluster();
  const std::uint32_t revision = b.topology_revision;
  const ParticleRemoval r = b.remove_particles(mask_of(b, {}));
  EXPECT_EQ(r.particles, 0u);
  EXPECT_TRUE(r.particle_remap.empty());
  EXPECT_EQ(b.particles.size(), 8u);
  EXPECT_EQ(b.changed, 0);
  EXPECT_EQ(b.attachments_changed, 0);
  EXPECT_EQ(b.topology_revision, revision);
}

TEST(RemoveParticles, a_mask_of_the_wrong_length_stops_with_a_message) {
  SoftBody b = block_with_cluster();
  // Three bytes say nothing about particles 3 to 7, so the mask is refused rather than padded.
  const std::vector<std::uint8_t> short_mask(3, 1);
  EXPECT_FATAL(b.remove_particles(short_mask), "remove_particles: the mask holds 3 bytes for 8 particles");
}

TEST(RemoveParticles, a_corner_of_a_tetrahedron_takes_its_cell_edges_and_triangles_and_renumbers_the_rest) {
  SoftBody b = block_with_cluster();
  // An embedded vertex in cell 3, which becomes cell 2.
  CollisionMesh mesh;
  mesh.binding = EmbeddedBinding{{EmbeddedVertex{{0.25f, 0.25f, 0.25f, 0.25f}, 3}}};
  mesh.embedded_positions = {Vec3{0.5f, 0.5f, 0.5f}};
  mesh.faces = {MeshElement{0, NO_INDEX, NO_INDEX}};
  // Old contact memory and a non-reset word are planted here so that the reset after the removal
  // can be seen.
  mesh.vertex_contact_memory.resize(2);
  mesh.memory_word = 1.f;
  b.clusters[0].meshes.emplace_back(std::move(mesh));
  ParticleAttachment a;
  // The first attachment holds the particle that goes and must vanish; the second, on particle 5,
  // must survive and follow it to index 4.
  a.particle = 0;
  b.attachments = {a, a};
  b.attachments[1].particle = 5;
  // Taken before the call, because the cell list is compacted: what is cell 4 now will stand at
  // index 3, with each particle index one lower.
  const std::array<std::uint32_t, 4> last_cell = b.cells[4].particles;

  const ParticleRemoval r = b.remove_particles(mask_of(b, {0}));
  EXPECT_EQ(r.particles, 1u);
  EXPECT_EQ(r.cells, 1u);
  EXPECT_EQ(r.edges, 3u);
  EXPECT_EQ(r.surface_triangles, 3u);
  EXPECT_EQ(r.attachments, 1u);
  ASSERT_EQ(r.particle_remap.size(), 8u);
  EXPECT_EQ(r.particle_remap[0], NO_INDEX);
  for (std::uint32_t i = 1; i < 8; ++i) EXPECT_EQ(r.particle_remap[i], i - 1);
  ASSERT_EQ(b.cells.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(b.cells[3].particles[k], last_cell[k] - 1);
  ASSERT_EQ(b.edges.size(), 1u);
  // This was {1, 2}; both ends lie above the removed particle and move down by one.
  EXPECT_EQ(b.edges[0].particles, (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(b.attachments.size(), 1u);
  EXPECT_EQ(b.attachments[0].particle, 4u);
  const SoftCluster& c = b.clusters[0];
  EXPECT_EQ(c.particles, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(c.shape_matching_warm_start.size(), 7u);
  EXPECT_EQ(c.shape_matching_warm_start[0].x, 1.f) << "warm starts move in step with the particles";
  EXPECT_EQ(b.particle_cluster_counts, std::vector<std::uint32_t>(7, 1u));
  const auto& binding = std::get<EmbeddedBinding>(c.meshes[0]->binding);
  EXPECT_EQ(binding.vertices[0].cell, 2u) << "the mesh follows the cell remap";
  // Contact memory is dropped, not remapped, even though the mesh itself survives.
  EXPECT_TRUE(c.meshes[0]->vertex_contact_memory.empty());
  EXPECT_EQ(c.meshes[0]->memory_word, MEMORY_WORD_RESET);
  EXPECT_EQ(b.attachments_changed, 1);
  EXPECT_EQ(b.changed, 1);
  EXPECT_EQ(b.colouring_done, 1);
  EXPECT_EQ(b.particles[0].on_surface, 1);
  // The three triangles at the removed corner leave a hole in the surface.
  EXPECT_EQ(b.surface_closed, 0);
}

TEST(RemoveParticles, the_first_kept_copy_of_a_removed_source_becomes_the_groups_source) {
  SoftBody b;
  for (int i = 0; i < 4; ++i) b.particles.push_back(soft_test::particle_at({float(i), 0.f, 0.f}));
  // Particles 0, 1 and 3 form one group with 0 as its source, while 2 stands alone. Once 0 is
  // gone, 1 takes over and 3 must point to it. Sources are indices too, so they are expected in
  // the new numbering, where old 1 is 0.
  b.particles[1].source_particle = 0;
  b.particles[3].source_particle = 0;
  const ParticleRemoval r = b.remove_particles(mask_of(b, {0}));
  ASSERT_EQ(b.particles.size(), 3u);
  EXPECT_EQ(b.particles[0].source_particle, 0u) << "old 1: its own source";
  EXPECT_EQ(b.particles[1].source_particle, 1u) << "old 2: an original stays its own";
  EXPECT_EQ(b.particles[2].source_particle, 0u) << "old 3 points at old 1";
  EXPECT_EQ(r.particle_remap, (std::vector<std::uint32_t>{NO_INDEX, 0, 1, 2}));
}

TEST(RebuildVolumeRegions, two_shells_give_two_regions_and_an_open_one_none) {
  SoftBody b = two_cubes();
  // Asks for volume preservation; the rebuild clears the flag itself when it finds no closed
  // shell.
  b.preserve_volume = 1;
  b.rebuild_volume_regions(std::nullopt);
  ASSERT_EQ(b.volume_regions.size(), 2u);
  EXPECT_EQ(b.volume_regions[0].particles.front(), 0u) << "in the order of their first triangles";
  EXPECT_EQ(b.volume_regions[1].particles.front(), 8u);
  EXPECT_NEAR(b.volume_regions[0].rest_volume, 1.f, 1e-5f);
  EXPECT_EQ(b.preserve_volume, 1);
  // The last triangle belongs to the second cube and the first to the first cube, so both shells
  // are open now.
  b.surface_triangles.pop_back();
  b.surface_triangles.erase(b.surface_triangles.begin());
  b.rebuild_volume_regions(std::nullopt);
  EXPECT_TRUE(b.volume_regions.empty());
  EXPECT_EQ(b.preserve_volume, 0) << "no region left";
}

TEST(RebuildVolumeRegions, a_region_rebuilt_after_removal_keeps_its_warm_start) {
  SoftBody b = two_cubes();
  b.preserve_volume = 1;
  b.rebuild_volume_regions(std::nullopt);
  // Different values tell the two regions apart after the rebuild.
  b.volume_regions[0].warm_start = 3.f;
  b.volume_regions[1].warm_start = 7.f;
  b.volume_regions[1].orientation_flipped = 1;
  // The first cube opens: only the second keeps a region, now from particle 7.
  b.remove_particles(mask_of(b, {0}));
  ASSERT_EQ(b.volume_regions.size(), 1u);
  EXPECT_EQ(b.volume_regions[0].particles.front(), 7u);
  // The surviving region has moved from index 1 to index 0. Carrying values over by list position
  // would give it 3, so the old region has to be found through the renumbered particles, where old
  // 8 is now 7.
  EXPECT_EQ(b.volume_regions[0].warm_start, 7.f);
  EXPECT_EQ(b.volume_regions[0].orientation_flipped, 1);
  EXPECT_EQ(b.preserve_volume, 1);
}

}  // namespace
}  // namespace kelvo::physics
