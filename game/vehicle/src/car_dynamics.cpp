/*
 * Advances the car's heading, velocity and suspension by one time step, with the running state
 * kept in DriveDynamics. drive_step turns the controls into a new heading and velocity but only
 * returns them; slip_state stores the velocity that is finally used and derives the slip values
 * from it. update_suspension then lets wheels and body follow the ground as damped springs.
 * Non-finite input to drive_step or update_suspension leaves the car at rest.
 */
#include "kelvo/game/vehicle/car_dynamics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fw/core/log.hpp"
#include "fw/math/quat.hpp"

namespace kelvo::game::vehicle {
namespace {

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
constexpr float GRAVITY = 9.81f;

bool finite(float v) { return std::isfinite(v); }
bool finite(fw::Vec3 v) { return finite(v.x) && finite(v.y) && finite(v.z); }

bool tuning_finite(const Tuning& t) {
  return finite(t.mass) && finite(t.power) && finite(t.grip) && finite(t.top_kph) && finite(t.zero_to_hundred) &&
         finite(t.braking) && finite(t.lean) && finite(t.tire_width) && finite(t.integrity);
}

// A faulty step leaves the car at rest; the warning is given when the
// fault starts, not on every step it lasts.
void rest_after_fault(DriveDynamics& d, const char* where) {
  if (!d.input_fault) FW_WARN("kelvo::vehicle", "{}: non-finite input; the car is held at rest", where);
  d.input_fault = true;
  d.velocity = {};
  d.yaw_rate = 0.0f;
  d.yaw_impulse = 0.0f;
}

// Zero counts as positive, so a standing car is treated as pointing its motion forward.
float sign_of(float v) { return v < 0.0f ? -1.0f : 1.0f; }

float ease(float dt, float rate) { return ease_share(dt, rate); }

}  // namespace

float wrap_heading(float a) {
  float w = std::fmod(a, TWO_PI);
  if (w < 0.0f) w += TWO_PI;
  // A tiny negative angle plus a full turn can round to the full turn itself; this keeps the
  // result below it.
  if (w >= TWO_PI) w = 0.0f;
  return w;
}

// Gives the wheel on the inside of the turn the larger angle. With steer 0.5 and wheelbase 2.6, x
// 0.8 yields about 0.58 and x -0.8 about 0.44. The floor of 0.65 keeps the divisor away from zero.
float ackermann_angle(float steer, float x, float wheelbase) {
  const float t = std::tan(steer);
  return std::atan(t / std::max(1.0f - x * t / wheelbase, 0.65f));
}

DriveStepResult drive_step(DriveDynamics& d, const VehicleSpec& spec, float yaw, float steer,
                           const DriveControls& c, float dt) {
  const Tuning& tu = spec.tuning;
  if (!finite(yaw) || !finite(steer) || !finite(c.throttle) || !finite(c.nitro) || !finite(dt) ||
      !finite(d.velocity) || !finite(d.yaw_rate) || !finite(d.yaw_impulse) || !finite(d.rear_lock) ||
      !tuning_finite(tu) || !finite(spec.wheelbase)) {
    rest_after_fault(d, "drive step");
    return {finite(yaw) ? yaw : 0.0f, {}};
  }
  d.input_fault = false;

  const fw::Vec3 f = forward_axis(yaw);
  const fw::Vec3 v = d.velocity;
  const float fwd = v.dot(f);
  const float h = std::abs(fwd);
  // Grip is an acceleration here; it limits braking, drive and cornering alike.
  const float grip = tu.grip * GRAVITY * (c.low_grip ? 0.77f : 1.0f);

  float h2s = 0.0f;  // the new signed forward speed
  float lock_target = 0.0f;
  // Throttle against the motion brakes first. The small threshold lets a nearly stopped car pull
  // away: full reverse at speed 0.01 gives -0.01 and drives, at speed 5 it brakes.
  const bool against = fwd * c.throttle < -0.02f;
  if (c.full_brake || c.handbrake || against) {
    float r = 0.0f;
    if (c.full_brake) {
      r = 1.14f * tu.braking;
      lock_target = c.handbrake ? 1.0f : 0.0f;
    } else if (c.handbrake) {
      r = std::min(0.69f * tu.braking, 0.72f * grip);
      lock_target = 1.0f;
    } else {
      r = std::abs(c.throttle) * tu.braking;
    }
    // Clamped at zero, so braking stops the car but does not push it the other way.
    h2s = sign_of(fwd) * std::max(h - std::min(r, grip) * dt, 0.0f);
  } else {
    const float drag = 0.0007f * fwd * fwd + 0.012f * h + 0.22f;
    if (std::abs(c.throttle) < 0.02f) {
      h2s = sign_of(fwd) * std::max(h - drag * dt, 0.0f);
    } else {
      // Speeds are in metres per second: a top_kph of 180 becomes 50. Reverse is held to 7.
      const float top = c.throttle < 0.0f ? 7.0f : tu.top_kph / 3.6f;
      const float nitro_top = (1.0f + 0.06f * c.nitro) * top;
      // A car already faster than its top speed is not cut down at once; drag slows it.
      const float cap = std::max(h, nitro_top);
      // Power gives less acceleration as speed rises, with 7.5 as the lowest speed in the divisor.
      // For power 300, mass 1500 and zero_to_hundred 5 the limit of 8 holds at low speed, and at
      // 30 the power term gives 4.8.
      const float a1 = std::min(720.0f * tu.power / (std::max(h, 7.5f) * tu.mass), 40.0f / tu.zero_to_hundred);
      const float ht = h / top;
      const float hn = h / nitro_top;
      // Engine push reaches zero at top, nitro push only at nitro_top, so nitro still accelerates
      // a car at its normal top speed. Nitro does nothing in reverse.
      float a = std::abs(c.throttle) * a1 * std::max(1.0f - ht * ht, 0.0f) +
                std::max(c.throttle, 0.0f) * c.nitro * std::clamp(4400.0f / tu.mass, 2.4f, 4.0f) *
                    std::max(1.0f - hn * hn * hn, 0.0f);
      a = std::min(a, grip);
      h2s = sign_of(c.throttle) * std::min(std::max(h + (a - drag) * dt, 0.0f), cap);
    }
  }

  // The rear wheels lock quickly and let go more slowly.
  const float lock_rate = lock_target == 1.0f ? 22.0f : 8.0f;
  d.rear_lock += ease(dt, lock_rate) * (lock_target - d.rear_lock);
  // Below speed 8 the lock's effect fades in proportion, so the handbrake does not swing a
  // crawling car around.
  const float lock = d.rear_lock * std::min(h, 8.0f) / 8.0f;

  // Grip divided by speed is the turn rate the tyres can hold: grip 9.81 at speed 20 without lock
  // allows about 0.52 radians per second.
  const float bound = (1.06f + 0.67f * lock) * grip / std::max(h, 3.0f);
  const float kinematic =
      std::clamp((1.0f + 0.56f * lock) * std::tan(steer) * h2s / spec.wheelbase, -bound, bound);
  const float beta = std::atan2(sign_of(fwd) * v.dot(side_axis(yaw)), std::max(h, 1.0f));
  // Sideways motion adds turn rate in proportion to beta; that part fades with steering, with rear
  // lock and below speed 8.
  const float target = (1.0f - std::abs(steer)) * (1.0f - lock) * (std::min(h, 8.0f) / 8.0f) * beta * 2.85f +
                       kinematic;
  d.yaw_rate += ease(dt, 10.0f - 3.0f * lock) * (target - d.yaw_rate);
  // Spin from collisions dies away by itself, to about 52% after 0.1 seconds.
  d.yaw_impulse *= std::exp(-6.5f * dt);
  const float new_yaw = wrap_heading(yaw + (d.yaw_rate + d.yaw_impulse) * dt);

  // Largest sideways speed change in this step. Full lock cuts the factor from 1.2 to 0.36, which
  // lets the car drift.
  const float budget = (1.2f - 0.84f * lock) * grip * dt;
  const float df = h2s - fwd;
  const fw::Vec3 v1 = v + f * df;
  const fw::Vec3 r1 = side_axis(new_yaw);
  const float k = c.low_grip ? 5.3f : 8.8f;
  const float lat = std::clamp(v1.dot(r1) * ease(dt, (1.0f - 0.87f * lock) * k), -budget, budget);
  // Braking or driving and cornering share one grip budget. If both ask for their full part, e is
  // about 1.41 and each is scaled to about 71%. The small floors avoid dividing by zero when dt is
  // zero.
  const float e = std::hypot(df / std::max(grip * dt, 0.00001f), lat / std::max(budget, 0.00001f));
  const fw::Vec3 nv = v + (f * df - r1 * lat) / std::max(e, 1.0f);
  return {new_yaw, nv};
}

// Returns the signed forward speed. Speeds below 0.018 are set to zero in the caller's velocity
// too, so the car comes fully to rest.
float slip_state(DriveDynamics& d, float yaw, fw::Vec3& velocity, float wheelbase) {
  if (velocity.length_squared() < 0.000324f) velocity = {};
  d.velocity = velocity;
  const float u = velocity.dot(forward_axis(yaw));
  const float w = velocity.dot(side_axis(yaw));
  // The floor of 0.18 keeps tiny sideways speeds from reading as a large angle near standstill.
  d.slip_angle = std::atan2(std::abs(w), std::max(std::abs(u), 0.18f));
  d.slip = d.rear_lock * std::abs(u) * 0.82f + std::abs(w - 0.47f * wheelbase * (d.yaw_rate + d.yaw_impulse));
  return u;
}

// Height of the tyre's lowest point when it rests on the highest of seven samples. With radius
// 0.35, a 0.15 step at 0.61 radius ahead already lifts the wheel by about 0.077, so it climbs an
// edge gradually.
float tire_contact_height(const VehicleSpec& spec, const CarGround& ground, fw::Vec3 centre, float heading) {
  const fw::Vec3 f = forward_axis(heading);
  const fw::Vec3 r = side_axis(heading);
  const float side = 0.29f * spec.tuning.tire_width;
  const float radius = spec.radius;
  float best = ground.height_at(centre);
  best = std::max(best, ground.height_at(centre + r * side));
  best = std::max(best, ground.height_at(centre - r * side));
  // The tyre's circle drops r(1 - sqrt(1 - 0.34^2)) and r(1 - sqrt(1 - 0.61^2)) at these offsets.
  best = std::max(best, ground.height_at(centre + f * (0.34f * radius)) - 0.059574544f * radius);
  best = std::max(best, ground.height_at(centre - f * (0.34f * radius)) - 0.059574544f * radius);
  best = std::max(best, ground.height_at(centre + f * (0.61f * radius)) - 0.20759857f * radius);
  best = std::max(best, ground.height_at(centre - f * (0.61f * radius)) - 0.20759857f * radius);
  return best;
}

void update_suspension(DriveDynamics& d, const VehicleSpec& spec, const CarGround& ground, fw::Vec3 position,
                       float yaw, float steer, float longitudinal_acceleration, float lateral_acceleration,
                       float dt) {
  const Tuning& tu = spec.tuning;
  if (!finite(position) || !finite(yaw) || !finite(steer) || !finite(longitudinal_acceleration) ||
      !finite(lateral_acceleration) || !finite(dt) || !tuning_finite(tu) || !finite(spec.wheelbase) ||
      !(tu.lean > 0.0f) || !(tu.mass > 0.0f)) {
    rest_after_fault(d, "suspension");
    return;
  }
  d.input_fault = false;

  // Natural frequencies of wheel and body: more lean makes both softer, more mass only the body.
  // With lean 1 and mass 1750, wb is 8. Both divisors are positive because of the check above.
  const float ww = 23.0f / std::sqrt(tu.lean);
  const float wb = std::sqrt(112000.0f / tu.mass) / std::sqrt(tu.lean);
  const std::size_t n = std::min<std::size_t>(spec.wheels.size(), 4);
  // Kept before anything changes, so that the view can blend between the two samples.
  d.previous = d.body;
  BodySample& b = d.body;
  const fw::Quat heading = fw::Quat::from_rotation_y(yaw);

  // Heights enter these sums halved, which makes each a mean when an axle or side has two wheels.
  float front = 0.0f, rear = 0.0f, right = 0.0f, left = 0.0f, right_x = 0.0f, left_x = 0.0f, mean = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    const WheelPlacement& w = spec.wheels[k];
    const fw::Vec3 centre = position + heading * fw::Vec3{w.at[0], 0.0f, w.at[2]};
    const float angle = w.front ? ackermann_angle(steer, w.at[0], spec.wheelbase) : 0.0f;
    const float c = tire_contact_height(spec, ground, centre, yaw + angle);
    b.contact_heights[k] = c;
    float& h = b.wheel_heights[k];
    if (d.suspension_ready) {
      float& s = d.wheel_vertical_speed[k];
      // Speed is updated before height, and the height uses the new speed; swapping the two makes
      // the spring less stable.
      s += (-1.75f * ww * s + (c - h) * ww * ww) * dt;
      h += s * dt;
      // A wheel cannot sink into the ground; on contact its downward speed is dropped.
      if (h < c) {
        h = c;
        s = std::max(s, 0.0f);
      }
    } else {
      h = c;
    }
    (w.front ? front : rear) += h / 2.0f;
    if (w.at[0] > 0.0f) {
      right_x += w.at[0] / 2.0f;
      right += h / 2.0f;
    } else {
      left_x += w.at[0] / 2.0f;
      left += h / 2.0f;
    }
    mean += h;
  }
  if (n > 0) mean /= static_cast<float>(n);

