/*
 * Runs the whole physics plugin on small courses and checks where things end up. A test spawns its
 * actors, advances the app by a number of frames and reads components back; a frame is 1/60 s of
 * manual time, so 60 frames are one second whatever the speed of the machine. The last test fills
 * a physics world directly with a soft scene, first in the plugin's default context and then in a
 * separate one, to show that the two do not share bodies.
 */
#include "kelvo/engine/physics/courses.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fw/app/main_schedule.hpp"
#include "fw/time/time_plugin.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::engine::courses {
namespace {

namespace bridge = physics::bridge;

// 1/60 s is 16,666,666.67 ns. Rounding up keeps a frame from falling short of the fixed step, and
// the excess is far too small to add up to a second step in these runs.
constexpr std::int64_t FRAME_NS = 16'666'667;

// The course at a fixed step of 1/60 s, one step a frame.
struct Course {
  fw::App app;
  std::vector<fw::Entity> boxes;
  explicit Course(int box_count = 0) {
    app.add_plugins(fw::TimePlugin{});
    app.insert_resource(
        fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(FRAME_NS)}});
    app.insert_resource(fw::Time<fw::Fixed>::from_hz(60.0));
    app.add_plugins(DrovanPhysicsPlugin{});
    add_course_systems(app);
    boxes = spawn_course(app.world(), box_count);
  }
  void run(int frames) {
    for (int i = 0; i < frames; ++i) app.update();
  }
  fw::World& w() { return app.world(); }
  fw::Vec3 at(fw::Entity e) { return w().get<fw::Transform>(e)->translation; }
};

TEST(PhysicsCourses, a_walker_climbs_steps_below_its_autostep_height_but_not_a_higher_block) {
  Course c;
  const fw::Entity stairs = spawn_walker(c.w(), 2.f, 0.f, {1.5f, 0, 0}, 0.f, top_step_x(0.f));
  const fw::Entity block = spawn_walker(c.w(), 2.f, 8.f, {1.5f, 0, 0});
  c.run(300);
  EXPECT_NEAR(c.w().get<CourseWalker>(stairs)->highest_foot, STEP_HEIGHT * STEP_COUNT, 0.05f);
  EXPECT_TRUE(c.w().get<CharacterMotion>(stairs)->grounded);
  // The record height shows that the top was reached, this one that the walker is still there.
  // Subtracting WALKER_FOOT turns the height of its origin into that of its foot.
  EXPECT_NEAR(c.at(stairs).y - WALKER_FOOT, STEP_HEIGHT * STEP_COUNT, 0.05f);
  EXPECT_LT(c.w().get<CourseWalker>(block)->highest_foot, 0.1f);
  EXPECT_TRUE(c.w().get<CharacterMotion>(block)->grounded);
  // Rules out that the walker passed the block at ground level, which the foot height alone would
  // not show.
  EXPECT_LT(c.at(block).x, 4.f);
}

TEST(PhysicsCourses, a_walker_climbs_thirty_degrees_and_slides_down_sixty) {
  Course c;
  const fw::Entity gentle = spawn_walker(c.w(), 2.f, -8.f, {1.5f, 0, 0});
  const fw::Entity steep = spawn_walker(c.w(), 2.f, -16.f, {1.5f, 0, 0});
  c.run(300);
  EXPECT_GT(c.w().get<CourseWalker>(gentle)->highest_foot, 1.f);
  EXPECT_LT(c.w().get<CourseWalker>(steep)->highest_foot, 0.5f);
  // Dropped onto the steep slope, it slides back down.
  const fw::Entity dropped = spawn_walker(c.w(), 5.5f, -16.f, {}, 3.f);
  c.run(120);
  // The slope rises towards +x, so ending below the x = 5.5 it was spawned at means it went down.
  EXPECT_LT(c.at(dropped).x, 5.3f);
  EXPECT_LT(c.at(dropped).y - WALKER_FOOT, 2.5f);
}

TEST(PhysicsCourses, a_walker_pushes_a_box_forward_and_never_sideways) {
  Course c(1);
  const fw::Entity walker = spawn_walker(c.w(), -6.f, -6.f, {1.f, 0, 0});
  const fw::Entity box = c.boxes.at(0);
  c.run(240);
  const fw::Vec3 b = c.at(box);
  EXPECT_GT(b.x, -3.5f);
  EXPECT_NEAR(b.z, -6.f, 0.05f);
  EXPECT_GT(c.w().get<PhysicsImpulse>(box)->applied, 0u);
  EXPECT_LT(c.at(walker).x, b.x);
}

TEST(PhysicsCourses, a_car_rests_at_its_static_compression_drives_straight_and_stops_under_brake) {
  Course c;
  const fw::Entity car = spawn_car(c.w(), -20.f, -20.f, 0.f);
  c.run(180);
  // At rest four equal springs carry the car: GRAVITY = 4 * 5.88 * compression, with stiffness
  // taken per unit of mass, so the mass drops out. With a gravity of 9.81 the compression is 0.417
  // and the length 0.6 - 0.417 = 0.183.
  const float expected = 0.6f - GRAVITY / (4.f * 5.88f);
  for (const bridge::VehicleWheel& w : c.w().get<bridge::RayCastVehicle>(car)->wheels) {
    EXPECT_TRUE(w.state.in_contact);
    EXPECT_NEAR(w.state.suspension_length, expected, expected * 0.05f);
  }
  const float x0 = c.at(car).x;
  c.w().get_mut<CourseCar>(car)->write().engine_force = 100.f;
  c.run(600);
  EXPECT_GT(c.w().get<bridge::RayCastVehicle>(car)->current_vehicle_speed, 1.f);
  // The car drives along z, so x should hardly change in these 10 s; a centimetre of drift already
  // fails.
  EXPECT_LT(std::fabs(c.at(car).x - x0), 0.01f);
  CourseCar& drive = c.w().get_mut<CourseCar>(car)->write();
  drive.engine_force = 0.f;
  drive.brake = 200.f;
  c.run(300);
  EXPECT_LT(std::fabs(c.w().get<bridge::Velocity>(car)->linear.z), 0.02f);
}

