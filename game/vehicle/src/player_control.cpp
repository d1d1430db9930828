/*
 * Advances the player by one step, on foot or in the car, from controls, HUD actions and touch
 * input. Travel arrivals, pose overrides and survival car requests come first, since they may move
 * the bodies that later steps read. The walker's result is a desired motion in walker_motion,
 * whereas the car is moved directly through collision queries. Drive and PlayerBodies both hold
 * the car position, so code moving the car must update the two. The search helpers decide where a
 * walker can stand or the car box fits.
 */
#include "kelvo/game/vehicle/player_control.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "fw/core/fatal.hpp"

namespace kelvo::game::vehicle {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

fw::Quat yaw_rotation(float yaw) { return fw::Quat::from_rotation_y(yaw); }
float ease(float dt, float rate) { return ease_share(dt, rate); }
float length2(fw::Vec2 v) { return v.x * v.x + v.y * v.y; }
float wrap_angle(float a) { return wrap_heading(a); }

// Leaves forward_speed and steering alone; a caller that needs them at zero must clear them
// itself.
void zero_car_velocities(Drive& d) {
  d.motion.velocity = {};
  d.motion.yaw_rate = 0.0f;
  d.motion.yaw_impulse = 0.0f;
  d.contact = 0;
}

// Writes the position and yaw to the body and to Drive together. The previous yaw equals the new
// one, so the jump does not look like a turn.
void place_car(Drive& d, PlayerBodies& b, fw::Vec3 position, float yaw) {
  b.car = position;
  b.car_rotation = yaw_rotation(yaw);
  b.car_pose.teleport(position);
  d.car_position = position;
  d.car_yaw = yaw;
  d.car_yaw_previous = yaw;
}

// The boost branch of a step without boosting: the reserve refills once
// the cool-down has run out.
void boost_idle(Drive& d, bool wanted, float dt) {
  // A drained boost unlocks after the button is let go and the reserve is back to 0.18. From empty
  // that takes the 0.65 cool-down plus 0.18 / 0.16 = 1.125 of refill, about 1.8 seconds.
  if (!wanted && d.boost_reserve >= 0.18f) d.boost_depleted = false;
  d.boost_level = 0.0f;
  d.boost_cooldown = std::max(d.boost_cooldown - dt, 0.0f);
  if (d.boost_cooldown == 0.0f) d.boost_reserve = std::min(d.boost_reserve + 0.16f * dt, 1.0f);
}

// Arrival on foot: the walker at the destination and the on-foot state
// reset; the car keeps its motion, dents and generation.
void arrive_on_foot(Drive& d, PlayerBodies& b, const TravelArrival& a) {
  b.walker = a.destination;
  b.walker_pose.teleport(a.destination);
  b.walker_motion = {};
  d.last_clear_pose.reset();
  d.boost_reserve = 1.0f;
  d.boost_level = 0.0f;
  d.boost_smoothed = 0.0f;
  d.boost_cooldown = 0.0f;
  d.boost_depleted = false;
  // The car body itself is not moved here: it stays where it was left, with its speeds cleared.
  zero_car_velocities(d);
  d.forward_speed = 0.0f;
  d.car_yaw_previous = d.car_yaw;
  d.steering = 0.0f;
  d.steering_previous = 0.0f;
  d.walk_velocity = {};
  d.vertical_speed = 0.0f;
  d.view_yaw = a.heading;
  d.view_pitch = 0.012f;
  d.drive_look_yaw = 0.0f;
  d.look_rate = {0.0f, 0.0f};
  d.sit_blend = 0.0f;
  d.stamina = 1.0f;
  d.stamina_delay = 0.0f;
  d.throttle = 0.0f;
  d.mode = MODE_ON_FOOT;
  d.jumped = d.near_car = d.headlamps = d.high_beam = d.run_toggle = d.seated = d.winded = false;
  d.braking = d.handbrake = false;
  d.sprint_released = true;
  d.gait = 1;
  d.turn_signal = 0;
}

}  // namespace

bool on_raised_deck(const CarGround& ground, fw::Vec3 p, float foot) {
  if (!(foot >= 1.0f)) return false;
  const float g = ground.height_at({p.x, foot, p.z});
  if (!(g >= 1.0f)) return false;
  const float rise = foot - g;
  return rise >= -0.25f && rise <= 0.76f;
}

