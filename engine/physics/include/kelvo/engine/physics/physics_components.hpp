#pragma once
// The game's physics components: what a physical entity is (PhysicsBody),
// its shape, layers, character settings and material, and the records the
// registration lifecycle stamps on it. The lifecycle systems turn them into
// the bridge's components (lifecycle.hpp).

#include <cstdint>
#include <numbers>

#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::engine {

using geometry::Quat;
using geometry::Vec3;

// The body kind as an 8-bit code.
// Marks a physics context of test scenes apart from the game's world
// (courses::scene_context); the plugin's scene queries leave it out.
struct SceneContext {};

struct PhysicsBody {
  enum Kind : std::uint8_t { Static = 0, Dynamic = 1, KinematicPosition = 2, KinematicVelocity = 3, Character = 4 };
  Kind kind = Static;
  friend constexpr bool operator==(const PhysicsBody&, const PhysicsBody&) = default;
};

// A 32-bit tag and up to seven floats, lengths in the entity's frame:
// Cuboid (half extents), Ball (radius), CapsuleY (half height, radius),
// Capsule (a, b, radius).
struct CollisionShape {
  enum Tag : std::uint32_t { Cuboid = 0, Ball = 1, CapsuleY = 2, Capsule = 3 };
  Tag tag = Cuboid;
  float v[7] = {};

  static constexpr CollisionShape cuboid(Vec3 half) { return {Cuboid, {half.x, half.y, half.z}}; }
  static constexpr CollisionShape ball(float radius) { return {Ball, {radius}}; }
  static constexpr CollisionShape capsule_y(float half_height, float radius) { return {CapsuleY, {half_height, radius}}; }
  static constexpr CollisionShape capsule(Vec3 a, Vec3 b, float radius) {
    return {Capsule, {a.x, a.y, a.z, b.x, b.y, b.z, radius}};
  }
  Vec3 half_extents() const { return {v[0], v[1], v[2]}; }

  // Tags and all seven numbers equal (NaN never equal).
  friend constexpr bool operator==(const CollisionShape& a, const CollisionShape& b) {
    if (a.tag != b.tag) return false;
    for (int i = 0; i < 7; ++i)
      if (!(a.v[i] == b.v[i])) return false;
    return true;
  }
};

// Absent: member of layer 0, colliding with every layer.
struct CollisionLayers {
  std::uint32_t memberships = 1;
  std::uint32_t filters = 0xffffffffu;
};

struct CharacterControllerSettings {
  float offset = 0.01f;
  float normal_nudge_factor = 0.0001f;
  float autostep_max_height = 0.3f;
  float autostep_min_width = 0.2f;
  float snap_to_ground = 0.15f;
  float max_slope_climb_angle = std::numbers::pi_v<float> / 4.f;
  float min_slope_slide_angle = std::numbers::pi_v<float> / 4.f;
  float push_strength = 14.f;
};

struct PhysicsMaterial {
  std::size_t extra_solver_iterations = 0;
  float mass = 1.f;
  float linear_damping = 0.f;
  float angular_damping = 0.f;
  float friction = 0.5f;
  float restitution = 0.f;
  bool ccd = false;
};

// The registration in force.
struct PhysicsRegistered {
  CollisionShape shape;
  std::uint64_t generation = 0;
  PhysicsBody body;
};

// The registration generation the bridge has been seen to hold.
struct BackendReady {
  std::uint64_t generation = 0;
};

// Markers; see lifecycle.hpp for what honours them.
struct PhysicsRetiring {};
struct PhysicsAdmissionStaged {};
struct PhysicsAdmissionPending {};

// A one-shot impulse request on a dynamic body; the counters saturate.
struct PhysicsImpulse {
  std::uint64_t applied = 0;
  std::uint64_t rejected = 0;
  Vec3 linear;
  Vec3 angular;
  bool pending = false;
};

// The body's velocities after the last physics step.
struct PhysicsMotion {
  Vec3 linear_velocity;
  Vec3 angular_velocity;
};

// The pose a PhysicsBody::KinematicVelocity body shall reach by the end of
// the next fixed update. Taking it away marks the body's velocity changed,
// so that drive_kinematic_targets, which looks only at targeted bodies and
// changed ones, stops the body.
struct PhysicsKinematicTarget {
  Quat rotation;
  Vec3 translation;
  static void on_remove(fw::DeferredWorld& world, fw::HookContext ctx);
};

// A character's wish (desired_translation, consumed each fixed update) and
// what the controller made of it.
struct CharacterMotion {
  Vec3 desired_translation;
  Vec3 effective_translation;
  bool grounded = false;
  bool sliding_down_slope = false;
};

}  // namespace kelvo::engine
