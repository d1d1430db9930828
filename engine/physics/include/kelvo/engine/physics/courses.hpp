#pragma once
// Physics courses: small ECS scenes that exercise the characters, vehicles
// and joints through the physics plugin, the way game code would use them.
// The game loads them by name (KELVO_PHYSICS_SCENE) and the tests drive
// them. Every entity is an ordinary plugin body.
//
// The course, on a 80 × 80 m ground box whose top is y = 0:
//   stairs   five 0.2 m steps 0.6 m deep rising along +x from x = 4 (z −2..2)
//   block    a 0.4 m block at x 4..6, z 6..10 (higher than a step)
//   slopes   a 30° slab at z −10..−6 and a 60° one at z −18..−14, each
//            rising along +x from x = 4
//   ramp     a 10° ramp at x −30..−20, z 10..20
//   boxes    1 kg push boxes in a row at x = −4

#include <cstdint>
#include <vector>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "fw/time/time.hpp"
#include "kelvo/engine/physics/joints.hpp"
#include "kelvo/engine/physics/physics_components.hpp"

namespace kelvo::engine::courses {

inline constexpr float STEP_HEIGHT = 0.2f;
inline constexpr int STEP_COUNT = 5;
inline constexpr float STEP_DEPTH = 0.6f;
inline constexpr float STAIRS_X = 4.f;
// The walker's capsule: 1.6 m tall, its feet 0.8 m below its centre.
inline constexpr float WALKER_HALF_HEIGHT = 0.5f;
inline constexpr float WALKER_RADIUS = 0.3f;
inline constexpr float WALKER_FOOT = WALKER_HALF_HEIGHT + WALKER_RADIUS;
inline constexpr float GRAVITY = 9.81f;

// A walker walks at `velocity` (horizontal, m/s) until its x reaches
// `stop_x`, and falls under gravity while not grounded; `highest_foot` is
// the highest its feet have been.
struct CourseWalker {
  Vec3 velocity;
  float stop_x = 3.4028235e38f;
  float fall_speed = 0.f;
  float highest_foot = 0.f;
};

// A car of the course drives with this engine force on every wheel.
struct CourseCar {
  float engine_force = 0.f;
  float brake = 0.f;
};

struct CourseCounts {
  std::size_t joints_active = 0;
  std::size_t joints_pending = 0;
  std::size_t joints_refused = 0;
};

// The static ground with stairs, block, slopes and ramp, and `boxes` push
// boxes (returned), the whole course moved by `x_offset` along x.
std::vector<fw::Entity> spawn_course(fw::World& world, int boxes, float x_offset = 0.f);
// A walker (PhysicsBody::Character with CharacterMotion) standing at
// (x, floor, z) with its feet on the floor.
fw::Entity spawn_walker(fw::World& world, float x, float z, Vec3 velocity, float floor = 0.f,
                        float stop_x = 3.4028235e38f);
// Where a walker stops on the top step of a course moved by `x_offset`.
inline constexpr float top_step_x(float x_offset) {
  return x_offset + STAIRS_X + STEP_DEPTH * (static_cast<float>(STEP_COUNT) - 0.5f);
}
// An 800 kg, 2 × 0.6 × 4 m car with four ray-cast wheels, forward +z,
// resting on the ground at (x, z).
fw::Entity spawn_car(fw::World& world, float x, float z, float engine_force);
// `links` 0.3 m boxes hanging in a chain from a static anchor at `top`,
// each joined to the one above by a ball joint.
std::vector<fw::Entity> spawn_chain(fw::World& world, Vec3 top, int links);

// Fixed-update systems, before the physics plugin's ApplyMotion set.
void drive_walkers(fw::Res<fw::Time<fw::Fixed>> clock,
                   fw::Query<std::tuple<fw::Mut<CourseWalker>, fw::Mut<CharacterMotion>, const fw::Transform&>> walkers);
void drive_cars(fw::Query<std::tuple<const CourseCar&, fw::Mut<physics::bridge::RayCastVehicle>>> cars);

// Adds the two systems to the fixed update.
void add_course_systems(fw::App& app);

CourseCounts joint_counts(fw::World& world);

// The physics context (marked SceneContext) that the physics library's own
// test scenes are built into (KELVO_PHYSICS_SCENE=soft_pile and the like),
// gravity 9.81 along −Y, spawned on the first call. Those scenes stand at
// the origin on a ground box whose top is y = 0, and the game's city is
// there too: a low wall crosses the origin and the city's ground slab lies
// 4 mm above a scene's ground. In a world of their own they meet none of
// it and behave as in the library's tests. Their bodies have no entities.
fw::Entity scene_context(fw::World& world);

}  // namespace kelvo::engine::courses
