/*
 * Checks the centre and the linear and angular velocity computed for one cluster of particles.
 * Positions and velocities do not come from the body but through two sources that map a particle
 * index to a vector, either an index table over a value array or any callable. The body supplies
 * only the masses and the cluster's particle list, and the inverse inertia is passed in by the
 * test.
 */
#include "kelvo/physics/soft/soft_body_cluster.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using geometry::SymMat3;

// A body whose particles sit at `points` with unit mass, all in cluster 0.
SoftBody clustered(const std::vector<Vec3>& points) {
  SoftBody b;
  SoftCluster c;
  // The cluster lists its particles in ascending order, and particle i sits at points[i], so the
  // same index addresses both.
  for (std::uint32_t i = 0; i < points.size(); ++i) {
    b.particles.push_back(soft_test::particle_at(points[i]));
    c.particles.push_back(i);
  }
  b.clusters.push_back(c);
  return b;
}

TEST(ClusterMotion, the_three_examples) {
  const std::vector<Vec3> points = {{1, 0, 0}, {-1, 0, 0}, {0, 2, 0}};
  const std::vector<std::uint32_t> identity_index = {0, 1, 2};
  struct Case {
    const char* name;
    std::vector<Vec3> velocities;
    bool pin_all;
    Vec3 centre, linear, angular;
  };
  // Unit masses put the centre at the mean, (0, 2/3, 0), and a shared velocity gives no spin. With
  // every inverse mass at 0 the whole result, centre included, is zero.
  const Case cases[] = {
      {"common velocity", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, false, {0, 2.f / 3.f, 0}, {1, 2, 3}, {0, 0, 0}},
      {"pinned only", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, true, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftBody b = clustered(points);
    if (c.pin_all)
      for (SoftParticle& p : b.particles) p.inverse_mass = 0.f;
    const ClusterMotion m = cluster_motion(b, 0, SymMat3::from_diagonal({0.5f, 0.5f, 0.5f}),
                                           SolverVectorSource{identity_index, points},
                                           SolverVectorSource{identity_index, c.velocities});
    EXPECT_NEAR(norm(m.centre - c.centre), 0.f, 1e-6f);
    EXPECT_NEAR(norm(m.linear_velocity - c.linear), 0.f, 1e-6f);
    EXPECT_NEAR(norm(m.angular_velocity - c.angular), 0.f, 1e-6f);
  }
  // Two unit masses spinning about z with inverse inertia 0.5.
  const std::vector<Vec3> pair = {{1, 0, 0}, {-1, 0, 0}};
  // Each particle contributes an angular momentum of 1 about z, and 2 times the inverse inertia
  // 0.5 gives a spin of 1. The opposite velocities cancel in the linear part.
  const std::vector<Vec3> spin = {{0, 1, 0}, {0, -1, 0}};
  const SoftBody b = clustered(pair);
  const ClusterMotion m = cluster_motion(b, 0, SymMat3::from_diagonal({0.5f, 0.5f, 0.5f}),
                                         SolverVectorSource{identity_index, pair},
                                         SolverVectorSource{identity_index, spin});
  EXPECT_EQ(m.centre, Vec3{});
  EXPECT_EQ(m.linear_velocity, Vec3{});
  EXPECT_EQ(m.angular_velocity, (Vec3{0, 0, 1}));
}

TEST(ClusterMotion, particles_without_solver_state_count_as_at_rest_at_the_origin) {
  const SoftBody b = clustered({{2, 0, 0}, {4, 0, 0}});
  // Particle 1 has no slot in the value array. It reads as zero, yet its mass still counts, so the
  // mean is (2 + 0) / 2 = 1 and not 2.
  const std::vector<std::uint32_t> index = {0, NO_INDEX};
  const std::vector<Vec3> values = {{2, 0, 0}};
  const ClusterMotion m =
      cluster_motion(b, 0, SymMat3::identity(), SolverVectorSource{index, values}, SolverVectorSource{index, values});
  EXPECT_EQ(m.centre, (Vec3{1, 0, 0}));
  EXPECT_EQ(m.linear_velocity, (Vec3{1, 0, 0}));
}

TEST(ClusterMotion, a_cluster_index_beyond_the_list_stops) {
  const SoftBody b = clustered({{0, 0, 0}});
  // The body has a single cluster, so index 3 has to stop the call before either source matters.
  const auto zero = [](std::uint32_t) { return Vec3{}; };
  EXPECT_FATAL(cluster_motion(b, 3, SymMat3::identity(), zero, zero), "index out of bounds");
}

}  // namespace
}  // namespace kelvo::physics
