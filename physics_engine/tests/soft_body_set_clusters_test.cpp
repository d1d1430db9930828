/*
 * Adds clusters to a small soft body inside a physics world and removes them again until the body
 * itself is gone. Adding goes through the soft-body set, which creates a proxy rigid body for the
 * cluster. In the long test removal starts from the other side: removing the proxy takes the
 * cluster, its colliders and the particles no other cluster holds. Cluster slots keep their
 * indices throughout, while particles are renumbered and the root role passes to a cluster still
 * present.
 */
#include <gtest/gtest.h>

#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

// The five-cell unit block as a description.
SoftBodyBuilder five_cells(bool with_collider) {
  // The fixture body supplies only positions and cells; the world builds the real one from the
  // description.
  const SoftBody b = soft_test::tetrahedral_block(1);
  SoftBodyBuilder d;
  for (const SoftParticle& p : b.particles) d.positions.push_back(p.position);
  for (const SoftBodyCell& c : b.cells) d.tetrahedra.push_back(c.particles);
  if (with_collider) d.deformable_collider = ColliderBuilder{};
  return d;
}

// A world with one inserted body, whose first cluster is already there at index 0. The body is
// looked up by handle on each use, because removals rewrite it and the last one deletes it.
struct ClusterWorld {
  PhysicsWorld w;
  SoftBodyHandle h;
  explicit ClusterWorld(bool with_collider = false) {
    auto inserted = w.insert_soft_body(five_cells(with_collider));
    EXPECT_TRUE(inserted.has_value());
    h = *inserted;
  }
  SoftBody& body() { return w.soft_bodies.index_mut(h); }
  std::optional<std::uint32_t> add(std::vector<std::uint32_t> particles) {
    return w.soft_bodies.add_cluster(h, particles, w.bodies);
  }
  // Removing the proxy needs the islands, colliders, joints and soft bodies as well, because the
  // removal has to clear what hangs on it. The handle is read first, while the cluster still names
  // it.
  bool remove_proxy(std::uint32_t cluster) {
    const RigidBodyHandle proxy = body().clusters[cluster].proxy;
    return w.bodies
        .remove(proxy, &w.islands, w.colliders, &w.impulse_joints, &w.multibody_joints, &w.soft_bodies, true)
        .has_value();
  }
};