// Expects the walker's centre, which sits WALKER_LIFT above the foot; the raised deck test needs
// the foot height.
bool is_standable(const CarGround& ground, fw::Vec3 p) {
  if (!ground.has_cell_at(p)) return false;
  return ground.is_dry_ground(p, false) || on_raised_deck(ground, p, p.y - WALKER_LIFT);
}

std::optional<fw::Vec3> find_vehicle_spot(const CarGround& ground, const CarQueries* queries,
                                          const VehicleSpec& spec, fw::Vec3 point, fw::Quat rotation) {
  // The height comes from the ground, so the caller's y matters just for the lookup.
  const fw::Vec3 spot{point.x, ground.height_at(point) + CAR_LIFT, point.z};
  if (!ground.has_cell_at(spot) || !ground.is_dry_ground(spot, true)) return std::nullopt;
  if (!vehicle_box_is_clear(queries, spec, spot, rotation)) return std::nullopt;
  return spot;
}

std::optional<fw::Vec3> find_vehicle_spot_around(const CarGround& ground, const CarQueries* queries,
                                                 const VehicleSpec& spec, fw::Vec3 point, fw::Quat rotation) {
  // Nearest distance first: the point itself is tried before the car is shifted along its own
  // axes, up to 4.5 away.
  static constexpr float DISTANCES[] = {0.0f, 1.4f, 2.8f, 4.5f};
  const fw::Vec3 axes[] = {rotation * fw::Vec3{1, 0, 0}, rotation * fw::Vec3{-1, 0, 0}, rotation * fw::Vec3{0, 0, 1},
                           rotation * fw::Vec3{0, 0, -1}};
  for (const float r : DISTANCES) {
    for (const fw::Vec3& axis : axes) {
      if (auto spot = find_vehicle_spot(ground, queries, spec, point + axis * r, rotation)) return spot;
    }
  }
  return std::nullopt;
}

std::optional<fw::Vec3> find_summon_offset(const CarGround& ground, const CarQueries* queries,
                                           const VehicleSpec& spec, fw::Vec3 base, fw::Quat rotation) {
  static constexpr fw::Vec3 DIRECTIONS[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}};
  for (const fw::Vec3& d : DIRECTIONS) {
    const fw::Vec3 offset = rotation * d * 3.4f;
    const fw::Vec3 candidate = base + offset;
    if (!ground.has_cell_at(candidate) || !ground.is_dry_ground(candidate, true)) continue;
    // The shift from the base must be clear as well as the end point's ground, so a free place
    // behind an obstacle is passed over. The offset is returned, not the position.
    if (can_shift_box(queries, spec, base, rotation, offset)) return offset;
  }
  return std::nullopt;
}

std::optional<TravelArrival> poll_arrival(world::CityTravel& travel, const CarGround& ground, double real_time) {
  if (travel.state == world::TRAVEL_IDLE) return std::nullopt;
  // Copied before the state is cleared, because the arrival is built from it.
  const fw::Vec3 dest = travel.destination;
  // While the surroundings are not clear the travel stays pending, and the deadline below is the
  // way out. A destination that turns clear on the deadline step still counts as an arrival.
  if (ground.is_clear_around(dest)) {
    const bool accepted = ground.has_cell_at(dest) &&
                          (ground.is_dry_ground(dest, false) || on_raised_deck(ground, dest, dest.y - WALKER_LIFT));
    // The state doubles as the arrival kind, so it must be read before it is set to idle.
    const TravelArrival arrival{dest, travel.heading, travel.state};
    travel.state = world::TRAVEL_IDLE;
    travel.target.reset();
    // Clear surroundings are not enough: a destination without a cell or without standable ground
    // ends the travel as failed.
    if (!accepted) {
      travel.job.reset();
      travel.failed = 1;
      return std::nullopt;
    }
    // Pending until the render world has drawn the destination and the GPU
    // has finished that frame: the streaming, the status report and the
    // travel cue wait for it.
    travel.job = std::make_shared<std::atomic<std::uint8_t>>(world::TRAVEL_JOB_ASKED);
    return arrival;
  }
  if (real_time >= travel.deadline) {
    travel.state = world::TRAVEL_IDLE;
    travel.target.reset();
    travel.failed = 1;
  }
  return std::nullopt;
}