TEST(PhysicsCourses, a_chain_goes_pending_then_active_then_refused_when_a_link_is_released) {
  Course c;
  const std::vector<fw::Entity> chain = spawn_chain(c.w(), {10, 6, 10}, 4);
  c.app.update();
  // install_joints ran in PreUpdate, before this frame's SyncBackend, so the joints have to wait
  // for the second update.
  EXPECT_EQ(joint_counts(c.w()).joints_pending, 4u);
  c.app.update();
  EXPECT_EQ(joint_counts(c.w()).joints_active, 4u);
  c.w().remove<PhysicsBody>(chain[2]);
  c.run(2);
  const CourseCounts n = joint_counts(c.w());
  // Link 2 is an end of two joints, those to links 1 and 3, so both are refused and the other two
  // stay active.
  EXPECT_EQ(n.joints_refused, 2u);
  EXPECT_EQ(n.joints_active, 2u);
}

// The corner of the game's city at the origin, as plugin bodies: the
// generated city's low wall that runs through it (0.85 m high, 4.22 m
// long, turned 2.295 rad about y) and the ground slab, whose top is 4 mm
// above a scene ground's.
struct CityCorner {
  fw::App app;
  CityCorner() {
    app.add_plugins(fw::TimePlugin{});
    app.insert_resource(
        fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(FRAME_NS)}});
    app.insert_resource(fw::Time<fw::Fixed>::from_hz(60.0));
    app.add_plugins(DrovanPhysicsPlugin{});
    fw::Transform wall = fw::Transform::from_xyz(1.31f, 0.425f, 1.09f);
    wall.rotation = fw::Quat::from_axis_angle({0, 1, 0}, 2.295f);
    app.world().spawn(wall, PhysicsBody{PhysicsBody::Static}, CollisionShape::cuboid({2.11f, 0.425f, 0.12f}));
    // The top lies at -0.216 + 0.22 = 0.004, so the wall, whose base is at 0.425 - 0.425 = 0,
    // stands 4 mm deep in the slab.
    app.world().spawn(fw::Transform::from_xyz(0.f, -0.216f, 0.f), PhysicsBody{PhysicsBody::Static},
                      CollisionShape::cuboid({20.f, 0.22f, 20.f}));
    // Brings the wall and the ground into the default context's world before a test counts its
    // bodies.
    app.update();
  }
  // The soft blocks of the pile resting after `frames` (no particle faster
  // than 5 cm/s, as the game counts them).
  std::size_t resting_blocks(physics::PhysicsWorld& world, const std::vector<physics::SoftBodyHandle>& blocks,
                             int frames) {
    for (int i = 0; i < frames; ++i) app.update();
    std::size_t resting = 0;
    for (const physics::SoftBodyHandle h : blocks) {
      // The fastest particle decides, so one that still moves keeps its whole block from counting;
      // a block without particles would count as resting.
      float fastest = 0.f;
      for (const physics::SoftParticle& p : world.soft_bodies.index(h).particles)
        fastest = std::max(fastest, geometry::norm(p.velocity));
      resting += fastest < 0.05f ? 1 : 0;
    }
    return resting;
  }
};

TEST(PhysicsCourses, engine_scenes_built_in_the_scene_context_keep_clear_of_the_city_and_settle) {
  // In the default context the pile shares its world with the city's wall
  // through the origin and the city ground (the game's soft_pile once
  // ended there with 3 of 8 blocks resting on the wall).
  {
    CityCorner city;
    physics::PhysicsWorld& world = *city.app.world()
                                        .get_mut<bridge::PhysicsContext>(bridge::default_context(city.app.world()))
                                        ->bypass_change_detection()
                                        .world;
    const std::vector<physics::SoftBodyHandle> blocks = physics::scenes::soft_pile(world);
    // The pile itself brings one proxy per block and a ground, 9 bodies for 8 blocks; more than
    // that shows that the city is in the same world.
    EXPECT_GT(world.bodies.len(), blocks.size() + 1) << "the city's wall and ground beside the blocks' proxies and the scene's ground";
  }
  CityCorner city;
  const fw::Entity scene = scene_context(city.app.world());
  EXPECT_EQ(scene_context(city.app.world()), scene) << "made once";
  EXPECT_NE(scene, bridge::default_context(city.app.world()));
  physics::PhysicsWorld& world =
      *city.app.world().get_mut<bridge::PhysicsContext>(scene)->bypass_change_detection().world;
  EXPECT_EQ(world.gravity.y, -GRAVITY);
  const std::vector<physics::SoftBodyHandle> blocks = physics::scenes::soft_pile(world);
  EXPECT_EQ(city.resting_blocks(world, blocks, 240), blocks.size());
  EXPECT_LT(physics::scenes::largest_soft_stretch(world), 1.1f);
  EXPECT_EQ(world.bodies.len(), blocks.size() + 1) << "the blocks' proxies and the scene's ground, nothing of the city";
}

}  // namespace
}  // namespace kelvo::engine::courses