TEST(SoftBodyClusters, adding_keeps_valid_sorted_distinct_particles_or_creates_nothing) {
  ClusterWorld cw;
  const std::size_t proxies = cw.w.bodies.len();
  // Inserting the body is a change too; clearing the list makes sure the entry checked below comes
  // from adding the cluster.
  cw.w.soft_bodies.modified.clear();
  // 9999 is out of range and dropped, the repeated 3 is kept once and the rest is sorted, which
  // leaves {3, 5}.
  ASSERT_EQ(cw.add({5, 3, 3, 9999}), 1u);
  const SoftCluster& c = cw.body().clusters[1];
  EXPECT_EQ(c.particles, (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(cw.body().particle_cluster_counts[3], 2u);
  EXPECT_EQ(cw.body().particle_cluster_counts[5], 2u);
  EXPECT_EQ(cw.body().particle_cluster_counts[4], 1u);
  // A cell has four particles, so a cluster of two cannot match one.
  EXPECT_EQ(c.matching_cell, -1);
  EXPECT_EQ(c.shape_matching, 0);
  EXPECT_TRUE(c.meshes.empty());
  const RigidBody& proxy = cw.w.bodies.index(c.proxy);
  EXPECT_EQ(proxy.kind, RigidBodyKind::ClusterProxy);
  EXPECT_EQ(proxy.cluster_index, 1u);
  // Written at once, between (1, 1, 0) and (1, 0, 1).
  EXPECT_NEAR(proxy.position.translation.x, 1.f, 1e-6f);
  EXPECT_NEAR(proxy.position.translation.y, 0.5f, 1e-6f);
  EXPECT_EQ(cw.w.soft_bodies.modified, std::vector<SoftBodyHandle>{cw.h});
  EXPECT_EQ(cw.w.bodies.len(), proxies + 1);

  EXPECT_FALSE(cw.add({9999}).has_value());
  EXPECT_FALSE(cw.add({}).has_value());
  // The slot is right and the generation is wrong. Particle 0 is valid, so the refusal can come
  // only from the stale handle.
  const SoftBodyHandle stale{cw.h.index, cw.h.generation + 1};
  EXPECT_FALSE(cw.w.soft_bodies.add_cluster(stale, std::vector<std::uint32_t>{0}, cw.w.bodies).has_value());
  EXPECT_EQ(cw.w.bodies.len(), proxies + 1) << "no proxy for a refused cluster";
  EXPECT_EQ(cw.body().clusters.size(), 2u);
}

TEST(SoftBodyClusters, removing_a_missing_or_absent_cluster_does_nothing) {
  ClusterWorld cw;
  // The body has just cluster 0, so index 4 lies past the end and the body keeps its particles.
  const ClusterRemoval r =
      cw.w.soft_bodies.remove_cluster(cw.h, 4, &cw.w.islands, cw.w.bodies, cw.w.colliders);
  EXPECT_EQ(r.body_removed, 2);
  EXPECT_TRUE(r.proxy.is_invalid());
  EXPECT_EQ(cw.body().particles.size(), 8u);
}

// Add and remove clusters on the five-cell block until the body is gone.
TEST(SoftBodyClusters, a_scripted_life_hands_the_root_proxy_on_and_ends_with_the_body) {
  ClusterWorld cw(true);
  const RigidBodyHandle first = cw.body().clusters[0].proxy;
  // This cluster and the next split the eight particles without overlap. Each particle is
  // therefore held twice until cluster 0 goes, and then by exactly one cluster, so that removing
  // either takes its four particles along.
  ASSERT_EQ(cw.add({0, 1, 2, 4}), 1u);
  ASSERT_EQ(cw.add({7, 6, 5, 3}), 2u);
  EXPECT_EQ(cw.body().clusters[1].matching_cell, 0) << "the first cell's particles";
  EXPECT_EQ(cw.body().clusters[2].matching_cell, -1);
  const RigidBodyHandle second = cw.body().clusters[1].proxy;
  const RigidBodyHandle third = cw.body().clusters[2].proxy;
  const ColliderHandle collider = cw.body().clusters[0].meshes[0]->collider;
  ASSERT_TRUE(cw.w.colliders.contains(collider));

  // The next root sleeps and is out of the modified list.
  cw.w.bodies.modified_mut().take();
  RigidBody& sleeper = cw.w.bodies.index_mut_internal(second);
  sleeper.sleeping = true;
  sleeper.sleep_timer = 2.f;
  // Cleared along with the list: a membership bit left standing would claim an entry that is no
  // longer there, and the bits checked later must come from the handover.
  sleeper.changes = 0;

  // Cluster 0 goes; every particle lies in another cluster, so none goes.
  ASSERT_TRUE(cw.remove_proxy(0));
  EXPECT_EQ(cw.body().particles.size(), 8u);
  // The slot stays behind as an absent cluster, so clusters 1 and 2 can still be addressed by
  // their old indices.
  EXPECT_FALSE(cw.body().clusters[0].present());
  EXPECT_TRUE(cw.body().clusters[0].meshes.empty());
  EXPECT_FALSE(cw.w.colliders.contains(collider));
  // The root role passes to the next cluster still present. Its proxy must be woken and listed,
  // since it was asleep and unlisted.
  EXPECT_EQ(cw.body().root_proxy, second);
  const RigidBody& woken = cw.w.bodies.index(second);
  EXPECT_FALSE(woken.sleeping);
  EXPECT_EQ(woken.sleep_timer, 0.f);
  EXPECT_NE(woken.changes & body_changes::SLEEP_CHANGED, 0u);
  EXPECT_NE(woken.changes & body_changes::IN_MODIFIED_LIST, 0u);
  EXPECT_FALSE(cw.w.bodies.contains(first));
  EXPECT_EQ(cw.body().particle_cluster_counts, std::vector<std::uint32_t>(8, 1u));

  // Cluster 2 goes with its four particles; cluster 1 is renumbered.
  ASSERT_TRUE(cw.remove_proxy(2));
  EXPECT_FALSE(cw.w.bodies.contains(third));
  SoftBody& b = cw.body();
  EXPECT_EQ(b.particles.size(), 4u);
  EXPECT_EQ(b.cells.size(), 1u);
  // These were {0, 1, 2, 4}. Particles 3, 5, 6 and 7 are gone, so 4 has moved down to 3 and the
  // other three stay.
  EXPECT_EQ(b.clusters[1].particles, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(b.clusters[1].matching_cell, 0);
  EXPECT_EQ(b.cells[0].particles, (std::array<std::uint32_t, 4>{0, 1, 2, 3}));
  EXPECT_EQ(b.root_proxy, second);

  // The last cluster takes the body.
  ASSERT_TRUE(cw.remove_proxy(1));
  // get answers null for a handle whose body no longer exists.
  EXPECT_EQ(cw.w.soft_bodies.get(cw.h), nullptr);
  EXPECT_EQ(cw.w.soft_bodies.len(), 0u);
  EXPECT_EQ(cw.w.bodies.len(), 0u);
  EXPECT_EQ(cw.w.colliders.len(), 0u);
}

}  // namespace
}  // namespace kelvo::physics