// Early returns matter here: a venue, an arrival or a locked walk interface ends the step before
// the movement, suspension and clear-pose work at its end.
void player_control(Drive& d, world::CityTravel& travel, PlayerBodies& b, engine::controls::Controls& controls,
                    const PlayerFrame& frame, PlayerControlMemory& memory) {
  if (!frame.ground || !frame.catalog) fw::fatal("player control: no ground or vehicle catalog");
  const CarGround& ground = *frame.ground;
  const VehicleSpec& spec = frame.catalog->current_spec();
  const float dt = frame.dt;

  // 1. The walk interface; a venue interior holds the walker still.
  const HudView view = take_walk_actions(HUD_VIEW);
  if (frame.venue_open) {
    b.walker_motion = {};
    d.walk_velocity = {};
    d.vertical_speed = 0.0f;
    return;
  }

  // 2. Home and travel.
  const bool survival = SURVIVAL_MODE.get();
  // The press is taken before survival mode is tested, so a home press in survival is used up
  // without effect.
  if (controls.take_press("home") && !survival) {
    travel.destination = HOME_POINT;
    travel.heading = HOME_YAW;
    // Zero carries no TRAVEL_WITH_CAR bit, so step 3 would treat this arrival as one on foot even
    // for a driver.
    travel.state = 0;
    travel.deadline = frame.real_time + world::TRAVEL_TIMEOUT_SECONDS;
    travel.failed = 0;
    travel.refused = 0;
    travel.job.reset();
    travel.target = HOME_POINT;
  }
  // 3. Arrival; the rest of the step waits for the next one.
  if (const auto arrival = poll_arrival(travel, ground, frame.real_time)) {
    if (d.driving() && (arrival->kind & world::TRAVEL_WITH_CAR) != 0) {
      // A view yaw of 0 looks along -z while a car yaw of 0 points along +z, so converting between
      // them takes half a turn.
      const float yaw = wrap_angle(arrival->heading + PI);
      if (const auto spot =
              find_vehicle_spot_around(ground, frame.queries, spec, arrival->destination, yaw_rotation(yaw))) {
        place_car(d, b, *spot, yaw);
        zero_car_velocities(d);
        // The suspension is fitted to the new ground at once, with zero steering and acceleration,
        // because this step returns before step 17.
        update_suspension(d.motion, spec, ground, *spot, yaw, 0.0f, 0.0f, 0.0f, dt);
        d.steering = d.steering_previous = d.forward_speed = 0.0f;
        d.view_pitch = d.drive_look_yaw = 0.0f;
        d.last_clear_pose = CarPose{*spot, yaw};
      } else {
        // With no room for the car it stays where it was, and the job that poll_arrival just
        // created is dropped so that nothing waits on it.
        travel.job.reset();
        travel.failed = 1;
      }
    } else {
      arrive_on_foot(d, b, *arrival);
    }
    return;
  }

  // 4. Network pose override.
  if (const PoseOverride pose = POSE_OVERRIDE.take()) {
    d.mode = pose->drive ? MODE_DRIVING : MODE_ON_FOOT;
    const fw::Vec3 at{pose->x, pose->y, pose->z};
    if (!pose->drive) {
      // A relative pose is an offset from the body's present place and keeps its speeds and
      // heading; an absolute one names a ground position, gets the lift added and resets the
      // motion.
      const fw::Vec3 p = pose->relative ? b.walker + at : fw::Vec3{at.x, at.y + WALKER_LIFT, at.z};
      b.walker = p;
      b.walker_pose.teleport(p);
      if (!pose->relative) {
        d.view_yaw = pose->heading + PI;
        d.walk_velocity = {};
        d.vertical_speed = 0.0f;
        d.jumped = false;
      }
    } else {
      const fw::Vec3 p = pose->relative ? b.car + at : fw::Vec3{at.x, at.y + CAR_LIFT, at.z};
      d.car_present = true;
      b.car = p;
      b.car_pose.teleport(p);
      d.car_position = p;
      if (!pose->relative) {
        d.car_yaw = pose->heading;
        zero_car_velocities(d);
        d.last_clear_pose.reset();
      }
    }
  }

  // 5. Survival car request: kind 1 places the car, kind 0 removes it.
  bool removed_car = false;
  if (const SurvivalCarRequest request = SURVIVAL_CAR_REQUEST.take()) {
    const bool place = request->present;
    removed_car = !place;
    // A driver must be put out before the car goes, or the mode would stay driving with no car
    // present.
    if (!place && d.driving()) {
      const fw::Vec3 exit = b.car + (b.car_rotation * fw::Vec3{1, 0, 0}) * 1.86f;
      const bool usable = ground.has_cell_at(exit) && (ground.is_dry_ground(exit, false) ||
                                                       on_raised_deck(ground, exit, b.car.y - WALKER_LIFT));
      // If the side exit has no usable ground the walker takes the car's own place, since the
      // removal cannot be refused.
      const fw::Vec3 p = usable ? exit : b.car;
      const fw::Vec3 w{p.x, ground.height_at(p) + WALKER_LIFT, p.z};
      b.walker = w;
      b.walker_pose.teleport(w);
      d.mode = MODE_ON_FOOT;
    }
    d.car_present = place;
    // A removed car is moved to CAR_AWAY, so its body does not stay behind at the old spot.
    const fw::Vec3 p = place ? fw::Vec3{request->x, request->y + CAR_LIFT, request->z} : CAR_AWAY;
    place_car(d, b, p, place ? request->heading : CAR_AWAY_YAW);
    zero_car_velocities(d);
    d.motion.dents = {};
    d.motion.impact_energy = 0.0f;
    d.motion.impact_speed = 0.0f;
    // Placement and removal both start a new generation, with dents and impact values cleared.
    d.car_generation += 1;
    d.last_clear_pose.reset();
  }

  // 6. Near the car.
  d.near_car = d.car_present && b.walker.distance_squared(b.car) <= 16.0f;

  // 7. Inputs.
  bool interact = controls.take_press("interact");
  // take_press stands first in the condition so that it runs even when the HUD has already asked
  // for a jump.
  const bool jump = controls.take_press("jump") || (view.walk_actions & WALK_JUMP) != 0;
  const bool sit_press = controls.take_press("sit");
  if (view.walk_ui[WALK_UI_LOCKED]) {
    d.seated = false;
    d.sit_blend = 0.0f;
    b.walker_motion = {};
    d.walk_velocity = {};
    d.handbrake = false;
    d.boost_level = 0.0f;
    d.boost_smoothed = 0.0f;
    return;
  }
  if ((view.walk_actions & WALK_PACE) != 0) d.run_toggle = !d.run_toggle;
  // A garage action is ignored in the step that removed the car, so it cannot be summoned straight
  // back.
  const bool garage = (view.walk_actions & WALK_GARAGE) != 0 && !removed_car;
  if (view.headlight_request != 0) {
    std::uint8_t level = view.headlight_mode;
    // Mode 3 cycles: lamps off gives 1, low beam gives 2, high beam gives 0. Other modes set the
    // level directly, with 2 meaning high beam.
    if (level == 3) level = d.high_beam ? 0 : (d.headlamps ? 2 : 1);
    d.headlamps = level != 0;
    d.high_beam = level == 2;
  }
  // Asking for the signal that is already on turns it off.
  if (view.turn_signal_request != 0) d.turn_signal = d.turn_signal == view.turn_signal ? 0 : view.turn_signal;
  interact = interact || (view.walk_actions & WALK_INTERACT) != 0 || garage;

  // 8. Car summon at a car centre.
  const bool centre_near = std::any_of(frame.car_centers.begin(), frame.car_centers.end(), [&](fw::Vec3 c) {
    const float dx = c.x - b.walker.x;
    const float dz = c.z - b.walker.z;
    // A horizontal radius of 10, compared squared; height is ignored.
    return dx * dx + dz * dz < 100.0f;
  });
  // Walking away, driving or a failed load cancels a waiting summon.
  if (!centre_near || d.driving() || frame.catalog->load_failed) memory.summon_pending = false;
  bool try_summon = false;
  bool try_enter = false;
  if (interact) {
    if (!d.driving() && !d.near_car && centre_near) {
      frame.catalog->request_current();
      // The request outlives this step: the vehicle may still be loading, so later steps retry
      // without another press until the car is placed or the summon is cancelled.
      memory.summon_pending = true;
    }
    try_summon = garage || memory.summon_pending;
    try_enter = true;
  } else if (memory.summon_pending) {
    try_summon = true;
    try_enter = true;
  }

  // 9. Summon placement.
  if (try_summon && !d.driving() && !d.near_car && d.car_ready && frame.ground_ready && centre_near) {
    const float heading = wrap_angle(d.view_yaw + PI);
    const fw::Quat rotation = yaw_rotation(heading);
    // The base uses CAR_LIFT as its height instead of the walker's; step 17 then settles the car
    // on the ground.
    const fw::Vec3 base{b.walker.x, CAR_LIFT, b.walker.z};
    if (const auto offset = find_summon_offset(ground, frame.queries, spec, base, rotation)) {
      const fw::Vec3 p = base + *offset;
      place_car(d, b, p, heading);
      zero_car_velocities(d);
      d.last_clear_pose = CarPose{p, heading};
      d.car_present = true;
      // Step 6 has already run, so the flag is set by hand; this lets step 10 seat the walker in
      // the same step.
      d.near_car = true;
      memory.summon_pending = false;
    }
  }

  // 10. Enter and leave.
  if (try_enter && d.car_ready && frame.ground_ready) {
    if (d.driving()) {
      // Leaving needs a speed below 2, compared squared; above that the press does nothing.
      if (d.motion.velocity.length_squared() < 4.0f) {
        const fw::Vec3 exit = b.car + (b.car_rotation * fw::Vec3{1, 0, 0}) * 1.86f + fw::Vec3{0.0f, 0.28f, 0.0f};
        // An unusable exit keeps the player in the car, unlike the forced exit of step 5.
        if (is_standable(ground, exit)) {
          d.mode = MODE_ON_FOOT;
          zero_car_velocities(d);
          b.walker = exit;
          b.walker_pose.teleport(exit);
          d.view_yaw = wrap_angle(d.car_yaw + PI);
          d.view_pitch = 0.012f;
        }
      }
    } else if (d.near_car) {
      d.mode = MODE_DRIVING;
      d.jumped = false;
      d.view_pitch = 0.0f;
      d.drive_look_yaw = 0.0f;
      d.walk_velocity = {};
      d.vertical_speed = 0.0f;
      // The walker is parked below the ground while driving; leaving the car gives it a new
      // position.
      b.walker.y = -10.0f;
      b.walker_pose.teleport(b.walker);
    }
  }

  // 11. Move vector and stun.
  fw::Vec2 move = controls.action("move").value;
  if (view.walk_ui[WALK_UI_ARROWS]) {
    fw::Vec2 k{(frame.keys.right ? 1.0f : 0.0f) - (frame.keys.left ? 1.0f : 0.0f),
               (frame.keys.up ? 1.0f : 0.0f) - (frame.keys.down ? 1.0f : 0.0f)};
    if (length2(k) > length2(move)) {
      const float len = std::sqrt(length2(k));
      // Diagonal keys are scaled back to length 1: (1, 1) becomes about (0.71, 0.71), so diagonals
      // are no faster.
      move = len > 1.0f ? fw::Vec2{k.x / len, k.y / len} : k;
    }
  }
  if (length2(frame.touch.stick) > length2(move)) move = frame.touch.stick;
  bool from_walk_stick = false;
  const fw::Vec2 walk_stick{view.walk_x, view.walk_z};
  if (length2(walk_stick) > length2(move)) {
    move = walk_stick;
    from_walk_stick = true;
  }
  const float knockdown = KNOCKDOWN.get();
  const float hit_stun = HIT_COOLDOWN.get();
  KNOCKDOWN.set(std::max(knockdown - dt, 0.0f));
  HIT_COOLDOWN.set(std::max(hit_stun - dt, 0.0f));
  // Uses the values read before the countdown, so the step in which a timer runs out is still
  // stunned. A driver keeps control, though the timers run down regardless.
  const float stun = std::max(knockdown, hit_stun);
  if (stun > 0.0f && !d.driving()) {
    d.walk_velocity = {};
    move = {0.0f, 0.0f};
  }
  const bool moving = length2(move) > 0.001f;

  // 12. Seat.
  if (d.driving() || moving || jump || !b.walker_grounded) {
    d.seated = false;
  } else if (view.walk_ui[WALK_UI_HOLD_TO_SIT]) {
    d.seated = controls.action("sit").active;
  } else if (sit_press) {
    d.seated = !d.seated;
  }
  d.sit_blend += ease(dt, 11.0f) * ((d.seated ? 1.0f : 0.0f) - d.sit_blend);

  // 13. Sprint and stamina.
  const bool sprint_held = controls.action("sprint").active || view.walk_ui[WALK_UI_BOOST];
  const bool sprint = sprint_held && !d.driving();
  const bool combat = COMBAT_ACTIVE.get();
  if (sprint && moving && !d.winded && !combat && d.stamina > 0.0f) {
    // A full bar lasts 6.4 seconds of sprinting. Each sprinting step renews the 2.3 second wait
    // before recovery starts.
    d.stamina = std::max(d.stamina - dt / 6.4f, 0.0f);
    d.stamina_delay = 2.3f;
    d.gait = 3;
    if (d.stamina == 0.0f) {
      d.winded = true;
      d.sprint_released = false;
    }
  } else {
    if (!sprint) d.sprint_released = true;
    d.stamina_delay = std::max(d.stamina_delay - dt, 0.0f);
    if (d.stamina_delay == 0.0f) {
      d.stamina = std::min(d.stamina + dt * (moving && !d.driving() ? 0.17f : 0.25f), 1.0f);
    }
    // Being winded ends after the sprint key has been let go once and stamina is back to 0.45.
    // Standing still from empty, that is 2.3 + 0.45 / 0.25 = 4.1 seconds.
    if (d.winded && d.sprint_released && d.stamina >= 0.45f) d.winded = false;
    if (combat) {
      d.gait = 1;
    } else {
      // Holding sprint while winded falls back to gait 2 instead of dropping to a walk.
      d.gait = (view.walk_ui[WALK_UI_RUN] || d.run_toggle || (sprint && d.winded)) ? 2 : 1;
    }
  }

  // 14. Previous values.
  d.car_yaw_previous = d.car_yaw;
  d.wheel_spin_previous = d.wheel_spin;
  d.steering_previous = d.steering;
  d.braking = false;
  d.handbrake = false;
  d.throttle = 0.0f;

  fw::Vec3 acceleration{};
  if (d.driving()) {
    // 15. Driving step.
    if (const auto pose = unstick(frame.queries, spec, ground, b.car, d.car_yaw, d.last_clear_pose)) {
      b.car = pose->position;
      // The previous yaw moves along with the correction, so freeing a stuck car does not count as
      // a turn.
      d.car_yaw = d.car_yaw_previous = pose->yaw;
      zero_car_velocities(d);
    }
    d.throttle = move.y;
    d.handbrake = controls.action("jump").active;
    // Throttle against the direction of travel brakes: a speed of 5 with throttle -0.5 gives -2.5,
    // below -0.02. Near standstill the product is too small, so the car can pull away in reverse.
    d.braking = d.handbrake || view.walk_ui[WALK_UI_BRAKE] || d.forward_speed * d.throttle < -0.02f;
    const bool boost_wanted = view.walk_ui[WALK_UI_BOOST] || controls.action("sprint").active;
    const bool accelerating = d.throttle > 0.16f && !d.braking && d.forward_speed >= -0.02f;
    if (boost_wanted && accelerating && !d.boost_depleted && d.boost_reserve > 0.0f) {
      // Holding boost empties a full reserve in about 3.7 seconds.
      d.boost_reserve = std::max(d.boost_reserve - 0.27f * dt, 0.0f);
      d.boost_cooldown = 0.65f;
      d.boost_depleted = d.boost_reserve == 0.0f;
      // Boost fades out over the last 0.045 of the reserve: with 0.009 left the ceiling is 0.2.
      // Capping the level at it avoids a sudden cut at empty.
      const float a = std::min(d.boost_reserve / 0.045f, 1.0f);
      d.boost_level = std::min(d.boost_level + ease(dt, 13.0f) * (a - d.boost_level), a);
    } else {
      boost_idle(d, boost_wanted, dt);
    }
    d.boost_smoothed += ease(dt, 8.0f) * (d.boost_level - d.boost_smoothed);

    const Tuning& tu = spec.tuning;
    const fw::Vec3 old_velocity = d.motion.velocity;
    // The lock shrinks with speed: a speed_fade of 0.1 halves it at speed 10. The sign flips
    // because a positive yaw turns the +z nose towards +x, the car's left.
    const float steer_target = -move.x * tu.lock / (old_velocity.length() * tu.speed_fade + 1.0f);
    d.steering += ease(dt, tu.response) * (steer_target - d.steering);
    const DriveControls inputs{d.throttle, d.boost_level, view.walk_ui[WALK_UI_BRAKE], d.handbrake, frame.weather > 4};
    const DriveStepResult stepped = drive_step(d.motion, spec, d.car_yaw, d.steering, inputs, dt);
    fw::Vec3 velocity = stepped.velocity;
    const MoveResult moved =
        move_and_collide(frame.queries, spec, ground, d.motion, b.car, d.car_yaw, stepped.yaw, velocity, dt);
    d.car_yaw = moved.yaw;
    fw::Vec3 new_velocity = moved.velocity;
    d.forward_speed = slip_state(d.motion, d.car_yaw, new_velocity, spec.wheelbase);
    const fw::Quat old_rotation = b.car_rotation;
    b.car_rotation = yaw_rotation(d.car_yaw);
    b.car += moved.moved;
    // Turned into car axes, because step 17 needs the forward (z) and sideways (x) parts apart. A
    // zero dt leaves it at zero.
    if (dt > 0.0f) acceleration = b.car_rotation.inverse() * ((new_velocity - old_velocity) / dt);

    const std::size_t n = std::min<std::size_t>(spec.wheels.size(), 4);
    for (std::size_t k = 0; k < n; ++k) {
      const WheelPlacement& w = spec.wheels[k];
      const fw::Vec3 at{w.at[0], w.at[1], w.at[2]};
      const float angle = w.front ? ackermann_angle(d.steering, at.x, spec.wheelbase) : 0.0f;
      // The wheel's own travel, the car's move plus the swing from its yaw change, so the outer
      // wheels roll further in a bend.
      const fw::Vec3 shift = moved.moved + b.car_rotation * at - old_rotation * at;
      const float rolled = shift.dot(forward_axis(angle + d.car_yaw));
      // A fully locked rear axle (rear_lock 1) slides without turning its wheels; front wheels
      // ignore the lock.
      const float f = w.front ? 1.0f : 1.0f - d.motion.rear_lock;
      // Rolling distance over radius is the spin angle: 0.298 of travel on a 0.298 radius adds one
      // radian. A zero radius skips the division.
      if (spec.radius > 0.0f) d.wheel_spin[k] = wrap_angle(d.wheel_spin[k] + rolled * f / spec.radius);
    }
    b.walker_motion = {};
  } else if (frame.ground_ready) {
    // 16. On-foot step.
    d.forward_speed = 0.0f;
    // The boost reserve also recovers while walking.
    boost_idle(d, false, dt);
    d.boost_smoothed += ease(dt, 8.0f) * (0.0f - d.boost_smoothed);
    const float heading =
        from_walk_stick && frame.touch.heading_latched ? frame.touch.heading : d.view_yaw;
    // Forward is -z for the view, hence the negated y. The mask keeps the gait index within 0 to
    // 3.
    const fw::Vec3 desired = yaw_rotation(heading) * fw::Vec3{move.x, 0.0f, -move.y} * GAIT_SPEEDS[d.gait & 3];
    d.walk_velocity += (desired - d.walk_velocity) * ease(dt, 14.0f);
    if (b.walker_grounded && d.vertical_speed <= 0.0f) {
      const bool leap = jump && stun <= 0.0f;
      // A leap starts at 4.5 and loses 15 per second, so it peaks after about 0.3 seconds near
      // 0.68 up. Otherwise a grounded walker keeps a slight downward speed.
      d.vertical_speed = leap ? 4.5f : -0.12f;
      d.jumped = leap;
    } else {
      d.vertical_speed = std::max(d.vertical_speed - 15.0f * dt, -15.0f);
    }
    fw::Vec3 step = d.walk_velocity * dt;
    // An unstandable target cancels the whole horizontal step, without sliding along the edge;
    // vertical motion still applies.
    if (!is_standable(ground, b.walker + step)) step = {};
    b.walker_motion = step + fw::Vec3{0.0f, d.vertical_speed * dt, 0.0f};
  }

  // 17. The car body settles on its wheels.
  if (d.car_present && ground.has_cell_at(b.car)) {
    update_suspension(d.motion, spec, ground, b.car, d.car_yaw, d.steering, acceleration.z, acceleration.x, dt);
    b.car.y = d.motion.body.body_height + CAR_LIFT;
  }

  // 18. The last pose at which the car was free.
  if (d.driving() && vehicle_box_is_clear(frame.queries, spec, b.car, b.car_rotation)) {
    d.last_clear_pose = CarPose{b.car, d.car_yaw};
  }
  d.car_position = b.car;
}

}  // namespace kelvo::game::vehicle
