// The player's bodies and queries on the real physics plugin: the walker
// registered as the game registers it walks on a static ground box and
// stays grounded, and the car's box and the camera's ball meet walls
// through the physics query adapter, with the car's groups.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"
#include "kelvo/game/vehicle/car_collision.hpp"
#include "kelvo/game/vehicle/player_bodies.hpp"
#include "kelvo/game/vehicle/player_physics.hpp"
#include "kelvo/game/vehicle_testing/car_spec_fixture.hpp"
#include "kelvo/game/vehicle_testing/car_world_fake.hpp"
#include "player_runner.hpp"

namespace kelvo::game::vehicle {
namespace {

using fw::Vec3;

// 64 Hz: one fixed update per frame.
constexpr std::int64_t FIXED_STEP_NS = 15'625'000;

fw::App physics_app() {
  fw::App app;
  app.add_plugins(fw::TimePlugin{});
  app.insert_resource(
      fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(FIXED_STEP_NS)}});
  app.add_plugins(engine::DrovanPhysicsPlugin{});
  return app;
}

void static_box(fw::World& w, Vec3 centre, geometry::Vec3 half, engine::CollisionLayers layers = {}) {
  w.spawn(fw::Transform::from_translation(centre), engine::PhysicsBody{engine::PhysicsBody::Static},
          engine::CollisionShape::cuboid(half), layers);
}

struct TestWalker {};

// Player control with its inputs kept between fixed updates, and what the
// walker's steps looked like once it had landed.
struct WalkerRun {
  testing::FakeGround ground;
  VehicleChoices catalog = VehicleChoices::create({testing::test_car()});
  Drive drive;
  world::CityTravel travel;
  engine::controls::Controls controls;
  PlayerControlMemory memory;
  BodyPose pose;
  int steps = 0;
  int landed_at = -1;
  int airborne_after_landing = 0;
  float lowest = 1e9f;
  float highest = -1e9f;
};

// The game's fixed-update glue: player control asks for the walker's step
// in CharacterMotion and reads back whether it stood on the ground.
void control_walker(fw::Res<fw::Time<>> time, fw::ResMut<WalkerRun> run_res,
                    fw::Query<std::tuple<fw::Mut<fw::Transform>, fw::Mut<engine::CharacterMotion>>,
                              fw::With<TestWalker>>
                        walkers,
                    engine::PhysicsQueries physics) {
  auto walker = walkers.single();
  if (!walker) return;
  auto& [transform, motion] = *walker;
  WalkerRun& run = run_res.write();
  ++run.steps;
  if (run.landed_at < 0 && motion->grounded) run.landed_at = run.steps;
  if (run.landed_at >= 0) {
    if (!motion->grounded) ++run.airborne_after_landing;
    run.lowest = std::min(run.lowest, transform->translation.y);
    run.highest = std::max(run.highest, transform->translation.y);
  }
  const PhysicsCarQueries queries(physics);
  PlayerBodies bodies;
  bodies.walker = transform->translation;
  bodies.walker_pose = run.pose;
  bodies.walker_grounded = motion->grounded;
  PlayerFrame frame;
  frame.dt = time->delta_secs();
  frame.ground_ready = true;
  frame.ground = &run.ground;
  frame.queries = &queries;
  frame.catalog = &run.catalog;
  player_control(run.drive, run.travel, bodies, run.controls, frame, run.memory);
  if (transform->translation != bodies.walker) transform.write().translation = bodies.walker;
  run.pose = BodyPose{bodies.walker, bodies.walker};
  motion.write().desired_translation = {bodies.walker_motion.x, bodies.walker_motion.y, bodies.walker_motion.z};
}

