/*
 * Builds a physics test course (floor, stairs, kerb, slopes, loose boxes, walkers, cars, hanging
 * chains) and the fixed-update systems that drive it. The spawn functions only put components on
 * entities; the physics systems turn those into bodies later. On each fixed update drive_walkers
 * writes a wished translation and drive_cars copies forces onto the wheels, both before the
 * ApplyMotion set. scene_context finds or makes the physics world, and joint_counts sums up how
 * the chain joints are doing.
 */
#include "kelvo/engine/physics/courses.hpp"

#include <cmath>
#include <numbers>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"

namespace kelvo::engine::courses {

namespace bridge = physics::bridge;

namespace {

// While grounded the walker still presses down a little, so the ground
// check keeps finding the floor.
constexpr float GROUNDED_FALL_SPEED = 0.5f;
// Caps the speed that drive_walkers builds up in the air, so a long fall does not give an ever
// larger step per tick.
constexpr float MAX_FALL_SPEED = 30.f;
constexpr float CAR_REST_LENGTH = 0.6f;
constexpr float CAR_WHEEL_RADIUS = 0.35f;
constexpr float CAR_MASS = 800.f;

// `half` holds half extents, so {40, 0.5, 40} is an 80 m × 1 m × 80 m box. No PhysicsMaterial is
// attached.
void fixed_box(fw::World& world, fw::Vec3 centre, Vec3 half, fw::Quat rotation = fw::Quat::IDENTITY) {
  fw::Transform t = fw::Transform::from_translation(centre);
  t.rotation = rotation;
  world.spawn(t, PhysicsBody{PhysicsBody::Static}, CollisionShape::cuboid(half));
}

// A 10 m × 4 m slab tilted by `degrees` about z, its low edge on the floor
// at x = x0, spanning z0 ± 2.
void slope(fw::World& world, float degrees, float x0, float z0) {
  const float a = degrees * std::numbers::pi_v<float> / 180.f;
  const float half_len = 5.f;
  const float half_thick = 0.25f;
  // Places the centre so that the low edge of the top face, not of the slab's middle, lands on
  // (x0, 0). At 30° the centre is 4.46 m along x and 2.28 m up, and the top face climbs from y = 0
  // to y = 5.
  const fw::Vec3 centre{x0 + half_len * std::cos(a) + half_thick * std::sin(a),
                        half_len * std::sin(a) - half_thick * std::cos(a), z0};
  fixed_box(world, centre, {half_len, half_thick, 2.f}, fw::Quat::from_axis_angle({0, 0, 1}, a));
}

}  // namespace

// Only the dynamic boxes are returned; the static parts cannot be reached through the result.
// x_offset moves the whole course along x, so several can stand in one world if the offsets clear
// the 80 m floor.
std::vector<fw::Entity> spawn_course(fw::World& world, int boxes, float x_offset) {
  const float o = x_offset;
  // The centre is half a metre down, which puts the walking surface at y = 0; the heights below
  // count from there.
  fixed_box(world, {o, -0.5f, 0}, {40, 0.5f, 40});
  for (int k = 0; k < STEP_COUNT; ++k) {
    const float top = STEP_HEIGHT * static_cast<float>(k + 1);
    // Each step is a solid column from the floor to its top, hence a centre at top / 2 and a half
    // height of top / 2.
    fixed_box(world, {o + STAIRS_X + STEP_DEPTH * (static_cast<float>(k) + 0.5f), top / 2.f, 0},
              {STEP_DEPTH / 2.f, top / 2.f, 2.f});
  }
  fixed_box(world, {o + 5, 0.2f, 8}, {1, 0.2f, 2});
  slope(world, 30.f, o + STAIRS_X, -8.f);
  slope(world, 60.f, o + STAIRS_X, -16.f);
  slope(world, 10.f, o - 30.f, 15.f);
  std::vector<fw::Entity> out;
  for (int i = 0; i < boxes; ++i)
    out.push_back(world
                      .spawn(fw::Transform::from_xyz(o - 4.f, 0.25f, -6.f + 1.5f * static_cast<float>(i)),
                             PhysicsBody{PhysicsBody::Dynamic}, CollisionShape::cuboid({0.25f, 0.25f, 0.25f}),
                             PhysicsMaterial{})
                      .id());
  return out;
}

// The capsule starts 2 cm above the floor, so it does not begin in contact and settles in the
// first steps.
fw::Entity spawn_walker(fw::World& world, float x, float z, Vec3 velocity, float floor, float stop_x) {
  return world
      .spawn(fw::Transform::from_xyz(x, floor + WALKER_FOOT + 0.02f, z), PhysicsBody{PhysicsBody::Character},
             CollisionShape::capsule_y(WALKER_HALF_HEIGHT, WALKER_RADIUS), CharacterMotion{},
             CourseWalker{velocity, stop_x, 0.f, floor})
      .id();
}

// The force is kept in CourseCar and not on the wheels, because drive_cars copies it over on each
// fixed update.
fw::Entity spawn_car(fw::World& world, float x, float z, float engine_force) {
  bridge::RayCastVehicle vehicle;
  vehicle.index_up_axis = 1;
  vehicle.index_forward_axis = 2;
  for (const fw::Vec3 c : {fw::Vec3{-0.9f, 0, 1.5f}, fw::Vec3{0.9f, 0, 1.5f}, fw::Vec3{-0.9f, 0, -1.5f},
                           fw::Vec3{0.9f, 0, -1.5f}}) {
    bridge::VehicleWheel w;
    w.settings.chassis_connection_point = {c.x, c.y, c.z};
    w.settings.suspension_rest_length = CAR_REST_LENGTH;
    w.settings.radius = CAR_WHEEL_RADIUS;
    vehicle.wheels.push_back(w);
  }
  PhysicsMaterial material;
  material.mass = CAR_MASS;
  return world
      .spawn(fw::Transform::from_xyz(x, 0.6f, z), PhysicsBody{PhysicsBody::Dynamic}, CollisionShape::cuboid({1, 0.3f, 2}),
             material, std::move(vehicle), bridge::Sleeping{false, false}, CourseCar{engine_force, 0.f})
      .id();
}

std::vector<fw::Entity> spawn_chain(fw::World& world, Vec3 top, int links) {
  std::vector<fw::Entity> out;
  out.push_back(world
                    .spawn(fw::Transform::from_xyz(top.x, top.y, top.z), PhysicsBody{PhysicsBody::Static},
                           CollisionShape::cuboid({0.15f, 0.15f, 0.15f}))
                    .id());
  // Each link hangs from the one before it. Link i sits 0.4 m lower, and the anchors at −0.2 and
  // +0.2 meet at the same point, so the joints start without error. The 0.3 m cubes leave 0.1 m
  // between them.
  for (int i = 1; i <= links; ++i) {
    const fw::Entity link = world
                                .spawn(fw::Transform::from_xyz(top.x, top.y - 0.4f * static_cast<float>(i), top.z),
                                       PhysicsBody{PhysicsBody::Dynamic}, CollisionShape::cuboid({0.15f, 0.15f, 0.15f}))
                                .id();
    PhysicsJoint j;
    j.parent = out.back();
    j.frame1.anchor = {0, -0.2f, 0};
    j.frame2.anchor = {0, 0.2f, 0};
    j.contacts_enabled = false;
    world.insert(link, j);
    out.push_back(link);
  }
  return out;
}

void drive_walkers(fw::Res<fw::Time<fw::Fixed>> clock,
                   fw::Query<std::tuple<fw::Mut<CourseWalker>, fw::Mut<CharacterMotion>, const fw::Transform&>> walkers) {
  const float dt = clock->timestep().as_secs_f32();
  for (auto [walker, motion, transform] : walkers) {
    CourseWalker& w = walker.write();
    w.highest_foot = std::max(w.highest_foot, transform.translation.y - WALKER_FOOT);
    // Characters are kinematic bodies, which world gravity does not move, so the fall is
    // integrated here. Leaving a ledge, the speed grows from the grounded value and not from zero.
    w.fall_speed = motion->grounded ? GROUNDED_FALL_SPEED : std::min(w.fall_speed + GRAVITY * dt, MAX_FALL_SPEED);
    const Vec3 walk = transform.translation.x < w.stop_x ? w.velocity : Vec3{};
    // Past stop_x only the walking part drops out; the downward part stays. The wish must be
    // written anew each tick, since feed_character_motion clears it.
    motion.write().desired_translation = walk * dt + Vec3{0.f, -w.fall_speed * dt, 0.f};
  }
}

void drive_cars(fw::Query<std::tuple<const CourseCar&, fw::Mut<bridge::RayCastVehicle>>> cars) {
  for (auto [car, vehicle] : cars) {
    for (bridge::VehicleWheel& w : vehicle.write().wheels) {
      w.settings.engine_force = car.engine_force;
      w.settings.brake = car.brake;
    }
  }
}

void add_course_systems(fw::App& app) {
  const fw::Label fixed = fw::label<fw::FixedUpdate>();
  app.add_systems(fixed, fw::chain(fw::system("kelvo::engine::courses::drive_walkers", &drive_walkers),
                                   fw::system("kelvo::engine::courses::drive_cars", &drive_cars))
                             .before(PhysicsIntegrationSet::ApplyMotion));
}

CourseCounts joint_counts(fw::World& world) {
  CourseCounts c;
  for (fw::Entity e : bridge::entities_with<JointStatus>(world)) {
    const JointStatus& s = *world.get<JointStatus>(e);
    if (s.state == JointState::Active) ++c.joints_active;
    if (s.state == JointState::Pending) ++c.joints_pending;
    if (s.state == JointState::Refused) ++c.joints_refused;
  }
  return c;
}

// The entity must carry both SceneContext and PhysicsContext to be found. Otherwise a new one is
// spawned, with the same GRAVITY that drive_walkers uses.
fw::Entity scene_context(fw::World& world) {
  for (fw::Entity e : bridge::entities_with<SceneContext>(world))
    if (world.get<bridge::PhysicsContext>(e) != nullptr) return e;
  bridge::PhysicsContext ctx;
  ctx.world->gravity = {0.f, -GRAVITY, 0.f};
  return world.spawn(std::move(ctx), SceneContext{}).id();
}

}  // namespace kelvo::engine::courses
