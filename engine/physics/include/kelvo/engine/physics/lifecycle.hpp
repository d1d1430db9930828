#pragma once
// Registration lifecycle: described → registered (bridge components and
// PhysicsRegistered) → ready (BackendReady once the bridge holds the engine
// objects) → released. Invalid descriptions are skipped with a warning every
// frame ("invalid character controller settings", "invalid collision
// shape", "invalid physics material"; target drovan_engine_physics, field
// `entity`) and never registered.

#include <atomic>
#include <cstdint>
#include <optional>
#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::engine {

inline constexpr const char* PHYSICS_LOG_TARGET = "drovan_engine_physics";

// The bridge collider of a valid shape (unit scale); none when invalid.
std::optional<physics::bridge::ColliderShape> shape_to_collider(const CollisionShape& shape);
// All eight finite and within their ranges.
bool valid_controller_settings(const CharacterControllerSettings& s);
// Mass and damping finite and not negative, friction and restitution
// finite and not negative: anything else makes NaN bodies in the engine.
bool valid_material(const PhysicsMaterial& m);
physics::bridge::BodyKind bridge_body_kind(PhysicsBody body);
// The bridge's controller for a character's settings: absolute lengths,
// stepping and snapping only when their lengths are positive, the layers
// as filter groups, and no pushes of its own.
physics::bridge::KinematicCharacterController bridge_character_controller(const CharacterControllerSettings& s,
                                                                          const CollisionLayers& layers);

// The process-wide registration generation: each call takes the current
// value and advances it by one. Stops with "physics lifecycle generation
// exhausted" when it holds the largest value.
std::uint64_t next_registration_generation();
namespace detail {
// The counter itself, for tests that need it near its end.
std::atomic<std::uint64_t>& registration_generation_counter();
}  // namespace detail

using BodyRegistration =
    std::tuple<fw::Entity, const PhysicsBody&, const CollisionShape&, fw::Option<const CollisionLayers&>,
               fw::Option<const CharacterControllerSettings&>, fw::Option<const PhysicsMaterial&>,
               fw::Option<const PhysicsImpulse&>>;

void register_bodies(fw::Commands commands,
                     fw::Query<BodyRegistration, fw::Or<fw::Without<PhysicsRegistered>, fw::Changed<PhysicsBody>>,
                               fw::Without<PhysicsAdmissionPending>>
                         bodies);

void release_bodies(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Option<fw::Mut<PhysicsImpulse>>, fw::Option<fw::Mut<PhysicsMotion>>,
                         fw::Option<fw::Mut<CharacterMotion>>>,
              fw::With<PhysicsRegistered>, fw::Or<fw::Without<PhysicsBody>, fw::Without<CollisionShape>>>
        released);

// Visits the entities without BackendReady, or whose registration or
// confirmation changed since its last run: a confirmed body costs nothing
// per step.
void confirm_backend(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const PhysicsRegistered&, fw::Option<const physics::bridge::ContextLink&>,
                         const physics::bridge::BodyHandle&, const physics::bridge::ColliderHandleComponent&,
                         fw::Option<const BackendReady&>>,
              fw::With<PhysicsBody>, fw::With<CollisionShape>, fw::Without<PhysicsRetiring>,
              fw::Or<fw::Without<BackendReady>, fw::Changed<PhysicsRegistered>, fw::Changed<BackendReady>>>
        entities,
    fw::Query<std::tuple<fw::Entity, const physics::bridge::PhysicsContext&>> contexts,
    fw::Option<fw::Res<physics::bridge::DefaultContextEntity>> default_context);

}  // namespace kelvo::engine
