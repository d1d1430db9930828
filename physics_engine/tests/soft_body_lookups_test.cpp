/*
 * Covers the small searches over a soft body and its split record: meshes by collider, particles
 * after a split, crack pairs and cell membership in a cluster. They work on hand-built data,
 * without any body or collider set.
 */
#include "kelvo/physics/soft/soft_body_lookups.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_split_record.hpp"

namespace kelvo::physics {
namespace {

CollisionMesh mesh_with(ColliderHandle c) {
  CollisionMesh m;
  m.collider = c;
  return m;
}

TEST(SoftBodyLookups, meshes_are_found_by_collider_skipping_clusters_without_proxy) {
  const ColliderHandle wanted{4, 1};
  SoftBody b;
  b.clusters.resize(3);
  b.clusters[0].meshes = {mesh_with(wanted)};  // no proxy: ignored
  b.clusters[1].proxy = {1, 0};
  b.clusters[1].meshes = {std::nullopt, mesh_with({5, 0}), mesh_with(wanted)};
  b.clusters[2].proxy = {2, 0};
  b.clusters[2].meshes = {mesh_with(wanted)};
  // The walk remembers where the last match was found, so repeated calls with it return the next
  // match and finally null. The form without a walk starts from the beginning each time.
  MeshWalk walk;
  EXPECT_EQ(find_mesh_by_collider(b, wanted, walk), &*b.clusters[1].meshes[2]);
  EXPECT_EQ(find_mesh_by_collider(b, wanted, walk), &*b.clusters[2].meshes[0]);
  EXPECT_EQ(find_mesh_by_collider(b, wanted, walk), nullptr);
  EXPECT_EQ(find_mesh_by_collider(b, wanted), &*b.clusters[1].meshes[2]);
  // The index matches but the generation does not, so this is a different collider.
  EXPECT_EQ(find_mesh_by_collider(b, ColliderHandle{4, 2}), nullptr);
}

TEST(SoftBodyLookups, particles_are_located_after_a_split) {
  SoftSplitRecord r;
  r.body = {1, 0};
  EXPECT_EQ(r.locate_particle(7), (std::pair<SoftBodyHandle, std::uint32_t>{{1, 0}, 7}));
  // Each piece lists the old particle indices it kept, and the place in that list is the new
  // index. Old particle 5 is third in {0, 2, 5}, so it becomes particle 2 of body {3, 0}.
  r.pieces = {{{0, 2, 5}, {3, 0}}, {{1, 4, 6}, {4, 0}}};
  EXPECT_EQ(r.locate_particle(5), (std::pair<SoftBodyHandle, std::uint32_t>{{3, 0}, 2}));
  EXPECT_EQ(r.locate_particle(1), (std::pair<SoftBodyHandle, std::uint32_t>{{4, 0}, 0}));
  EXPECT_FALSE(r.locate_particle(3));  // removed by the split
}

TEST(SoftBodyLookups, crack_pairs_merge_and_ignore_a_trailing_value) {
  const std::array<std::uint32_t, 2> pairs[] = {{1, 2}};
  // The flat values are read two at a time: (3, 4), then (5, 6). The 7 has no partner and is
  // dropped.
  const std::uint32_t flat[] = {3, 4, 5, 6, 7};
  EXPECT_EQ(merge_crack_pairs(pairs, flat), (std::vector<std::array<std::uint32_t, 2>>{{1, 2}, {3, 4}, {5, 6}}));
}

TEST(SoftBodyLookups, a_cell_lies_in_a_cluster_when_all_four_particles_do) {
  SoftBody b;
  b.particles.resize(6);
  SoftBodyCell c;
  c.particles = {0, 2, 3, 5};
  SoftBodyCell same;
  same.particles = {4, 4, 4, 4};
  b.cells = {c, same};
  SoftCluster k;
  k.particles = {0, 1, 2, 3, 5};
  EXPECT_TRUE(soft_body_meshes::cell_in_cluster(b, k, 0));
  k.particles = {0, 2, 3};
  EXPECT_FALSE(soft_body_meshes::cell_in_cluster(b, k, 0));
  k.particles = {};
  EXPECT_FALSE(soft_body_meshes::cell_in_cluster(b, k, 0));
  // All four corners of cell 1 are particle 4, so a cluster of that one particle holds the whole
  // cell.
  k.particles = {4};
  EXPECT_TRUE(soft_body_meshes::cell_in_cluster(b, k, 1));
  EXPECT_FATAL(soft_body_meshes::cell_in_cluster(b, k, 2), "index out of bounds");
}

}  // namespace
}  // namespace kelvo::physics