TEST(PlayerPhysics, walker_on_static_ground_stays_grounded_and_walks) {
  testing::reset_player_slots();
  fw::App app = physics_app();
  app.insert_resource(WalkerRun{});
  app.add_systems(fw::label<fw::FixedUpdate>(), fw::SystemConfigs(fw::system("control_walker", &control_walker))
                                                    .before(engine::PhysicsIntegrationSet::ApplyMotion));
  fw::World& w = app.world();
  static_box(w, {0, -0.5f, 0}, {40, 0.5f, 40});
  const Vec3 start{0, WALKER_LIFT, 0};
  const fw::Entity walker =
      w.spawn(TestWalker{}, engine::PhysicsBody{engine::PhysicsBody::Character}, engine::CharacterMotion{},
              walker_controller_settings(), walker_layers(), walker_shape(), fw::Transform::from_translation(start))
          .id();

  for (int i = 0; i < 64; ++i) app.update();  // stand for a second
  const Vec3 stood = w.get<fw::Transform>(walker)->translation;
  ASSERT_GE(w.resource<WalkerRun>().landed_at, 0) << "the walker never found the ground";
  EXPECT_NEAR(stood.x, 0.0f, 1e-3f);
  EXPECT_NEAR(stood.z, 0.0f, 1e-3f);

  // Walk forward (away from the view heading) for two seconds.
  w.resource_mut<WalkerRun>().bypass_change_detection().controls.states["move"].value = {0.0f, 1.0f};
  for (int i = 0; i < 128; ++i) app.update();
  const Vec3 walked = w.get<fw::Transform>(walker)->translation;
  const WalkerRun& run = w.resource<WalkerRun>();
  const float distance = std::hypot(walked.x - stood.x, walked.z - stood.z);
  // 1.35 m/s, eased in: a little under 2.7 m.
  EXPECT_GT(distance, 2.3f);
  EXPECT_LT(distance, 2.8f);
  EXPECT_EQ(run.airborne_after_landing, 0);
  // The capsule's feet (0.85 below its centre) rest on the top at y = 0,
  // kept off it by the controller's skin.
  EXPECT_GT(run.lowest, WALKER_HALF_HEIGHT + WALKER_RADIUS - 0.01f);
  EXPECT_LT(run.highest, WALKER_LIFT + 0.03f);
  EXPECT_TRUE(w.get<engine::CharacterMotion>(walker)->grounded);

  // A pose override puts the walker elsewhere: the physics body goes along
  // (the write-back does not pull it back), and it lands and stands there.
  w.resource_mut<WalkerRun>().bypass_change_detection().controls.states["move"].value = {0.0f, 0.0f};
  POSE_OVERRIDE.set(Pose{10.0f, 0.0f, -12.0f, 0.0f, false, false});
  for (int i = 0; i < 32; ++i) app.update();
  const Vec3 moved = w.get<fw::Transform>(walker)->translation;
  EXPECT_NEAR(moved.x, 10.0f, 0.05f);
  EXPECT_NEAR(moved.z, -12.0f, 0.05f);
  EXPECT_NEAR(moved.y, WALKER_LIFT, 0.03f);
  EXPECT_TRUE(w.get<engine::CharacterMotion>(walker)->grounded);
}

TEST(PlayerPhysics, car_box_and_camera_ball_find_walls_through_the_adapter) {
  fw::App app = physics_app();
  fw::World& w = app.world();
  // A world wall at x 4.5..5.5 and one in the walker's group only at x −5.5..−4.5.
  static_box(w, {5, 1, 0}, {0.5f, 2, 5});
  static_box(w, {-5, 1, 0}, {0.5f, 2, 5}, {WALKER_MEMBERSHIP, 0xffffffffu});
  for (int i = 0; i < 3; ++i) app.update();

  const VehicleSpec spec = testing::test_car();
  fw::run_system_once(w, fw::system("car_queries", [&](engine::PhysicsQueries physics) {
                        const PhysicsCarQueries q(physics);
                        const Vec3 half{1, 0.5f, 2};
                        const Vec3 at{0, 1, 0};
                        const Vec3 plus_x{1, 0, 0};
                        EXPECT_FALSE(q.box_overlaps({half, at}, CAR_QUERY_FILTER));
                        EXPECT_TRUE(q.box_overlaps({half, {4.2f, 1, 0}}, CAR_QUERY_FILTER));
                        EXPECT_FALSE(q.box_overlaps({half, {-4.2f, 1, 0}}, CAR_QUERY_FILTER)) << "walker group seen";

                        const auto hit = q.cast_box({half, at}, plus_x, 10.0f, CAR_QUERY_FILTER);
                        ASSERT_TRUE(hit.has_value());
                        EXPECT_NEAR(hit->distance, 3.5f, 1e-3f);
                        EXPECT_NEAR(hit->normal.x, -1.0f, 1e-3f);
                        EXPECT_NEAR(hit->point.x, 4.5f, 1e-3f);
                        EXPECT_EQ(hit->status, CastStatus::Converged);
                        EXPECT_FALSE(q.cast_box({half, at}, plus_x, 3.0f, CAR_QUERY_FILTER).has_value());
                        EXPECT_FALSE(q.cast_box({half, at}, -plus_x, 10.0f, CAR_QUERY_FILTER).has_value());

                        // Starting inside and moving deeper: a hit at 0 with its contact.
                        const auto inside = q.cast_box({half, {4.2f, 1, 0}}, plus_x, 1.0f, CAR_QUERY_FILTER);
                        ASSERT_TRUE(inside.has_value());
                        EXPECT_EQ(inside->distance, 0.0f);
                        EXPECT_EQ(inside->status, CastStatus::Penetrating);
                        EXPECT_NEAR(inside->normal.x, -1.0f, 1e-3f);

                        // The car code's own sweep and clearance tests on the adapter.
                        const SweepResult sweep =
                            sweep_box(&q, half, at, fw::Quat::IDENTITY, Vec3{5, 0, 0});
                        EXPECT_TRUE(sweep.hit);
                        EXPECT_NEAR(sweep.free_distance, 3.5f - 0.018f, 1e-3f);
                        EXPECT_NEAR(sweep.normal.x, -1.0f, 1e-3f);
                        EXPECT_TRUE(vehicle_box_is_clear(&q, spec, at, fw::Quat::IDENTITY));
                        EXPECT_FALSE(vehicle_box_is_clear(&q, spec, {4.5f, 1, 0}, fw::Quat::IDENTITY));

                        const auto ball = q.cast_ball(at, 0.18f, plus_x, 10.0f, CAMERA_QUERY_FILTER);
                        ASSERT_TRUE(ball.has_value());
                        EXPECT_NEAR(*ball, 4.32f, 1e-3f);
                        EXPECT_FALSE(q.cast_ball(at, 0.18f, -plus_x, 10.0f, CAMERA_QUERY_FILTER).has_value());
                      }));
}

