/*
 * Moves data between the game's motion components and the physics bridge. Before a step, kinematic
 * targets become velocities, character wishes go to the controllers and pending impulses go to the
 * bodies. Afterwards the results are copied back into CharacterMotion and PhysicsMotion.
 * push_dynamic_bodies turns character hits into pending impulses, which apply_impulses hands over
 * when it next runs.
 */
#include "kelvo/engine/physics/motion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo::engine {

namespace bridge = physics::bridge;

namespace {

constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();
constexpr float MAX_IMPULSE_LENGTH = 100000.f;
constexpr std::size_t MAX_PUSHED = 32;

std::uint64_t saturating_inc(std::uint64_t v) { return v == MAX_U64 ? v : v + 1; }
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
Vec3 to_vec(fw::Vec3 v) { return {v.x, v.y, v.z}; }

}  // namespace

// Marks the velocity as changed without altering it, so change-filtered queries see the body
// again. With no target left, drive_kinematic_targets writes zero velocity.
void PhysicsKinematicTarget::on_remove(fw::DeferredWorld& world, fw::HookContext ctx) {
  if (auto v = world.get_mut<bridge::Velocity>(ctx.entity)) v->set_changed();
}

void drive_kinematic_targets(fw::Res<fw::Time<fw::Fixed>> clock, KinematicDriveQuery bodies) {
  const float dt = clock->timestep().as_secs_f32();
  for (auto [body, transform, target, velocity] : bodies) {
    if (body.kind != PhysicsBody::KinematicVelocity) continue;
    bridge::Velocity v;
    if (target) {
      // The speed that covers the whole distance in one step: 0.1 m at 60 steps per second gives 6
      // m/s.
      v.linear = (target->translation - to_vec(transform.translation)) / dt;
      const fw::Quat& r = transform.rotation;
      // Target times the inverse of the current rotation is the turn still to make, in world
      // space.
      geometry::Quat q = target->rotation * geometry::Quat{-r.x, -r.y, -r.z, r.w};
      // q and −q are the same rotation; a non-negative w picks the shorter way, so 270° becomes
      // 90° the other way.
      if (q.w < 0.f) q = {-q.x, -q.y, -q.z, -q.w};
      const float len = std::sqrt(geometry::dot(q, q));
      q = {q.x / len, q.y / len, q.z / len, q.w / len};
      const Vec3 axis{q.x, q.y, q.z};
      const float s = geometry::norm(axis);
      // Below this length the axis has no usable direction, and the angular velocity stays zero.
      // For a 90° turn s and w are both about 0.707, atan2 gives π/4, and doubling gives π/2.
      if (s >= 1e-8f) v.angular = axis / s * (2.f * std::atan2(s, q.w) / dt);
    }
    // Writes only on a difference, so a steady body does not count as changed.
    if (!(*velocity == v)) velocity.write() = v;
  }
}

void feed_character_motion(
    fw::Query<std::tuple<fw::Mut<CharacterMotion>, fw::Mut<bridge::KinematicCharacterController>>,
              fw::Without<PhysicsAdmissionStaged>>
        characters) {
  for (auto [motion, controller] : characters) {
    const Vec3 wish = motion->desired_translation;
    controller.write().translation = finite(wish) ? wish : Vec3{};
    // A wish lasts for one step; without this the character would keep walking after its driver
    // stopped writing.
    motion.write().desired_translation = {};
  }
}

void apply_impulses(fw::Commands commands,
                    fw::Query<std::tuple<fw::Entity, const PhysicsBody&, fw::Mut<PhysicsImpulse>>,
                              fw::With<bridge::BodyHandle>, fw::With<PhysicsRegistered>,
                              fw::Without<PhysicsAdmissionStaged>>
                        bodies) {
  for (auto [entity, body, impulse] : bodies) {
    // Tested before write(), so idle impulses are not marked as changed. A pending one is used up
    // below, whether applied or rejected.
    if (!impulse->pending) continue;
    PhysicsImpulse& i = impulse.write();
    if (body.kind == PhysicsBody::Dynamic) {
      commands.entity(entity).insert(bridge::ExternalImpulse{i.linear, i.angular});
      i.applied = saturating_inc(i.applied);
    } else {
      i.rejected = saturating_inc(i.rejected);
    }
    i.linear = {};
    i.angular = {};
    i.pending = false;
  }
}