  // A higher rear tips the nose down, while acceleration lifts it: with lean 1, an acceleration of
  // 8 adds about -0.037.
  float pitch_target = (rear - front) / spec.wheelbase -
                       tu.lean * std::clamp(longitudinal_acceleration, -11.0f, 8.0f) * 0.0046f;
  // The floor of 1 keeps the divisor positive when the wheels do not span both sides.
  float roll_target = (right - left) / std::max(right_x - left_x, 1.0f) +
                      tu.lean * std::clamp(lateral_acceleration, -10.0f, 10.0f) * 0.0061f;
  pitch_target = std::clamp(pitch_target, -0.15f, 0.15f);
  roll_target = std::clamp(roll_target, -0.17f, 0.17f);

  if (d.suspension_ready) {
    d.body_vertical_speed += (-1.57f * wb * d.body_vertical_speed + (mean - b.body_height) * wb * wb) * dt;
    b.body_height += d.body_vertical_speed * dt;
    const float wp = 0.87f * wb;
    d.pitch_rate += (-1.5f * wp * d.pitch_rate + (pitch_target - b.body_pitch) * wp * wp) * dt;
    b.body_pitch += d.pitch_rate * dt;
    const float wr = 1.17f * wb;
    d.roll_rate += (-1.77f * wr * d.roll_rate + (roll_target - b.body_roll) * wr * wr) * dt;
    b.body_roll += d.roll_rate * dt;
  } else {
    // The first step takes the targets directly, so the car does not bounce into place.
    d.body_vertical_speed = 0.0f;
    d.pitch_rate = 0.0f;
    d.roll_rate = 0.0f;
    b.body_height = mean;
    b.body_pitch = pitch_target;
    b.body_roll = roll_target;
  }

