/*
 * Derives camera poses, field of view, wheel poses, lamp values and the status array from the
 * current Drive state. Smoothing state lives with the caller: ease_fov takes the old value and
 * returns the new one, while update_boom changes the CameraBoom it is given. The chase and foot
 * cameras cast a ball from a pivot towards the wanted position and move closer when something is
 * hit. drive_status then reads the finished camera pose, so the pose has to be computed first.
 */
#include "kelvo/game/vehicle/vehicle_view.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/game/vehicle/car_dynamics.hpp"

namespace kelvo::game::vehicle {
namespace {

constexpr float DEG = 0.017453292f;

fw::Quat yaw_pitch(float yaw, float pitch) { return fw::Quat::from_euler(fw::EulerRot::YXZ, yaw, pitch, 0.0f); }

fw::Quat look_at(fw::Vec3 from, fw::Vec3 target) { return fw::Quat::look_to(target - from, {0.0f, 1.0f, 0.0f}); }

}  // namespace

// Works in degrees until the final conversion, then blends towards MAP_FOV, which is already in
// radians. Driving at 12 with near set and no boost gives 62 + 5 * 0.5 = 64.5 degrees before the
// transition and combat reductions.
float fov_target(const ViewFlags& f, const Drive& d, float car_speed, float map_blend) {
  const float base = (f.first_person || f.range) ? 69.0f : (f.near ? 62.0f : 59.0f);
  float speed_term = 0.0f;
  if (d.driving()) {
    speed_term = 5.0f * std::min(car_speed / 24.0f, 1.0f) +
                 2.5f * d.boost_smoothed * std::min(car_speed / 12.0f, 1.0f);
  } else if (!f.combat && !f.range && !f.inspect) {
    // Adds nothing up to a walking speed of 1.35 and the full 9 degrees from 5.8.
    speed_term = 9.0f * std::clamp((d.walk_velocity.length() - 1.35f) / 4.45f, 0.0f, 1.0f);
  }
  const float target = (base + speed_term - 14.0f * f.range_transition - (f.combat ? 9.0f : 0.0f)) * DEG;
  return target + (MAP_FOV - target) * std::clamp(map_blend, 0.0f, 1.0f);
}

float near_plane(const ViewFlags& f, const Drive& d) {
  const bool aiming = !d.driving() && (f.range || (f.survival && f.combat_view_mode == 2));
  return aiming ? 0.035f : 0.1f;
}

float ease_fov(float fov, float target, float dt) {
  // The exponential makes easing independent of frame rate up to the 0.1 second cap. At the cap,
  // one step covers about 48 percent of the gap, so a long stall cannot jump straight to the
  // target.
  return fov + (1.0f - std::exp(-6.5f * std::min(dt, 0.1f))) * (target - fov);
}

// 0 for square or wider views, rising to 1 at an aspect ratio of 0.44 and below.
float portrait_factor(float aspect_ratio) { return std::clamp((1.0f - aspect_ratio) / 0.56f, 0.0f, 1.0f); }

float update_boom(CameraBoom& boom, const CarQueries* queries, fw::Vec3 origin, fw::Vec3 boom_vector, float dt) {
  const float full = boom_vector.length();
  const fw::Vec3 dir = full > 0.0f ? boom_vector / full : fw::Vec3{0.0f, 0.0f, 1.0f};
  std::optional<float> hit;
  if (queries && full > 0.0f) hit = queries->cast_ball(origin, 0.13f, dir, full, CAMERA_QUERY_FILTER);
  const float target = hit ? std::max(*hit - 0.04f, 0.1f) : full;
  // The first call snaps to the target, so the camera does not glide out from a meaningless
  // length.
  if (!boom.initialised) {
    boom.length = target;
    boom.initialised = true;
  }
  boom.length += (1.0f - std::exp(-8.0f * std::min(dt, 0.1f))) * (target - boom.length);
  // Obstacles shorten the boom at once, while growing back is eased. A hit at 1.04 brings a 3.75
  // boom straight to 1.0; once clear, a 0.1 second step returns it to about 2.51.
  if (hit && boom.length > target) boom.length = target;
  return boom.length;
}

CameraPose chase_camera(const Drive& d, const CarQueries* queries, fw::Vec3 car, float car_yaw, bool near) {
  const fw::Vec3 v = d.motion.velocity;
  const float speed = v.length();
  const float boom = (near ? 4.35f : 6.75f) + std::min(speed * 0.033f, 0.85f);
  const float theta = car_yaw + d.drive_look_yaw + std::clamp(0.033f * v.dot(side_axis(car_yaw)), -0.19f, 0.19f);
  const fw::Vec3 offset{-std::sin(theta) * boom, 1.94f + 2.2f * d.view_pitch, -std::cos(theta) * boom};
  const fw::Vec3 pivot{car.x, car.y + 1.03f, car.z};
  const float length = offset.length();
  // The horizontal part of offset has length boom, at least 4.35, so this never divides by zero
  // and the clamp below keeps its bounds in order.
  const fw::Vec3 dir = offset / length;
  float distance = length;
  if (queries) {
    if (const auto hit = queries->cast_ball(pivot, 0.18f, dir, length, CAMERA_QUERY_FILTER)) {
      distance = std::clamp(*hit - 0.1f, 0.75f, length);
    }
  }
  const fw::Vec3 position = pivot + dir * distance;
  const fw::Vec3 target = pivot + v * 0.115f + forward_axis(car_yaw) * 1.7f - fw::Vec3{0.0f, 0.32f, 0.0f};
  return {position, look_at(position, target)};
}

CameraPose driver_eye_camera(const Drive& d, fw::Vec3 car, fw::Quat visual, float car_yaw) {
  const fw::Vec3 position = fw::Vec3{car.x, car.y + 1.3f, car.z} + visual * fw::Vec3{0.32f, 0.0f, 0.48f};
  // The view axis is local -Z, so the added half turn points it along (sin yaw, 0, cos yaw). Body
  // tilt moves the eye through visual but does not roll or pitch the view.
  return {position, yaw_pitch(car_yaw + std::numbers::pi_v<float> + d.drive_look_yaw, d.view_pitch)};
}

CameraPose foot_camera(const Drive& d, const ViewFlags& f, CameraBoom& boom, const CarQueries* queries,
                       fw::Vec3 walker, float pf, float dt) {
  const fw::Vec3 pivot = walker - fw::Vec3{0.0f, 0.52f * d.sit_blend, 0.0f};
  const fw::Quat q_view = yaw_pitch(d.view_yaw, d.view_pitch);
  const fw::Quat heading = fw::Quat::from_rotation_y(d.view_yaw);
  // This and the next early return leave the boom untouched, so it resumes from its old length
  // when a boom view comes back.
  if (f.range || (f.survival && f.combat_view_mode == 2)) {
    const fw::Vec3 position = pivot + fw::Vec3{0.0f, 0.69f, 0.0f} + q_view * fw::Vec3{0.0f, 0.0f, 1.0f} * 0.105f +
                              heading * fw::Vec3{0.0f, 0.0f, -1.0f} * 0.025f;
    return {position, q_view};
  }
  if (!f.survival && (!f.scan_ready || f.first_person)) return {pivot + fw::Vec3{0.0f, 0.79f, 0.0f}, q_view};
  fw::Vec3 origin;
  fw::Vec3 boom_vector;
  const bool inspect = !f.survival && f.inspect;
  if (inspect) {
    const fw::Quat q = yaw_pitch(d.view_yaw - f.inspect_yaw + f.orbit + f.avatar_yaw, d.view_pitch - 0.12f);
    origin = pivot + fw::Vec3{0.0f, f.closeup ? 0.7f : 0.13f, 0.0f};
    boom_vector = q * fw::Vec3{0.0f, 0.0f, 1.0f} * (f.closeup ? 1.05f : 2.35f);
  } else {
    const fw::Quat q_orbit = yaw_pitch(d.view_yaw, std::min(d.view_pitch, 0.6f));
    const float length = (f.near ? (f.survival ? 1.48f : 1.95f) : 3.75f) + 0.34f * pf;
    const fw::Vec3 shoulder = heading * fw::Vec3{1.0f, 0.0f, 0.0f};
    origin = pivot + fw::Vec3{0.0f, f.near ? 0.59f : 0.49f, 0.0f} +
             shoulder * ((1.0f - 0.55f * pf) * (f.near ? 0.46f : 0.3f));
    boom_vector = q_orbit * fw::Vec3{0.0f, 0.0f, 1.0f} * length;
  }
  const float l = update_boom(boom, queries, origin, boom_vector, dt);
  const fw::Vec3 position = origin + boom_vector.normalize_or({0.0f, 0.0f, 1.0f}) * l;
  // Orbit pitch stops at 0.6. Up to there, looking at the origin gives the same direction as
  // q_view, so switching to q_view beyond it causes no jump. Inspect orbits with its own yaw and
  // pitch and must therefore look at the origin.
  const bool look = !f.survival && (d.view_pitch <= 0.6f || inspect);
  return {position, look ? look_at(position, origin) : q_view};
}

BodySample lerp_sample(const BodySample& a, const BodySample& b, float t) {
  BodySample out;
  for (std::size_t k = 0; k < 4; ++k) {
    out.contact_heights[k] = a.contact_heights[k] + (b.contact_heights[k] - a.contact_heights[k]) * t;
    out.wheel_heights[k] = a.wheel_heights[k] + (b.wheel_heights[k] - a.wheel_heights[k]) * t;
    out.wheel_travel[k] = a.wheel_travel[k] + (b.wheel_travel[k] - a.wheel_travel[k]) * t;
  }
  out.body_height = a.body_height + (b.body_height - a.body_height) * t;
  out.body_pitch = a.body_pitch + (b.body_pitch - a.body_pitch) * t;
  out.body_roll = a.body_roll + (b.body_roll - a.body_roll) * t;
  return out;
}

float lerp_angle(float from, float to, float t) {
  const float d = to - from;
  // atan2 wraps the difference into half a turn either way, so the short path is taken: from 3.0
  // to -3.0 moves by about +0.28, not -6. The result itself is not wrapped.
  return from + t * std::atan2(std::sin(d), std::cos(d));
}

WheelPose wheel_pose(fw::Vec3 mount, float wheel_height, float body_height, fw::Quat tilt, float steer_angle,
                     float spin) {
  // Undoes the body tilt, so a wheel placed under the tilted body ends up level. Spin is rightmost
  // and acts before steering; the last rotation leaves spin out.
  const fw::Quat level = tilt.inverse();
  const fw::Quat steer = fw::Quat::from_rotation_y(steer_angle);
  return {level * (mount + fw::Vec3{0.0f, wheel_height - body_height, 0.0f}),
          level * steer * fw::Quat::from_rotation_x(spin), level * steer};
}

bool signal_lit(double elapsed) { return std::fmod(elapsed, static_cast<double>(SIGNAL_PERIOD)) < SIGNAL_LIT; }

LampValues lamp_values(BeamKind kind, const Drive& d, bool broken, std::int8_t side, double elapsed) {
  LampValues out;
  const bool lit = d.car_present && d.car_ready && !broken;
  switch (kind) {
    case BeamKind::Head:
      out.range = d.high_beam ? 57.0f : 34.0f;
      out.outer_angle = d.high_beam ? 0.43f : 0.35f;
      out.inner_angle = d.high_beam ? 0.19f : 0.14f;
      // High beam wins even with headlamps off. An unlit lamp keeps its default intensity, though
      // range and angles are still set.
      if (lit) out.intensity = d.high_beam ? 128000.0f : (d.headlamps ? 64000.0f : 0.0f);
      out.shadows = out.intensity > 0.0f;
      break;
    case BeamKind::Tail:
      if (lit) out.intensity = d.braking ? 155.0f : (d.headlamps ? 44.0f : 0.0f);
      break;
    case BeamKind::Signal:
      if (lit && side == d.turn_signal && d.turn_signal != 0 && signal_lit(elapsed)) out.intensity = 46.0f;
      break;
  }
  return out;
}

DriveStatus drive_status(const Drive& d, fw::Vec3 player, float body_heading, const CameraPose& camera) {
  const fw::Vec3 f = camera.rotation * fw::Vec3{0.0f, 0.0f, -1.0f};
  const float lift = d.driving() ? CAR_LIFT : WALKER_LIFT;
  DriveStatus s;
  // Readers depend on this order. Height has the lift removed and is not allowed below zero, and
  // f.y is clamped because rounding just past 1 would make asin return NaN.
  s.values = {player.x,
              std::max(player.y - lift, 0.0f),
              player.z,
              body_heading,
              std::atan2(f.x, f.z),
              std::asin(std::clamp(f.y, -1.0f, 1.0f)),
              d.driving() ? 1.0f : 0.0f,
              d.seated ? 1.0f : 0.0f,
              camera.position.x,
              camera.position.y,
              camera.position.z};
  return s;
}

}  // namespace kelvo::game::vehicle
