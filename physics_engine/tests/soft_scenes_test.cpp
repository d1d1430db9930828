/*
 * Builds the jelly scene and checks it twice: as constructed, then after ten world steps. The
 * first test ties the counts of particles, cells, clusters, surface triangles and proxies to a
 * grid of five cubes a side; the second asks only that the stepped body still satisfies its
 * invariants.
 */
#include "kelvo/physics/world/soft_scenes.hpp"

#include <gtest/gtest.h>

#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/physics/soft/soft_body_invariants.hpp"

namespace kelvo::physics {
namespace {

TEST(SoftScenes, the_jelly_is_one_closed_cube_with_its_proxy_and_deformable_collider_above_the_ground) {
  PhysicsWorld world;
  const SoftBodyHandle h = scenes::jelly(world);
  EXPECT_EQ(world.soft_bodies.len(), 1u);
  const SoftBody& b = world.soft_bodies.index(h);
  // Six particles along each edge give 6 * 6 * 6 = 216; the 5 * 5 * 5 grid cubes hold five
  // tetrahedra each, 625 in all.
  EXPECT_EQ(b.particles.size(), 216u);
  EXPECT_EQ(b.cells.size(), 625u);
  ASSERT_EQ(b.clusters.size(), 2u);
  EXPECT_EQ(b.clusters[1].particles.size(), 108u) << "the upper half";
  std::size_t pinned = 0, counted_twice = 0;
  for (const SoftParticle& p : b.particles) pinned += p.pinned();
  for (const std::uint32_t n : b.particle_cluster_counts) counted_twice += n == 2;
  EXPECT_EQ(pinned, 6u) << "the top face's back row";
  // Cluster 1 has 108 particles, so 108 particles counted twice means that cluster 0 contains the
  // whole upper half too.
  EXPECT_EQ(counted_twice, 108u);
  // Every cell positive, the surface closed with the cube's volume.
  float volume = 0.f;
  for (const SoftBodyCell& c : b.cells) {
    // Checked cell by cell, because in the sum alone a negative volume could be cancelled by
    // another cell.
    EXPECT_GT(c.rest_volume, 0.f);
    volume += c.rest_volume;
  }
  EXPECT_NEAR(volume, 1.f, 1e-4f);
  EXPECT_TRUE(b.surface_closed);
  EXPECT_EQ(b.surface_triangles.size(), 6u * 25u * 2u);
  ASSERT_EQ(b.volume_regions.size(), 1u);
  EXPECT_NEAR(b.volume_regions[0].rest_volume, 1.f, 1e-4f);
  EXPECT_EQ(b.preserve_volume, 1);
  EXPECT_EQ(soft_body_invariant_violation(b, h, world.bodies), std::nullopt);
  float lowest = 1e9f;
  for (const SoftParticle& p : b.particles) lowest = std::min(lowest, p.position.y);
  EXPECT_FLOAT_EQ(lowest, 0.3f);

  std::size_t deformable = 0, proxies = 0;
  world.colliders.for_each([&](ColliderHandle, const Collider& c) {
    if (!c.is_deformable()) return;
    ++deformable;
    EXPECT_NE(c.shape->as<geometry::TriMesh>(), nullptr);
  });
  world.bodies.for_each([&](RigidBodyHandle, const RigidBody& r) { proxies += r.kind == RigidBodyKind::ClusterProxy; });
  EXPECT_EQ(deformable, 1u);
  // One proxy body for each of the two clusters.
  EXPECT_EQ(proxies, 2u);
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

TEST(SoftScenes, a_world_with_the_jelly_steps_and_keeps_its_soft_body) {
  PhysicsWorld world;
  const SoftBodyHandle h = scenes::jelly(world);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(world.step().has_value()) << "step " << i;
  const SoftBody& b = world.soft_bodies.index(h);
  EXPECT_EQ(soft_body_invariant_violation(b, h, world.bodies), std::nullopt);
}

}  // namespace
}  // namespace kelvo::physics
