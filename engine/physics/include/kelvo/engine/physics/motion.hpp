#pragma once
// Body motion exchange: the game moves physical entities only through the
// integration layer's components. Impulse requests on dynamic bodies
// (PhysicsImpulse), target poses of velocity-driven kinematic bodies
// (PhysicsKinematicTarget) and characters' wishes (CharacterMotion) reach
// the bridge before its backend sync; velocities and the controller's
// output come back after its write-back; characters then shove the
// dynamic bodies they walked into (applied in the next fixed update).
//
// Every system but the two readers skips entities staged for admission.

#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::engine {

// The most a push adds to a body per character and fixed update.
inline constexpr float MAX_PUSH_IMPULSE = 0.35f;

// A KinematicVelocity body without a target stops; with one, it gets the
// velocities that reach the target in one fixed step. Only bodies with a
// target, or whose kind or velocity changed since the last run, can need
// a new velocity: the others are not visited.
using KinematicDriveQuery =
    fw::Query<std::tuple<const PhysicsBody&, const fw::Transform&, fw::Option<const PhysicsKinematicTarget&>,
                         fw::Mut<physics::bridge::Velocity>>,
              fw::Without<PhysicsAdmissionStaged>,
              fw::Or<fw::With<PhysicsKinematicTarget>, fw::Changed<PhysicsBody>, fw::Changed<physics::bridge::Velocity>>>;
void drive_kinematic_targets(fw::Res<fw::Time<fw::Fixed>> clock, KinematicDriveQuery bodies);

// The wish becomes the controller's translation (zero when not finite) and
// is consumed.
void feed_character_motion(
    fw::Query<std::tuple<fw::Mut<CharacterMotion>, fw::Mut<physics::bridge::KinematicCharacterController>>,
              fw::Without<PhysicsAdmissionStaged>>
        characters);

// A pending request on a dynamic body becomes the bridge's external impulse
// (counted in `applied`); on any other kind it is dropped (`rejected`).
void apply_impulses(fw::Commands commands,
                    fw::Query<std::tuple<fw::Entity, const PhysicsBody&, fw::Mut<PhysicsImpulse>>,
                              fw::With<physics::bridge::BodyHandle>, fw::With<PhysicsRegistered>,
                              fw::Without<PhysicsAdmissionStaged>>
                        bodies);

void read_character_output(
    fw::Query<std::tuple<fw::Mut<CharacterMotion>, const physics::bridge::KinematicCharacterControllerOutput&>>
        characters);

void read_body_velocity(fw::Query<std::tuple<const physics::bridge::Velocity&, fw::Mut<PhysicsMotion>>> bodies);

void push_dynamic_bodies(
    fw::Res<fw::Time<fw::Fixed>> clock,
    fw::Query<std::tuple<const CharacterControllerSettings&, const physics::bridge::KinematicCharacterControllerOutput&>,
              fw::Without<PhysicsAdmissionStaged>>
        characters,
    fw::Query<std::tuple<const PhysicsBody&, fw::Mut<PhysicsImpulse>>, fw::Without<PhysicsAdmissionStaged>> bodies);

}  // namespace kelvo::engine