  const float compression = 0.086f * tu.lean;
  const float droop = 0.119f * tu.lean;
  const fw::Quat tilt = fw::Quat::from_rotation_x(b.body_pitch) * fw::Quat::from_rotation_z(b.body_roll);
  std::array<float, 4> mount{};
  for (std::size_t k = 0; k < n; ++k) {
    const auto& at = spec.wheels[k].at;
    mount[k] = (tilt * fw::Vec3{at[0], at[1], at[2]}).y - at[1];
    // Lifts the body until no wheel needs more than full compression: contact 0.30, mount 0.05 and
    // compression 0.086 require at least 0.164.
    b.body_height = std::max(b.body_height, b.contact_heights[k] - mount[k] - compression);
  }
  // A separate loop, because each wheel's limits depend on the body height after all wheels have
  // raised it. Ground contact may widen the upper limit.
  for (std::size_t k = 0; k < n; ++k) {
    float& h = b.wheel_heights[k];
    const float lo = b.body_height + mount[k] - droop;
    const float hi = std::max(b.body_height + mount[k] + compression, b.contact_heights[k]);
    h = std::clamp(h, lo, hi);
    b.wheel_travel[k] = h - b.body_height - mount[k];
  }
  // On the first step both samples are made equal, so nothing blends from an unset pose; this must
  // precede setting the flag.
  if (!d.suspension_ready) d.previous = d.body;
  d.suspension_ready = true;
}

}  // namespace kelvo::game::vehicle
