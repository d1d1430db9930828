/*
 * Carries entities with a PhysicsBody and a CollisionShape into the physics backend and out again.
 * register_bodies checks the components, translates them for the bridge and stamps the entity with
 * a fresh generation. confirm_backend later compares the bridge's maps with the physics world and,
 * once they agree, marks that generation as ready. release_bodies undoes the registration when the
 * body or the shape component is gone.
 */
#include "kelvo/engine/physics/lifecycle.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/engine/physics/joints.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::engine {

namespace bridge = physics::bridge;

namespace {

// NaN and infinity fail these three tests, so callers need no separate check.
bool finite_positive(float x) { return std::isfinite(x) && x > 0.f; }
bool finite_non_negative(float x) { return std::isfinite(x) && x >= 0.f; }
bool within(float x, float lo, float hi) { return std::isfinite(x) && x >= lo && x <= hi; }

constexpr float HALF_PI = std::numbers::pi_v<float> / 2.f;
constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();

void warn(const char* message, fw::Entity e) {
  FW_WARN_F(PHYSICS_LOG_TARGET, {{"entity", fw::to_string(e)}}, "{}", message);
}

// Stops at the maximum instead of wrapping, so a counter cannot fall back to zero.
std::uint64_t saturating_inc(std::uint64_t v) { return v == MAX_U64 ? v : v + 1; }

}  // namespace

// The meaning of v depends on the tag: half extents for a cuboid, the radius for a ball, half
// height and radius for CapsuleY, two end points and a radius for Capsule. Bad numbers or an
// unknown tag give nullopt, which register_bodies takes as a reason to skip the entity.
std::optional<bridge::ColliderShape> shape_to_collider(const CollisionShape& s) {
  const float* v = s.v;
  switch (s.tag) {
    case CollisionShape::Cuboid:
      // This has to come before the fmin test: fmin ignores a NaN operand, so {NaN, 1, 1} would
      // yield 1 and pass as positive.
      if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]))) return std::nullopt;
      if (!(std::fmin(v[0], std::fmin(v[1], v[2])) > 0.f)) return std::nullopt;
      return bridge::ColliderShape{geometry::make_cuboid({v[0], v[1], v[2]})};
    case CollisionShape::Ball:
      if (!finite_positive(v[0])) return std::nullopt;
      return bridge::ColliderShape{geometry::make_ball(v[0])};
    case CollisionShape::CapsuleY:
      // A zero half height of either sign is a ball-like capsule.
      if (!std::isfinite(v[0]) || v[0] < 0.f || !finite_positive(v[1])) return std::nullopt;
      // Negative zero gets past the `< 0` test above; fabs turns it into plain zero.
      return bridge::ColliderShape{geometry::make_capsule_y(std::fabs(v[0]), v[1])};
    case CollisionShape::Capsule:
      for (int i = 0; i < 6; ++i)
        if (!std::isfinite(v[i])) return std::nullopt;
      if (!finite_positive(v[6])) return std::nullopt;
      return bridge::ColliderShape{geometry::make_capsule({v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6])};
  }
  return std::nullopt;
}

// Two limits depend on other fields: the nudge may be at most a tenth of the offset (0.001 for an
// offset of 0.01), and the slide angle may not lie below the climb angle. The autostep width is
// checked even when autostep is off.
bool valid_controller_settings(const CharacterControllerSettings& s) {
  return within(s.offset, 0.001f, 0.1f) && within(s.normal_nudge_factor, 0.000001f, 0.1f * s.offset) &&
         within(s.autostep_max_height, 0.f, 1.f) && within(s.autostep_min_width, 0.01f, 2.f) &&
         within(s.snap_to_ground, 0.f, 1.f) && within(s.max_slope_climb_angle, 0.f, HALF_PI) &&
         within(s.min_slope_slide_angle, s.max_slope_climb_angle, HALF_PI) && within(s.push_strength, 0.f, 100.f);
}

// Zero is accepted for each of these values, mass included; negative and non-finite ones are not.
bool valid_material(const PhysicsMaterial& m) {
  return finite_non_negative(m.mass) && finite_non_negative(m.linear_damping) &&
         finite_non_negative(m.angular_damping) && finite_non_negative(m.friction) &&
         finite_non_negative(m.restitution);
}