struct TestCar {};
struct CarSpec {
  VehicleSpec spec;
};

void keep_test_car_box(fw::Res<CarSpec> spec,
                       fw::Query<std::tuple<fw::Mut<engine::CollisionShape>, fw::Mut<engine::PhysicsBody>>,
                                 fw::With<TestCar>>
                           cars) {
  for (auto [shape, body] : cars) (void)keep_car_box(shape, body, spec->spec);
}

// Whether a small probe box at `at` meets the car's group.
bool car_seen_at(fw::World& w, Vec3 at) {
  bool seen = false;
  fw::run_system_once(w, fw::system("car_probe", [&](engine::PhysicsQueries physics) {
                        const PhysicsCarQueries q(physics);
                        seen = q.box_overlaps({{0.05f, 0.05f, 0.05f}, at}, QueryFilter{1u, CAR_MEMBERSHIP, true});
                      }));
  return seen;
}

TEST(PlayerPhysics, car_body_takes_the_box_of_the_current_vehicle) {
  fw::App app = physics_app();
  VehicleSpec wide = testing::test_car();
  wide.size = {3.0f, 1.4f, 5.0f};
  app.insert_resource(CarSpec{testing::test_car()});
  app.add_systems(fw::label<fw::FixedUpdate>(), fw::SystemConfigs(fw::system("keep_test_car_box", &keep_test_car_box))
                                                    .before(engine::PhysicsIntegrationSet::Register));
  fw::World& w = app.world();
  w.spawn(TestCar{}, engine::PhysicsBody{engine::PhysicsBody::KinematicPosition}, car_layers(),
          engine::CollisionShape::cuboid({0.5f, 0.5f, 0.5f}), fw::Transform::from_xyz(0, 1, 0));
  for (int i = 0; i < 3; ++i) app.update();
  const Vec3 narrow_half = car_body_half_extents(testing::test_car());
  const Vec3 wide_half = car_body_half_extents(wide);
  ASSERT_LT(narrow_half.x + 0.1f, wide_half.x);
  // Inside the current vehicle's side, not the spawn box's; then the wider car.
  EXPECT_TRUE(car_seen_at(w, {narrow_half.x - 0.1f, 1, 0}));
  EXPECT_FALSE(car_seen_at(w, {narrow_half.x + 0.1f, 1, 0}));
  w.resource_mut<CarSpec>().bypass_change_detection().spec = wide;
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_TRUE(car_seen_at(w, {narrow_half.x + 0.1f, 1, 0}));
  EXPECT_FALSE(car_seen_at(w, {wide_half.x + 0.1f, 1, 0}));
}

}  // namespace
}  // namespace kelvo::game::vehicle
