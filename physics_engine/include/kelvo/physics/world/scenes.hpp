#pragma once
// Scene builders shared by tests, benchmarks and the game: unit boxes of
// 1 kg on a fixed ground box, with friction and restitution as given, and
// jointed scenes (a hanging chain, ragdolls).

#include <vector>

#include "kelvo/physics/world/physics_world.hpp"

namespace kelvo::physics::scenes {

struct BoxMaterial {
  float friction = 0.5f;
  float restitution = 0.f;
  bool can_sleep = false;
};

// A fixed box whose top face is at y = 0, `half_extent` wide in x and z.
RigidBodyHandle add_ground(PhysicsWorld& world, float half_extent, const BoxMaterial& m = {});

// A dynamic 1 kg cube of side `size` centred at `centre`.
RigidBodyHandle add_box(PhysicsWorld& world, Vec3 centre, float size, const BoxMaterial& m = {});

// A one-box-thick wall of unit cubes: rows of `base` down to 1, `gap`
// between neighbours of a row, each row centred on the one below.
std::vector<RigidBodyHandle> pyramid(PhysicsWorld& world, int base = 30, float gap = 0.05f, const BoxMaterial& m = {});

// `count` unit cubes stacked one on another, resting on the ground.
std::vector<RigidBodyHandle> stack(PhysicsWorld& world, int count = 10, const BoxMaterial& m = {});

// Unit cubes dropped from an n × n × n lattice of `pitch` into a walled
// square of `inner` metres.
std::vector<RigidBodyHandle> pile(PhysicsWorld& world, int n = 10, float pitch = 1.1f, float inner = 12.f,
                                  const BoxMaterial& m = {});

// A fixed slope of `angle` radians about z through the origin and a unit
// cube resting on it; returns the cube.
RigidBodyHandle slope(PhysicsWorld& world, float angle, const BoxMaterial& m = {});

// A ball of `radius` at `start` flying at `velocity`, with CCD on.
RigidBodyHandle projectile(PhysicsWorld& world, Vec3 start, Vec3 velocity, float radius);

// A joint whose frames sit at the world point `at` on both bodies (frame
// axes along the world axes at the bodies' current poses), contacts
// between the two bodies off.
ImpulseJointHandle joint_at(PhysicsWorld& world, RigidBodyHandle a, RigidBodyHandle b, Vec3 at, GenericJoint j);

struct JointedScene {
  std::vector<RigidBodyHandle> bodies;
  std::vector<ImpulseJointHandle> joints;
};

// `links` capsules of 1 kg, each `link_length` long end to end, laid out
// horizontally along +x from a fixed anchor body at `anchor` and joined
// by ball joints (linear axes locked, no contacts between joined links).
// Bodies never sleep.
JointedScene chain(PhysicsWorld& world, int links = 50, float link_length = 0.2f, Vec3 anchor = {0.f, 20.f, 0.f});

// The game's chain scene: the default chain in a world solved with
// CHAIN_SCENE_SOLVER_ITERATIONS iterations. Released horizontally, fifty
// links whip down: at the default four iterations the joints part by up
// to 7.5 cm over the first 10 s (each iteration passes a correction only
// a few links along the chain); at sixteen they stay within 6 mm. The
// other parameters keep their defaults.
inline constexpr std::size_t CHAIN_SCENE_SOLVER_ITERATIONS = 16;
JointedScene chain_scene(PhysicsWorld& world);

// `rows` × `columns` ragdolls of 11 boxes (pelvis, torso, head, upper and
// lower arms, thighs, shins) standing 2.5 m apart, their feet `drop`
// metres above a fixed ground box. Every joint locks its linear axes; the
// spine, neck, shoulders and hips limit some angular axes and leave
// others free, elbows and knees are limited hinges. No contacts between
// joined boxes; bodies never sleep.
JointedScene ragdolls(PhysicsWorld& world, int rows = 5, int columns = 5, float drop = 1.f);

// The same chain as one multibody whose links turn on hinges about z,
// hanging from the fixed anchor (its root).
JointedScene multibody_chain(PhysicsWorld& world, int links = 20, float link_length = 0.3f,
                             Vec3 anchor = {0.f, 20.f, 0.f});
// The same ragdolls, each one multibody rooted at its pelvis (ball joints
// where the impulse version leaves several angular axes free, hinges at
// elbows and knees). `joints` stays empty.
JointedScene multibody_ragdolls(PhysicsWorld& world, int rows = 5, int columns = 5, float drop = 1.f);

struct MultibodyCounts {
  std::size_t multibodies = 0;
  std::size_t degrees_of_freedom = 0;
};
MultibodyCounts multibody_counts(const PhysicsWorld& world);

// The largest distance (m) between a joint's two anchors along the locked
// linear axes of its first frame, over every enabled impulse joint; 0
// without joints.
float largest_anchor_gap(const PhysicsWorld& world);

}  // namespace kelvo::physics::scenes
