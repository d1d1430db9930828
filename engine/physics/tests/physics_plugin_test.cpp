/*
 * Checks that the physics plugin follows the fixed clock and that step settings travel from the
 * app down to the physics world. Time is advanced by a manual duration per update, so the frame
 * length alone decides how many fixed steps run. After an update the tests read the outcome from
 * resources, from markers on the body's entity and from the default physics context.
 */
#include <gtest/gtest.h>

#include "fw/transform/global_transform.hpp"
#include "physics_test_app.hpp"

namespace kelvo::engine {
namespace {

using test::FIXED_STEP_NS;

TEST(PhysicsPlugin, the_fixed_clock_decides_how_often_the_step_runs_while_registration_runs_every_frame) {
  struct Case {
    const char* what;
    std::int64_t frame_ns;
    std::uint64_t steps;
  };
  // Half a step is 7,812,500 ns, short of the 15,625,000 ns tick, so the first case must leave the
  // engine untouched although the frame itself ran.
  const Case cases[] = {
      {"no fixed tick", FIXED_STEP_NS / 2, 0},
      {"one tick", FIXED_STEP_NS, 1},
      {"two ticks", 2 * FIXED_STEP_NS, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw::App app = test::physics_app(c.frame_ns);
    const fw::Entity e = app.world()
                             .spawn(fw::Transform::from_xyz(0, 1, 0), PhysicsBody{PhysicsBody::Dynamic},
                                    CollisionShape::ball(0.5f))
                             .id();
    app.update();
    // Registered in pre-update either way.
    EXPECT_TRUE(app.world().contains<PhysicsRegistered>(e));
    const auto& ctx = test::default_physics(app.world());
    EXPECT_EQ(ctx.steps, c.steps);
    // The engine only hears of the body in a fixed update; the topology
    // exists from the first one on.
    EXPECT_EQ(ctx.world->bodies.len(), c.steps > 0 ? 1u : 0u);
    EXPECT_EQ(app.world().contains_resource<StaticSeamTopology>(), c.steps > 0);
    EXPECT_EQ(app.world().contains<BackendReady>(e), c.steps > 0);
  }
}

TEST(PhysicsPlugin, substeps_and_the_fixed_step_reach_the_bridge_and_existing_settings_are_kept) {
  fw::App app;
  app.add_plugins(fw::TimePlugin{});
  app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(FIXED_STEP_NS)}});
  // Goes in before the plugin, so finding 4 after add_plugins shows that the plugin leaves
  // settings alone that are already present.
  app.insert_resource(PhysicsStepSettings{4});
  app.add_plugins(DrovanPhysicsPlugin{});
  EXPECT_EQ(app.world().resource<PhysicsStepSettings>().substeps, 4u);
  // The plugin's initial mode until the first fixed update.
  EXPECT_EQ(app.world().resource<physics::bridge::TimestepMode>().substeps, 1u);
  EXPECT_FLOAT_EQ(app.world().resource<physics::bridge::TimestepMode>().dt, 1.f / 60.f);
  app.update();
  const auto& mode = app.world().resource<physics::bridge::TimestepMode>();
  EXPECT_EQ(mode.substeps, 4u);
  // 15,625,000 ns is 1/64 s, which a float holds exactly, so strict equality is fine here.
  EXPECT_EQ(mode.dt, 0.015625f);
  // The physics world holds the length of one substep, not of the whole step: 0.015625 / 4 =
  // 0.00390625.
  EXPECT_EQ(test::default_physics(app.world()).world->params.dt, 0.015625f / 4.f);
  // A change takes effect in the next fixed update.
  app.world().resource_mut<PhysicsStepSettings>().write().substeps = 2;
  app.update();
  EXPECT_EQ(test::default_physics(app.world()).world->params.dt, 0.015625f / 2.f);
}

}  // namespace
}  // namespace kelvo::engine
