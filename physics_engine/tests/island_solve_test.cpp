#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kelvo/physics/world/scenes.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using namespace test;

constexpr float TWO_PI = 6.2831855f;
constexpr float G = 9.81f;

// A soft contact at rest is a spring: per point row, compression =
// point load × inverse effective mass / ω², whatever the damping ratio
// and the substep count. In a column of unit cubes each of the four
// corner rows carries a quarter of the load above; a corner row between
// two cubes has inverse effective mass 8 (1 + 1 linear, 3 + 3 angular),
// against the fixed ground 4. This is all the sag a resting column (or
// the pyramid) shows: nothing drifts on top of it.
TEST(IslandSolve, a_resting_column_compresses_each_contact_like_a_spring_of_the_contact_softness) {
  struct Row {
    float frequency;
    float damping;
    std::size_t substeps;
  };
  const Row rows[] = {{30.f, 10.f, 4}, {30.f, 1.f, 4}, {60.f, 10.f, 4}, {30.f, 10.f, 8}};
  for (const Row& r : rows) {
    PhysicsWorld w;
    w.params.contact_softness = {r.frequency, r.damping};
    w.params.num_solver_iterations = r.substeps;
    const int n = 6;
    const std::vector<RigidBodyHandle> boxes = scenes::stack(w, n);
    for (int i = 0; i < 180; ++i) ASSERT_TRUE(w.step().has_value());
    const float omega = TWO_PI * r.frequency;
    const float omega_static = TWO_PI * w.params.static_contact_softness.natural_frequency;
    float below = 0.f;
    for (int i = 0; i < n; ++i) {
      const float y = w.bodies.get(boxes[i])->position.translation.y;
      const float compression = (i == 0 ? 0.5f : 1.f) - (y - below);
      const float load = G * static_cast<float>(n - i);
      const float expected = i == 0 ? load / (omega_static * omega_static) : 2.f * load / (omega * omega);
      EXPECT_NEAR(compression, expected, 0.03f * expected)
          << "f " << r.frequency << " zeta " << r.damping << " substeps " << r.substeps << " contact " << i;
      below = y;
    }
  }
}

// Bodies asking for extra substeps are solved as their own group with its
// own substep length: in free fall, semi-implicit steps of h = dt / n
// drop a body by g·dt²·(n + 1) / (2n) in one step.
TEST(IslandSolve, bodies_asking_for_extra_substeps_fall_with_their_own_substep_length) {
  PhysicsWorld w;
  struct Row {
    std::size_t extra;
    RigidBodyHandle body;
  };
  std::vector<Row> rows = {{0, {}}, {3, {}}, {5, {}}};
  float x = 0.f;
  for (Row& r : rows) {
    RigidBodyBuilder b = RigidBodyBuilder::dynamic();
    b.pose = Isometry::from_translation({x, 10.f, 0.f});
    b.can_sleep = false;
    b.additional_solver_iterations = r.extra;
    r.body = w.bodies.insert(body_of(b));
    ASSERT_TRUE(w.colliders.insert_attached(ball_collider(0.5f), r.body, w.bodies).has_value());
    x += 3.f;
  }
  ASSERT_TRUE(w.step().has_value());
  const float dt = w.params.dt;
  for (const Row& r : rows) {
    const float n = static_cast<float>(w.params.num_solver_iterations + r.extra);
    const float drop = G * dt * dt * (n + 1.f) / (2.f * n);
    EXPECT_NEAR(10.f - w.bodies.get(r.body)->position.translation.y, drop, 1e-5f) << r.extra;
  }
  const std::vector<SolverGroup>& groups = w.pipeline.solver().groups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].substeps, w.params.num_solver_iterations + 5);
  EXPECT_EQ(groups[2].substeps, w.params.num_solver_iterations);
  EXPECT_FLOAT_EQ(groups[1].substep_dt, dt / static_cast<float>(w.params.num_solver_iterations + 3));
}

// A colour earns a stage of its own from 125 contacts on; smaller ones
// are solved in order with the uncoloured contacts.
TEST(IslandSolve, a_colour_of_124_contacts_is_solved_uncoloured_and_one_of_125_gets_its_stage) {
  for (const auto& [count, colours] : {std::pair{124, 0u}, std::pair{125, 1u}}) {
    PhysicsWorld w;
    scenes::add_ground(w, 40.f);
    for (int i = 0; i < count; ++i)
      scenes::add_box(w, {-30.f + 2.f * static_cast<float>(i % 30), 0.5f, -30.f + 2.f * static_cast<float>(i / 30)},
                      1.f);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(w.step().has_value());
    const StagedIslandSolver& s = w.pipeline.solver();
    EXPECT_EQ(s.colors().size(), colours) << count;
    ASSERT_EQ(s.groups().size(), 1u);
    EXPECT_EQ(s.groups()[0].contact_groups.size(), static_cast<std::uint64_t>((count + 3) / 4)) << count;
    EXPECT_EQ(s.groups()[0].uncolored.size(), colours == 0 ? s.groups()[0].contact_groups.size() : 0u) << count;
  }
}

}  // namespace
}  // namespace kelvo::physics