bridge::KinematicCharacterController bridge_character_controller(const CharacterControllerSettings& s,
                                                                 const CollisionLayers& layers) {
  bridge::KinematicCharacterController c;
  physics::CharacterController& k = c.settings;
  k.offset = physics::ControllerLength::absolute(s.offset);
  k.normal_nudge = s.normal_nudge_factor;
  // A height of zero means no autostep, stored as an empty optional and not as a step of height
  // zero. Ground snap below works the same way.
  if (s.autostep_max_height > 0.f)
    k.autostep = physics::StepSettings{physics::ControllerLength::absolute(s.autostep_max_height),
                                       physics::ControllerLength::absolute(s.autostep_min_width), false};
  else
    k.autostep.reset();
  if (s.snap_to_ground > 0.f)
    k.ground_snap = physics::ControllerLength::absolute(s.snap_to_ground);
  else
    k.ground_snap.reset();
  k.max_climb_angle = s.max_slope_climb_angle;
  k.min_slide_angle = s.min_slope_slide_angle;
  c.filter_groups = bridge::CollisionGroups{layers.memberships, layers.filters, physics::InteractionTestMode::And};
  // Characters push bodies through push_dynamic_bodies only.
  c.apply_impulse_to_dynamic_bodies = false;
  return c;
}

// A Character is position-based kinematic, so its controller moves it and forces do not. A kind
// outside the enum ends up Fixed, which cannot move.
bridge::BodyKind bridge_body_kind(PhysicsBody body) {
  switch (body.kind) {
    case PhysicsBody::Static:
      return bridge::BodyKind::Fixed;
    case PhysicsBody::Dynamic:
      return bridge::BodyKind::Dynamic;
    case PhysicsBody::KinematicVelocity:
      return bridge::BodyKind::KinematicVelocityBased;
    case PhysicsBody::KinematicPosition:
    case PhysicsBody::Character:
      return bridge::BodyKind::KinematicPositionBased;
  }
  return bridge::BodyKind::Fixed;
}

namespace detail {
// One counter for the whole process, so worlds share it and no two registrations get the same
// number.
std::atomic<std::uint64_t>& registration_generation_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}
}  // namespace detail

// Hands out 0, 1, 2 and so on. Relaxed order is enough because only uniqueness matters, not the
// order of other memory.
std::uint64_t next_registration_generation() {
  std::atomic<std::uint64_t>& c = detail::registration_generation_counter();
  std::uint64_t cur = c.load(std::memory_order_relaxed);
  for (;;) {
    // Wrapping would reissue old numbers, and a stale BackendReady could then match a new
    // registration.
    if (cur == MAX_U64) fw::fatal("physics lifecycle generation exhausted");
    // On failure, which the weak form may also report without a rival, cur is reloaded and the
    // exhaustion test runs again.
    if (c.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) return cur;
  }
}

// Picks up entities that are not yet registered and those whose PhysicsBody changed. A changed
// CollisionShape alone does not bring a registered entity back here.
void register_bodies(fw::Commands commands,
                     fw::Query<BodyRegistration, fw::Or<fw::Without<PhysicsRegistered>, fw::Changed<PhysicsBody>>,
                               fw::Without<PhysicsAdmissionPending>>
                         bodies) {
  for (auto [entity, body, shape, layers, settings, material, impulse] : bodies) {
    const CharacterControllerSettings controller = settings ? *settings : CharacterControllerSettings{};
    // The checks run before the first insert, so a rejected entity is left as it was: a new one
    // stays unregistered and is tried again, a registered one keeps its earlier registration.
    if (body.kind == PhysicsBody::Character && !valid_controller_settings(controller)) {
      warn("invalid character controller settings", entity);
      continue;
    }
    std::optional<bridge::ColliderShape> collider = shape_to_collider(shape);
    if (!collider) {
      warn("invalid collision shape", entity);
      continue;
    }
    if (material && !valid_material(*material)) {
      warn("invalid physics material", entity);
      continue;
    }
    const CollisionLayers groups = layers ? *layers : CollisionLayers{};
    const std::uint64_t generation = next_registration_generation();
    auto e = commands.entity(entity);
    // The velocity is reset as well, so registering again, for instance after a change of kind,
    // brings a moving body to a stop.
    e.insert(bridge::BodyType{bridge_body_kind(body)}, std::move(*collider),
             bridge::CollisionGroups{groups.memberships, groups.filters, physics::InteractionTestMode::And},
             PhysicsRegistered{shape, generation, body}, bridge::Velocity{});
    // The old confirmation belongs to the previous generation. PhysicsRetiring must go too, since
    // confirm_backend passes over entities that carry it.
    e.remove<BackendReady, PhysicsRetiring>();
    if (material) {
      e.insert(bridge::ExtraSolverIterations{material->extra_solver_iterations}, bridge::ColliderMass{material->mass},
               bridge::Damping{material->linear_damping, material->angular_damping},
               bridge::Friction{material->friction}, bridge::Restitution{material->restitution},
               bridge::Ccd{material->ccd});
    }
    if (body.kind == PhysicsBody::Character) {
      // push_dynamic_bodies queries this component, so a character without settings of its own
      // gets the defaults.
      if (!settings) e.insert(CharacterControllerSettings{});
      e.insert(bridge_character_controller(controller, groups));
    } else {
      // Added only when missing; overwriting it would lose a pending impulse and its counters.
      // Without the component apply_impulses would not see the body.
      if (body.kind == PhysicsBody::Dynamic && !impulse) e.insert(PhysicsImpulse{});
      // The entity may have been a Character before, and its controller must not outlive the
      // change.
      e.remove<bridge::KinematicCharacterController, bridge::KinematicCharacterControllerOutput>();
    }
  }
}