void read_character_output(
    fw::Query<std::tuple<fw::Mut<CharacterMotion>, const bridge::KinematicCharacterControllerOutput&>> characters) {
  for (auto [motion, out] : characters) {
    CharacterMotion& m = motion.write();
    m.effective_translation = out.effective_translation;
    m.grounded = out.grounded;
    m.sliding_down_slope = out.sliding_down_slope;
  }
}

void read_body_velocity(fw::Query<std::tuple<const bridge::Velocity&, fw::Mut<PhysicsMotion>>> bodies) {
  for (auto [velocity, motion] : bodies) {
    PhysicsMotion& m = motion.write();
    m.linear_velocity = velocity.linear;
    m.angular_velocity = velocity.angular;
  }
}

void push_dynamic_bodies(
    fw::Res<fw::Time<fw::Fixed>> clock,
    fw::Query<std::tuple<const CharacterControllerSettings&, const bridge::KinematicCharacterControllerOutput&>,
              fw::Without<PhysicsAdmissionStaged>>
        characters,
    fw::Query<std::tuple<const PhysicsBody&, fw::Mut<PhysicsImpulse>>, fw::Without<PhysicsAdmissionStaged>> bodies) {
  const float dt = clock->timestep().as_secs_f32();
  if (!(dt > 0.f)) return;
  for (auto [settings, out] : characters) {
    const float k = settings.push_strength;
    if (!(k > 0.f)) continue;
    const float x = out.desired_translation.x;
    const float z = out.desired_translation.z;
    const float g = std::sqrt(x * x + z * z);
    if (!(g > 1e-5f) || !std::isfinite(g)) continue;
    const Vec3 m{x / g, 0.f, z / g};
    // Scales with the distance wished for in this step, not with a speed.
    const float strength = k * g;
    // The bodies pushed by this character in this step; a fixed array, so
    // the push allocates nothing (a move records at most 20 hits).
    fw::Entity pushed[MAX_PUSHED];
    std::size_t pushed_count = 0;
    for (const bridge::CharacterCollision& c : out.collisions) {
      // Several contacts with one body push it once. A hit skipped below is not recorded, so a
      // later hit on that body may still count.
      if (std::find(pushed, pushed + pushed_count, c.entity) != pushed + pushed_count) continue;
      if (!(geometry::dot(c.translation, m) > 0.f) || !c.has_details) continue;
      // The normal is in the character's own frame and must be turned into world space before its
      // horizontal part is taken.
      const Vec3 n = c.character_rotation.rotate(c.normal);
      const float h = std::sqrt(n.x * n.x + n.z * n.z);
      if (!(h > 1e-5f) || !std::isfinite(h)) continue;
      const Vec3 d{-n.x / h, 0.f, -n.z / h};
      const float r = std::max(geometry::dot(d, m), 0.f);
      if (!(r > 1e-5f)) continue;
      auto target = bodies.get(c.entity);
      if (!target) continue;
      auto [body, impulse] = *target;
      if (body.kind != PhysicsBody::Dynamic) continue;
      // Adds to what is already pending, so pushes from several characters add up. With strength
      // 0.1 and a hit at 60° to the movement, r is 0.5 and the push 0.05, unless the cap is lower.
      const Vec3 linear = impulse->linear + d * std::min(r * strength, MAX_PUSH_IMPULSE);
      const Vec3 angular = impulse->angular;
      PhysicsImpulse& i = impulse.write();
      // If the sum is not finite or too long, the earlier impulse stays as it was and this push is
      // dropped.
      if (finite(linear) && finite(angular) && geometry::norm(linear) <= MAX_IMPULSE_LENGTH &&
          geometry::norm(angular) <= MAX_IMPULSE_LENGTH) {
        i.linear = linear;
        i.angular = angular;
        i.pending = true;
      }
      if (pushed_count < MAX_PUSHED) pushed[pushed_count++] = c.entity;
    }
  }
}

}  // namespace kelvo::engine
