/*
 * Checks the clusters of a soft body: how they are looked up, matched to cells and given material
 * factors, and how their motion reaches the rigid bodies that act as their proxies. A cluster
 * counts as absent when its proxy handle is invalid, and most operations pass over it as they do
 * an index past the list. The proxy tests use a fixture that owns both the rigid body set and the
 * soft body. They change particles, write the proxies and read the result back through the stored
 * handle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// The default handle {0, 0} is a valid value, which makes the cluster present even though no such
// rigid body need exist. Passing an invalid handle makes it absent.
SoftCluster cluster_over(std::vector<std::uint32_t> particles, RigidBodyHandle proxy = RigidBodyHandle{0, 0}) {
  SoftCluster c;
  c.particles = std::move(particles);
  c.proxy = proxy;
  return c;
}

// A body over `points` with one cluster of every particle on a live proxy.
struct ProxiedBody {
  RigidBodySet bodies;
  SoftBody body;
  explicit ProxiedBody(const std::vector<Vec3>& points) {
    std::vector<std::uint32_t> all;
    for (std::uint32_t i = 0; i < points.size(); ++i) {
      body.particles.push_back(soft_test::particle_at(points[i]));
      all.push_back(i);
    }
    // The proxy is inserted first because the cluster and the body's root both store its handle.
    const RigidBodyHandle proxy = bodies.insert_cluster_proxy({}, {}, SoftBodyHandle{0, 0}, 0);
    body.clusters.push_back(cluster_over(all, proxy));
    body.root_proxy = proxy;
  }
  // Returns a reference into the set, so a test that wants to compare before and after has to copy
  // the value.
  const RigidBody& proxy() const { return bodies.index(body.clusters[0].proxy); }
};

// Comparing bytes notices a change in the last bit, or 0 turning into -0, which a tolerance or a
// float comparison would let through.
bool same_bits(const Isometry& a, const Isometry& b) { return std::memcmp(&a, &b, sizeof(Isometry)) == 0; }

TEST(SoftClusters, access_gives_none_for_missing_and_absent_clusters_and_cluster_mut_marks_the_body) {
  SoftBody b = soft_test::single_tetrahedron();
  // Cluster 0 is present, cluster 1 is absent through its handle, and index 2 is past the end; the
  // last two both read as null.
  b.clusters.push_back(cluster_over({0, 1, 2, 3}, RigidBodyHandle{3, 1}));
  b.clusters.push_back(cluster_over({}, RigidBodyHandle::invalid()));
  EXPECT_NE(b.cluster(0), nullptr);
  EXPECT_EQ(b.cluster(1), nullptr);
  EXPECT_EQ(b.cluster(2), nullptr);
  EXPECT_EQ(b.cluster_proxy(0), (RigidBodyHandle{3, 1}));
  EXPECT_FALSE(b.cluster_proxy(1).has_value());
  // A failed mutable lookup must leave the body unmarked. Only the lookup that really hands out a
  // cluster sets the flag, so the order of these checks matters.
  EXPECT_EQ(b.cluster_mut(1), nullptr);
  EXPECT_EQ(b.changed, 0);
  EXPECT_NE(b.cluster_mut(0), nullptr);
  EXPECT_EQ(b.changed, 1);
}

TEST(SoftClusters, a_four_particle_cluster_matches_the_cell_with_its_particles) {
  struct Case {
    std::vector<std::uint32_t> particles;
    std::int32_t matching_cell;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, -1},       // no cell of the block holds these four
      {{0, 1, 2, 3, 4}, -1},    // five particles never match
  };
  SoftBody b = soft_test::tetrahedral_block(1);
  // The cell whose sorted particles the cluster will hold.
  std::array<std::uint32_t, 4> cell = b.cells[2].particles;
  // The clusters in these tests hold their particles in ascending order, while a cell keeps its
  // own winding order, so the copy is sorted.
  std::sort(cell.begin(), cell.end());
  b.clusters.push_back(cluster_over({cell.begin(), cell.end()}));
  // These land at indices 1 and 2, between the matching cluster at 0 and the absent one at 3.
  for (const Case& c : cases) b.clusters.push_back(cluster_over(c.particles));
  b.clusters.push_back(cluster_over({cell.begin(), cell.end()}, RigidBodyHandle::invalid()));
  b.match_cluster_cells();
  EXPECT_EQ(b.clusters[0].matching_cell, 2);
  EXPECT_EQ(b.clusters[1].matching_cell, cases[0].matching_cell);
  EXPECT_EQ(b.clusters[2].matching_cell, cases[1].matching_cell);
  EXPECT_EQ(b.clusters[3].matching_cell, -1) << "an absent cluster matches nothing";
}

TEST(SoftClusters, disjointness_of_particle_lists) {
  SoftBody b;
  for (int i = 0; i < 6; ++i) b.particles.push_back(soft_test::particle_at({}));
  // Clusters 0 and 1 interleave without sharing a particle, while 0 and 2 share particle 4.
  // Cluster 3 repeats the list of cluster 0 but is absent, so it overlaps nothing.
  b.clusters = {cluster_over({1, 4}), cluster_over({2, 3, 5}), cluster_over({4}),
                cluster_over({1, 4}, RigidBodyHandle::invalid())};
  EXPECT_TRUE(b.clusters_disjoint(0, 1));
  EXPECT_FALSE(b.clusters_disjoint(0, 2));
  EXPECT_TRUE(b.clusters_disjoint(0, 3)) << "an absent cluster";
  EXPECT_TRUE(b.clusters_disjoint(0, 9)) << "a missing cluster";
}

TEST(SoftClusters, cluster_states_carry_the_velocity_of_the_target_pose) {
  SoftBody b = soft_test::single_tetrahedron();
  b.clusters = {cluster_over({0, 1, 2, 3}), cluster_over({0, 1}), cluster_over({2, 3}),
                cluster_over({0}, RigidBodyHandle::invalid())};
  for (SoftCluster& c : b.clusters) c.shape_matching = 1;
  b.clusters[2].shape_matching = 0;
  // A quaternion holds the half angle, hence 0.05 for a turn of 0.1.
  const Quat turn{0.f, 0.f, std::sin(0.05f), std::cos(0.05f)};  // 0.1 rad about z
  b.clusters[0].previous_kinematic_target = Isometry::identity();
  b.clusters[0].kinematic_target = Isometry{turn, {0.1f, 0.f, 0.f}};
  b.clusters[1].kinematic_target = Isometry::from_translation({1.f, 0.f, 0.f});
  // The argument is the inverse time step: a shift of 0.1 and a turn of 0.1 rad within 1/60 give 6
  // and 6 per second. Cluster 1 has no earlier target to take a difference from, so it reports no
  // velocity instead of a jump of 1 in one step.
  const std::vector<SoftClusterState> s = b.cluster_states(60.f);
  ASSERT_EQ(s.size(), 2u) << "present shape-matching clusters only";
  EXPECT_EQ(s[0].cluster, 0u);
  EXPECT_NEAR(s[0].linear_velocity.x, 6.f, 1e-5f);
  EXPECT_EQ(s[0].linear_velocity.y, 0.f);
  EXPECT_NEAR(s[0].angular_velocity.z, 6.f, 1e-4f);
  EXPECT_EQ(s[1].cluster, 1u);
  EXPECT_EQ(s[1].linear_velocity, Vec3{}) << "a target without a previous one";
  EXPECT_EQ(s[1].angular_velocity, Vec3{});
}

TEST(SoftClusters, material_factors_reach_only_the_elements_inside_the_cluster) {
  SoftBody b = soft_test::tetrahedral_block(1);
  // Chains the eight particles with seven edges, so that edges with both, one or no ends inside
  // the cluster can occur.
  for (std::uint32_t i = 0; i + 1 < 8; ++i) {
    SoftBodyEdge e;
    e.particles = {i, i + 1};
    b.edges.push_back(e);
  }
  std::array<std::uint32_t, 4> cell = b.cells[0].particles;
  std::sort(cell.begin(), cell.end());
  b.clusters = {cluster_over({cell.begin(), cell.end()})};
  // A negative factor is stored as 0, since a negative stiffness would push a cell further out of
  // shape.
  b.set_cluster_cell_stiffness(0, -2.f);
  EXPECT_EQ(b.cells[0].stiffness_scale, 0.f);
  // Other cells may share some corners with the cluster, but a cell is affected only when all four
  // are inside.
  for (std::size_t i = 1; i < b.cells.size(); ++i) EXPECT_EQ(b.cells[i].stiffness_scale, 1.f) << i;
  EXPECT_EQ(b.changed, 1);
  b.set_cluster_cell_stiffness(0, NAN_F);
  EXPECT_EQ(b.cells[0].stiffness_scale, 0.f) << "NaN writes 0";
  b.set_cluster_tear_strength(0, 0.5f);
  EXPECT_EQ(b.cells[0].strength, 0.5f);
  const SpringCoefficients soft{2.f, 0.5f};
  b.set_cluster_edge_softness(0, soft);
  // An edge needs both ends inside the cluster. The tear strength set above reaches such edges as
  // well as the cell.
  for (const SoftBodyEdge& e : b.edges) {
    const bool inside = std::binary_search(cell.begin(), cell.end(), e.particles[0]) &&
                        std::binary_search(cell.begin(), cell.end(), e.particles[1]);
    EXPECT_EQ(e.softness.has_value(), inside);
    EXPECT_EQ(e.strength, inside ? 0.5f : 1.f);
  }
  // Clears the mark left by the earlier calls; otherwise it could not show that the next call does
  // nothing.
  b.changed = 0;
  b.set_cluster_cell_stiffness(5, 3.f);
  EXPECT_EQ(b.changed, 0) << "a missing cluster changes nothing";
}

TEST(ClusterProxies, an_all_pinned_cluster_has_no_mass_or_motion_but_still_turns) {
  ProxiedBody w({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 3}});
  // The masses are 1, 1, 1 and 3. The centre lies at z = 3 * 3 / 6 = 1.5, which shows that pinned
  // particles still weigh in by mass although their inverse mass is 0.
  w.body.particles[3].mass = 3.f;
  for (SoftParticle& p : w.body.particles) {
    p.inverse_mass = 0.f;
    // The nonzero velocity has to be ignored, since pinned particles give the cluster no motion of
    // its own.
    p.velocity = {1, 2, 3};
    // Turned 30° about z from the rest shape.
    p.position = Quat{0.f, 0.f, std::sin(0.2617994f), std::cos(0.2617994f)}.rotate(p.rest_position);
  }
  const ClusterRigidState s = *w.body.cluster_rigid_state(0);
  EXPECT_EQ(s.inverse_mass, 0.f);
  EXPECT_EQ(s.inverse_inertia, SymMat3::zeros());
  EXPECT_EQ(s.linear_velocity, Vec3{});
  EXPECT_EQ(s.angular_velocity, Vec3{});
  EXPECT_NEAR(s.centre.z, 9.f / 6.f, 1e-6f);
  // Shape matching over the pinned particles; the refinement starts from
  // the stored rotation, so a few writes reach the turn.
  EXPECT_GT(s.rotation.rotate({1, 0, 0}).y, 0.2f);
  // Each write stores the rotation it reached and the next one starts from there. The full turn of
  // 30° takes the x axis to y = sin 30° = 0.5.
  for (int i = 0; i < 8; ++i) w.body.write_cluster_proxies(w.bodies);
  EXPECT_NEAR(w.body.clusters[0].rotation.rotate({1, 0, 0}).y, 0.5f, 1e-3f);
}

TEST(ClusterProxies, a_cluster_equal_to_a_cell_takes_the_cells_rotation) {
  ProxiedBody w({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  SoftBodyCell cell;
  cell.particles = {0, 1, 2, 3};
  // The particles are still at rest, so matching their shape would give no turn. Any other
  // rotation on the cell therefore proves where the cluster's value comes from.
  cell.rotation = normalize(Quat{0.1f, 0.2f, 0.3f, 0.9f});
  w.body.cells.push_back(cell);
  // Must run after the cell is added, because the match is stored on the cluster and not looked up
  // on every use.
  w.body.match_cluster_cells();
  ASSERT_EQ(w.body.clusters[0].matching_cell, 0);
  EXPECT_EQ(w.body.cluster_rigid_state(0)->rotation, cell.rotation);
}

TEST(ClusterProxies, a_resting_proxy_keeps_its_pose_bit_for_bit_while_velocities_are_written) {
  ProxiedBody w({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  w.body.write_cluster_proxies(w.bodies);
  // A copy, since the next write goes to the same rigid body.
  const Isometry held = w.proxy().position;
  EXPECT_NEAR(held.translation.x, 0.25f, 1e-6f);
  for (SoftParticle& p : w.body.particles) {
    // A shift of 4e-7 is too small to count as movement. The pose must stay identical in every
    // bit, yet the velocity of 1e-3 is still passed on.
    p.position = p.position + Vec3{4e-7f, 0.f, 0.f};
    p.velocity = {1e-3f, 0.f, 0.f};
  }
  w.body.write_cluster_proxies(w.bodies);
  EXPECT_TRUE(same_bits(w.proxy().position, held));
  EXPECT_TRUE(same_bits(w.proxy().next_position, held));
  EXPECT_FLOAT_EQ(w.proxy().linvel.x, 1e-3f);
  EXPECT_FLOAT_EQ(w.body.clusters[0].linear_velocity.x, 1e-3f);
  // Four free unit masses give an inverse mass of 1/4 on each axis.
  EXPECT_EQ(w.proxy().effective_inv_mass, (Vec3{0.25f, 0.25f, 0.25f}));
  // A real move is written.
  for (SoftParticle& p : w.body.particles) p.position = p.position + Vec3{0.f, 0.5f, 0.f};
  w.body.write_cluster_proxies(w.bodies);
  // The mean height was 0.25, and a lift of 0.5 gives 0.75.
  EXPECT_NEAR(w.proxy().position.translation.y, 0.75f, 1e-6f);
  EXPECT_EQ(w.proxy().world_center_of_mass, w.proxy().position.translation);
}

TEST(ClusterProxies, two_particles_on_a_line_turn_only_across_the_line) {
  ProxiedBody w({{-1, 0, 0}, {1, 0, 0}});
  // The angular momentum sums to (0, 1, 2), and the inertia is 2 about both y and z, giving a spin
  // of (0, 0.5, 1). About x the inertia is 0 and cannot be inverted, so that entry of the inverse
  // is 0 as well.
  w.body.particles[0].velocity = {0.f, -1.f, 0.5f};
  w.body.particles[1].velocity = {0.f, 1.f, -0.5f};
  const ClusterRigidState s = *w.body.cluster_rigid_state(0);
  EXPECT_NEAR(s.inverse_inertia.m11, 0.f, 1e-6f) << "no inertia along the line";
  EXPECT_NEAR(s.angular_velocity.x, 0.f, 1e-6f);
  EXPECT_NEAR(s.angular_velocity.z, 1.f, 1e-5f);
  EXPECT_NEAR(s.angular_velocity.y, 0.5f, 1e-5f);
}

TEST(ClusterProxies, a_non_finite_state_keeps_the_last_pose_and_velocities) {
  ProxiedBody w({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  w.body.particles[1].velocity = {1, 0, 0};
  w.body.write_cluster_proxies(w.bodies);
  // Copies the whole rigid body while its velocity is the mean of one particle moving at 1 and
  // three at rest, 0.25.
  const RigidBody before = w.proxy();
  w.body.particles[2].position.x = NAN_F;
  // The new velocity is finite, but it must not be written either: one NaN position holds back the
  // whole update, not just the pose.
  w.body.particles[1].velocity = {5, 0, 0};
  w.body.write_cluster_proxies(w.bodies);
  EXPECT_TRUE(same_bits(w.proxy().position, before.position));
  EXPECT_EQ(w.proxy().linvel, before.linvel);
  // A stale proxy and an absent cluster are passed over.
  w.body.particles[2].position.x = 0.f;
  const RigidBodyHandle live = w.body.clusters[0].proxy;
  // The index still names the live slot but the generation differs, so the write must not reach
  // the rigid body stored there.
  w.body.clusters[0].proxy = RigidBodyHandle{live.index, live.generation + 7};
  w.body.write_cluster_proxies(w.bodies);
  EXPECT_EQ(w.bodies.index(live).linvel, before.linvel);
  EXPECT_FALSE(w.body.cluster_rigid_state(3).has_value());
}

}  // namespace
}  // namespace kelvo::physics
