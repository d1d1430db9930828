/*
 * Gathers the player's situation into one JSON object and passes it to the HUD link.
 * `build_audio_cue` first checks the clock and the startup stage, and changes state only once both
 * let it through: it moves the due time in `AudioCueState` and takes the impact speed out of
 * `Drive`. An inactive cue is still sent, but without car data and with the default surface.
 */
#include "kelvo/game/game_audio/audio_cue.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/game/hud/link.hpp"
#include "kelvo/game/vehicle/car_dynamics.hpp"

namespace kelvo::game::game_audio {
namespace {

using hud::JsonValue;

// Indexed by the weather number, so the order matters: the wetness choice tests entries 5 and 6 by
// number, and the range check there must match this length.
constexpr std::string_view WEATHER_NAMES[] = {"daylight", "sunrise", "sunset", "haze", "night", "after-rain", "rain"};

std::string_view gait_name(std::uint8_t gait) {
  if (gait == 2) return "run";
  if (gait == 3) return "sprint";
  return "walk";
}

// A locked walk UI wins over everything else. Travel must be idle, and its job, if there is one,
// must be ready.
bool cue_active(const AudioInputs& in) {
  if (in.hud.walk_ui[vehicle::WALK_UI_LOCKED]) return false;
  if (!in.travel) return true;
  if (in.travel->state != world::TRAVEL_IDLE) return false;
  return !in.travel->job || in.travel->job->load(std::memory_order_acquire) == world::TRAVEL_JOB_READY;
}

}  // namespace

std::optional<JsonValue> build_audio_cue(AudioCueState& state, vehicle::Drive& d, const AudioInputs& in) {
  if (in.now < state.next_cue_at) return std::nullopt;
  // Returning before the due time moves lets the first ready frame send at once.
  if (in.startup_stage != STARTUP_READY) return std::nullopt;
  if (!in.ground || !in.catalog) fw::fatal("audio cue: no ground or vehicle catalog");
  const bool driving = d.driving();
  // Counted from this frame, not from the old due time, so a late frame causes no burst: a walking
  // cue built at 1.040 makes the next one due at about 1.073.
  state.next_cue_at = in.now + (driving ? 1.0 / 16.0 : 1.0 / 30.0);
  const bool active = cue_active(in);
  const bool indoors = in.indoors;
  const fw::Vec3 focus = in.focus.focus;

  std::string_view surface = "paving";
  if (active && !indoors) {
    surface = in.ground->surface_at({focus.x, focus.y - (driving ? vehicle::CAR_LIFT : vehicle::WALKER_LIFT), focus.z});
  }
  const float impact_speed = d.motion.impact_speed;
  // Cleared even when the car stays null below, so one impact is never reported twice.
  d.motion.impact_speed = 0.0f;

  JsonValue car = nullptr;
  if (driving && active) {
    const vehicle::DriveDynamics& m = d.motion;
    const fw::Quat rotation = fw::Quat::from_rotation_y(d.car_yaw);
    JsonValue::Array surfaces;
    // The limit is on the squared length, so at 0.4 or slower the surface list stays empty.
    if (m.velocity.length_squared() > 0.16f) {
      const vehicle::VehicleSpec& spec = in.catalog->current_spec();
      const std::size_t n = std::min<std::size_t>(spec.wheels.size(), 4);
      for (std::size_t i = 0; i < n; ++i) {
        const auto& at = spec.wheels[i].at;
        const fw::Vec3 r = rotation * fw::Vec3{at[0], at[1], at[2]};
        surfaces.emplace_back(in.ground->surface_at({focus.x + r.x, m.body.contact_heights[i], focus.z + r.z}));
      }
    }
    JsonValue signal = nullptr;
    if (d.turn_signal != 0) signal = std::fmod(in.now, 0.76) < 0.39;
    car = JsonValue::Object{
        {"handbrake", d.handbrake || in.hud.walk_ui[vehicle::WALK_UI_BRAKE]},
        {"id", in.catalog->current_spec().id},
        {"impactCount", m.impact_count},
        {"impactEnergy", m.impact_energy},
        {"impactSpeed", impact_speed},
        {"lateral", m.velocity.dot(vehicle::side_axis(d.car_yaw))},
        {"nitro", d.boost_level},
        {"rearLock", m.rear_lock},
        {"signal", std::move(signal)},
        {"slip", m.slip},
        {"speed", d.forward_speed},
        {"surfaces", std::move(surfaces)},
        {"throttle", std::abs(d.throttle)},
    };
  }

  bool grounded = true;
  if (!indoors) {
    grounded = in.walker_grounded;
    if (grounded && d.jumped && !driving) {
      // Passes only when the vertical speed is below about -3.78, so a jump counts as landed late
      // in its fall.
      grounded = std::clamp((4.5f - d.vertical_speed) / 9.0f, 0.0f, 1.0f) > 0.92f;
    }
  }
  const float speed = indoors ? std::hypot(in.room_velocity.x, in.room_velocity.y)
                              : std::hypot(in.focus.focus_velocity.x, in.focus.focus_velocity.z);
  bool water = false;
  if (!indoors) {
    for (const fw::Vec3 o : {fw::Vec3{0, 0, 0}, fw::Vec3{9, 0, 0}, fw::Vec3{-9, 0, 0}, fw::Vec3{0, 0, 9},
                             fw::Vec3{0, 0, -9}}) {
      if (in.ground->in_channel(focus + o)) {
        water = true;
        break;
      }
    }
  }
  // The camera looks along its own -z, so this is the backward axis; the yaw made from it is 0
  // facing -z and grows towards +x.
  const fw::Vec3 b = in.camera_rotation * fw::Vec3{0.0f, 0.0f, 1.0f};
  // An unknown weather number falls back to 0, which keeps the name lookup in range.
  const std::uint8_t w = in.weather < 7 ? in.weather : 0;
  const float wetness = w == 5 ? 0.57f : (w == 6 ? 1.0f : 0.0f);
  JsonValue room = nullptr;
  if (indoors) room = JsonValue::Array{in.room_position.x, in.room_position.y};

  return JsonValue::Object{
      {"active", active},
      {"car", std::move(car)},
      {"driving", driving},
      {"gait", indoors ? std::string_view("walk") : gait_name(d.gait)},
      {"grounded", grounded},
      {"indoors", indoors},
      {"night", 1.0f - in.daylight},
      {"roomPosition", std::move(room)},
      {"speed", speed},
      {"surface", surface},
      {"time", in.now * 1000.0},
      {"waterNearby", water},
      {"weather", WEATHER_NAMES[w]},
      {"wetness", wetness},
      {"x", focus.x},
      {"y", focus.y},
      {"yaw", std::atan2(-b.x, b.z)},
      {"z", focus.z},
  };
}

void send_audio_cue(AudioCueState& state, vehicle::Drive& drive, const AudioInputs& in) {
  if (auto cue = build_audio_cue(state, drive, in)) hud::send_to_hud("audio", *cue);
}

}  // namespace kelvo::game::game_audio