// Also clears the state that game code reads, so a released entity does not go on showing its last
// velocity or ground contact.
void release_bodies(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Option<fw::Mut<PhysicsImpulse>>, fw::Option<fw::Mut<PhysicsMotion>>,
                         fw::Option<fw::Mut<CharacterMotion>>>,
              fw::With<PhysicsRegistered>, fw::Or<fw::Without<PhysicsBody>, fw::Without<CollisionShape>>>
        released) {
  for (auto [entity, impulse, motion, character] : released) {
    if (motion) (*motion).write() = PhysicsMotion{};
    if (character) {
      CharacterMotion& c = (*character).write();
      c.desired_translation = {};
      c.effective_translation = {};
      c.grounded = false;
      c.sliding_down_slope = false;
    }
    if (impulse) {
      PhysicsImpulse& i = (*impulse).write();
      // An impulse still waiting can no longer be applied, so it is counted as rejected and does
      // not vanish unnoticed. The counters themselves are kept.
      if (i.pending) i.rejected = saturating_inc(i.rejected);
      i.linear = {};
      i.angular = {};
      i.pending = false;
    }
    // Removing PhysicsRegistered takes the entity out of this query, so one release runs once.
    commands.entity(entity)
        .remove<PhysicsRegistered, BackendReady, bridge::BodyType, bridge::ColliderShape, bridge::CollisionGroups,
                bridge::Velocity, bridge::ColliderMass, bridge::Damping, bridge::Friction, bridge::Restitution,
                bridge::Ccd, bridge::ExtraSolverIterations>();
    // With InstalledJoint gone, a PhysicsJoint that stays behind is treated as new if the entity
    // is registered again.
    commands.entity(entity)
        .remove<bridge::KinematicCharacterController, bridge::KinematicCharacterControllerOutput,
                bridge::ExternalImpulse, bridge::ImpulseJointComponent, InstalledJoint>();
  }
}

void confirm_backend(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const PhysicsRegistered&, fw::Option<const bridge::ContextLink&>,
                         const bridge::BodyHandle&, const bridge::ColliderHandleComponent&,
                         fw::Option<const BackendReady&>>,
              fw::With<PhysicsBody>, fw::With<CollisionShape>, fw::Without<PhysicsRetiring>,
              fw::Or<fw::Without<BackendReady>, fw::Changed<PhysicsRegistered>, fw::Changed<BackendReady>>>
        entities,
    fw::Query<std::tuple<fw::Entity, const bridge::PhysicsContext&>> contexts,
    fw::Option<fw::Res<bridge::DefaultContextEntity>> default_context) {
  for (auto [entity, registered, link, body, collider, ready] : entities) {
    // Inserting BackendReady triggers the Changed filter again; this test ends that round. With
    // ready at 6 and registered at 7 the checks below run.
    if (ready && ready->generation == registered.generation) continue;
    // The entity's own link wins over the default context. With neither, the empty entity should
    // match no context and the body waits.
    const fw::Entity context_entity = link ? link->context : (default_context ? default_context->entity : fw::Entity{});
    const bridge::PhysicsContext* ctx = nullptr;
    for (auto [ce, c] : contexts)
      if (ce == context_entity) ctx = &c;
    if (ctx == nullptr) continue;
    // The component handles alone are not enough: the context's maps must name the same handles,
    // the body must exist, and the collider must hang on that very body. Any mismatch leaves the
    // entity unready for a later run.
    const auto b = ctx->entity_to_body.find(entity);
    const auto c = ctx->entity_to_collider.find(entity);
    if (b == ctx->entity_to_body.end() || b->second != body.handle) continue;
    if (c == ctx->entity_to_collider.end() || c->second != collider.handle) continue;
    if (!ctx->world->bodies.contains(body.handle)) continue;
    const physics::Collider* col = ctx->world->colliders.get(collider.handle);
    if (col == nullptr || !col->parent || col->parent->handle != body.handle) continue;
    commands.entity(entity).insert(BackendReady{registered.generation});
  }
}

}  // namespace kelvo::engine
