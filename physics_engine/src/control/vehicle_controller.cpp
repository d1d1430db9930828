/*
 * Simulates a vehicle as one chassis body held up by rays instead of wheel bodies. A step places
 * the wheels from the chassis pose, casts a ray per wheel and derives suspension forces, applies
 * those as impulses, then works out side and rolling impulses limited by friction, and last
 * advances the wheel spin. The stages hand data on through the Wheel fields and the per-wheel
 * direction arrays, so their order matters: friction needs the contact and suspension force found
 * earlier in the same step. Impulses go to the chassis alone.
 */
#include "kelvo/physics/control/vehicle_controller.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/narrow_phase/solver_contact_rules.hpp"
#include "kelvo/physics/queries/query_pipeline.hpp"

namespace kelvo::physics {

namespace {

// A zero-length vector makes inv infinite and yields the zero vector instead of NaNs, which
// matters when an axle is parallel to the contact normal.
Vec3 normalize_or_zero(Vec3 v) {
  const float inv = 1.f / norm(v);
  return std::isfinite(inv) && inv > 0.f ? v * inv : Vec3{};
}
float inv(float x) { return std::fabs(x) > 1e-20f ? 1.f / x : 0.f; }
// An axis index above 2 gives a zero vector. As the forward axis this leaves the speed unsigned,
// and as the up axis it turns off the roll adjustment of side impulses.
Vec3 unit_or_zero(std::uint8_t i) { return i <= 2 ? Vec3::unit(i) : Vec3{}; }

RigidBody& chassis_of(RigidBodySet& bodies, RigidBodyHandle h) {
  RigidBody* b = bodies.get_mut(h);
  if (b == nullptr) fw::fatal("No element at index");
  return *b;
}

// The rolling denominator of one body at p along f (0 without a body).
float rolling_denominator(const RigidBody* b, Point3 p, Vec3 f) {
  if (b == nullptr) return 0.f;
  const Vec3 r = p - b->world_center_of_mass;
  // Speed gained along f at p per unit of impulse along f: the inverse mass plus the share from
  // the spin that the lever arm r causes.
  return b->local_mass_properties.inv_mass + dot(f, cross(b->effective_world_inv_inertia * cross(r, f), r));
}

}  // namespace

// Connection, direction and axle are in chassis space; update() transforms them to world space on
// each step. Tuning values are copied, so later changes to t do not reach this wheel.
Wheel& RayCastVehicleController::add_wheel(Point3 connection, Vec3 direction, Vec3 axle, float rest_length,
                                           float radius, const WheelTuning& t) {
  Wheel w;
  w.chassis_connection_point = connection;
  w.direction = direction;
  w.axle = axle;
  w.suspension_direction = direction;
  w.axle_direction = axle;
  w.suspension_rest_length = rest_length;
  w.radius = radius;
  w.suspension_stiffness = t.suspension_stiffness;
  w.suspension_compression = t.suspension_compression;
  w.suspension_damping = t.suspension_damping;
  w.max_suspension_travel = t.max_suspension_travel;
  w.side_friction_stiffness = t.side_friction_stiffness;
  w.friction_slip = t.friction_slip;
  w.max_suspension_force = t.max_suspension_force;
  w.roll_influence = WHEEL_ROLL_INFLUENCE;
  wheels.push_back(w);
  return wheels.back();
}

void RayCastVehicleController::update(float dt, const VehicleQueryContext& ctx) {
  RigidBodySet& bodies = *ctx.bodies;
  if (bodies.get(chassis) == nullptr) fw::fatal("No element at index");
  {
    const RigidBody& body = *bodies.get(chassis);
    const Isometry& pose = body.position;
    for (Wheel& w : wheels) {
      w.is_in_contact = false;
      w.hard_point = pose.transform_point(w.chassis_connection_point);
      w.suspension_direction = pose.transform_vector(w.direction);
      // Steering turns the axle about the axis opposite to the suspension direction. A zero angle
      // takes the identity below, so no rotation is built from a zero axis.
      const Vec3 steer = -w.suspension_direction * w.steering;
      const Quat rot = norm_squared(steer) > 0.f ? Quat::from_scaled_axis(steer) : Quat::identity();
      w.axle_direction = rot.rotate(pose.transform_vector(w.axle));
      // Uses the suspension length left from before this step, since the new ray has not been cast
      // yet.
      w.center = w.hard_point + w.suspension_direction * w.suspension_length;
    }
    const Vec3 forward = pose.transform_vector(unit_or_zero(index_forward_axis));
    current_vehicle_speed = norm(body.linvel);
    if (dot(forward, body.linvel) < 0.f) current_vehicle_speed = -current_vehicle_speed;

    const QueryPipeline qp(*ctx.dispatcher, *ctx.tree, bodies, *ctx.colliders, ctx.filter);
    for (Wheel& w : wheels) {
      const float length = w.suspension_rest_length + w.radius;
      // The ray vector spans the full reach, rest length plus radius, so a hit time between 0 and
      // 1 is a fraction of that reach and not a distance.
      const Vec3 d = w.suspension_direction * length;
      w.contact_point = w.hard_point + d;
      w.ground_collider.reset();
      const auto hit = qp.cast_ray_with_normal({w.hard_point, d}, 1.f, true);
      if (!hit) {
        w.suspension_length = w.suspension_rest_length;
        w.suspension_relative_velocity = 0.f;
        w.contact_normal = -w.suspension_direction;
        w.clipped_inv_contact_dot_suspension = 1.f;
        continue;
      }
      const float t = hit->second.time_of_impact;
      Vec3 n = hit->second.normal;
      if (t == 0.f) {
        // Started inside the ground: the surface is where the ray leaves it.
        const Collider& c = ctx.colliders->index(hit->first);
        // The reverse ray starts at the far end and looks for the exit surface. An outward normal
        // there points along the suspension, so it is negated to oppose the suspension like that
        // of an ordinary hit.
        if (const auto back = c.shape->cast_ray(c.position, {w.hard_point + d, -d}, 1.f, false)) n = -back->normal;
        if (n == Vec3{}) n = -w.suspension_direction;
      }
      w.contact_normal = n;
      w.is_in_contact = true;
      w.ground_collider = hit->first;
      // Subtracting the radius turns the hit distance into a spring length. With rest length 0.3,
      // radius 0.4 and t = 0.8, 0.7 * 0.8 - 0.4 gives 0.16; a travel of 0.1 allows 0.2 to 0.4, so
      // the result is 0.2.
      w.suspension_length =
          std::clamp(length * t - w.radius, w.suspension_rest_length - w.max_suspension_travel,
                     w.suspension_rest_length + w.max_suspension_travel);
      w.contact_point = w.hard_point + d * t;
      const float denom = dot(n, w.suspension_direction);
      // At grazing angles 1 / denom would blow up, so the factor is fixed at 10, the value it
      // reaches at the limit of -0.1, and the damping velocity is dropped.
      if (denom >= -0.1f) {
        w.suspension_relative_velocity = 0.f;
        w.clipped_inv_contact_dot_suspension = 10.f;
      } else {
        // Converts motion along the normal into motion along the suspension: a ray straight into
        // the surface has denom -1 and k 1, while denom -0.5 gives k 2.
        const float k = -1.f / denom;
        w.suspension_relative_velocity = dot(n, velocity_at(&body, w.contact_point)) * k;
        w.clipped_inv_contact_dot_suspension = k;
      }
    }

    const float inv_mass = body.local_mass_properties.inv_mass;
    // A chassis with zero inverse mass gets mass 0, which makes the suspension forces below zero.
    const float mass = inv_mass == 0.f ? 0.f : 1.f / inv_mass;
    for (Wheel& w : wheels) {
      if (!w.is_in_contact) {
        w.suspension_force = 0.f;
        continue;
      }
      // A negative relative velocity means the chassis is closing in on the ground, so the
      // compression coefficient applies; otherwise the spring is extending.
      const float damping = w.suspension_relative_velocity < 0.f ? w.suspension_compression : w.suspension_damping;
      const float f = (w.suspension_rest_length - w.suspension_length) * w.suspension_stiffness *
                          w.clipped_inv_contact_dot_suspension -
                      damping * w.suspension_relative_velocity;
      // Stiffness and damping act per unit of chassis mass, so the same tuning gives the same
      // acceleration on a heavier chassis. The clamp below lets the spring push but not pull.
      const float fm = f * mass;
      w.suspension_force = fm > 0.f ? fm : 0.f;
    }
  }

  {
    RigidBody& body = chassis_of(bodies, chassis);
    for (Wheel& w : wheels) {
      if (w.engine_force > 0.f) body.wake_up();
      body.apply_impulse_at_point(w.contact_normal * (std::min(w.suspension_force, w.max_suspension_force) * dt),
                                  w.contact_point, false);
    }
  }

  if (!wheels.empty()) {
    // Entries of airborne wheels may hold old directions. They are not read, because the impulses
    // of those wheels stay zero.
    forward_directions.resize(wheels.size());
    axle_directions.resize(wheels.size());
    std::size_t on_ground = 0;
    for (Wheel& w : wheels) {
      on_ground += w.ground_collider.has_value();
      w.side_impulse = 0.f;
      w.forward_impulse = 0.f;
    }
    const RigidBody& body = *bodies.get(chassis);
    for (std::size_t i = 0; i < wheels.size(); ++i) {
      Wheel& w = wheels[i];
      if (!w.ground_collider) continue;
      const Collider* ground = ctx.colliders->get(*w.ground_collider);
      if (ground == nullptr) fw::fatal("No element at index");
      const Vec3 n = w.contact_normal;
      // Removing the normal part of the axle puts the side direction in the contact plane; the
      // forward direction is then perpendicular to both.
      const Vec3 a = normalize_or_zero(w.axle_direction - n * dot(w.axle_direction, n));
      const Vec3 f = normalize_or_zero(cross(n, a));
      axle_directions[i] = a;
      forward_directions[i] = f;
      const Vec3 r1 = w.contact_point - body.world_center_of_mass;
      const RigidBody* g = ground->parent ? bodies.get(ground->parent->handle) : nullptr;
      float j = 0.f;
      float u = 0.f;
      if (g != nullptr && is_dynamic_like(g->kind)) {
        const Vec3 r2 = w.contact_point - g->world_center_of_mass;
        j = body.local_mass_properties.inv_mass + g->local_mass_properties.inv_mass +
            norm_squared(body.effective_world_inv_inertia * cross(r1, a)) +
            norm_squared(g->effective_world_inv_inertia * cross(r2, -a));
        u = dot(a, velocity_at(&body, w.contact_point) - velocity_at(g, w.contact_point));
      } else {
        j = body.local_mass_properties.inv_mass + norm_squared(body.effective_world_inv_inertia * cross(r1, a));
        u = dot(a, velocity_at(&body, w.contact_point));
      }
      // Cancels a fifth of the sideways speed per step at stiffness 1. With u = 2 and j = 0.001
      // the impulse is -400; a j near zero makes inv return 0, so no impulse results.
      w.side_impulse = -0.2f * u * inv(j) * w.side_friction_stiffness;
    }

    bool sliding = false;
    for (std::size_t i = 0; i < wheels.size(); ++i) {
      Wheel& w = wheels[i];
      w.forward_impulse = 0.f;
      w.skid_info = 1.f;
      if (!w.ground_collider) continue;
      float rolling = 0.f;
      if (w.engine_force != 0.f) {
        rolling = w.engine_force * dt;
      } else {
        if (on_ground == 0) fw::fatal("assertion failed: num_wheels_on_ground > 0");
        const Collider* ground = ctx.colliders->get(*w.ground_collider);
        const RigidBody* g = ground != nullptr && ground->parent ? bodies.get(ground->parent->handle) : nullptr;
        const Vec3 f = forward_directions[i];
        const Point3 p = w.contact_point;
        const float wv = dot(f, velocity_at(&body, p) - velocity_at(g, p));
        const float denom = rolling_denominator(&body, p, f) + rolling_denominator(g, p, f);
        // The impulse that would stop the rolling is shared among the grounded wheels and limited
        // by the brake. The brake is an impulse per step, not scaled by dt as the engine force is,
        // and must not be negative because std::clamp needs ordered bounds. A zero brake lets the
        // wheel roll freely.
        rolling = std::clamp(-wv * (1.f / denom) / static_cast<float>(on_ground), -w.brake, w.brake);
      }
      const float q = w.suspension_force * dt * w.friction_slip;
      w.forward_impulse = rolling;
      // The forward impulse counts half against the friction limit q. With forward 60, side 40 and
      // q 25, the length of (30, 40) is 50, so skid_info becomes 0.5 and the impulses shrink to 30
      // and 20.
      const float x = w.forward_impulse * 0.5f;
      const float y = w.side_impulse * 1.f;
      if (x * x + y * y > q * q) {
        sliding = true;
        w.skid_info = q * inv(std::sqrt(x * x + y * y));
      }
    }
    if (sliding)
      for (Wheel& w : wheels)
        if (w.skid_info < 1.f) {
          w.forward_impulse *= w.skid_info;
          w.side_impulse *= w.skid_info;
        }

    RigidBody& chassis_body = chassis_of(bodies, chassis);
    const Vec3 up = chassis_body.position.transform_vector(unit_or_zero(index_up_axis));
    for (std::size_t i = 0; i < wheels.size(); ++i) {
      const Wheel& w = wheels[i];
      if (w.forward_impulse != 0.f)
        chassis_body.apply_impulse_at_point(forward_directions[i] * w.forward_impulse, w.contact_point, false);
      if (w.side_impulse != 0.f) {
        // Moves the point of application along the up axis toward the height of the center of mass
        // to reduce body roll. With the contact 0.5 below and roll_influence 0.1, it ends up 0.05
        // below; an influence of 1 leaves it at the contact.
        const Point3 at =
            w.contact_point -
            up * (dot(up, w.contact_point - chassis_body.world_center_of_mass) * (1.f - w.roll_influence));
        chassis_body.apply_impulse_at_point(axle_directions[i] * w.side_impulse, at, false);
      }
    }
  }

  RigidBody& body = chassis_of(bodies, chassis);
  for (Wheel& w : wheels) {
    if (w.is_in_contact) {
      const Vec3 f = normalize_or_zero(cross(w.contact_normal, w.axle_direction));
      // Rolling without slip: 5 units per second with dt 0.02 and radius 0.5 turns the wheel by
      // 0.2 radians. The radius must not be zero.
      w.delta_rotation = dot(f, velocity_at(&body, w.hard_point)) * dt / w.radius;
    }
    w.rotation += w.delta_rotation;
    // A wheel in the air keeps its last delta, so it spins on and loses one percent per step.
    w.delta_rotation *= 0.99f;
  }
}

}  // namespace kelvo::physics
