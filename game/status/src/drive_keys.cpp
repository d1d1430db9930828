// Drive, vehicle and walk keys.

#include <cmath>

#include "fw/core/fatal.hpp"
#include "fw/math/float.hpp"
#include "json_parts.hpp"
#include "kelvo/game/scenery/site_key.hpp"
#include "kelvo/game/status/status_report.hpp"
#include "kelvo/game/vehicle/vehicle_status.hpp"

namespace kelvo::game::status {

using detail::count;
using detail::reals;
using detail::vec3;
using hud::JsonValue;

namespace {

float squared_length(const fw::Vec3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// Kilometres per hour, whole, through the saturating conversion: a
// non-finite velocity reads 0 rather than an undefined conversion.
float speed_kph(const fw::Vec3& velocity) {
  // The factor 3.6 turns metres per second into kilometres per hour: a velocity of (3, 0, 4) has
  // length 5 and reads 18.
  const float kph = fw::round_half_away(std::sqrt(squared_length(velocity)) * 3.6f);
  return static_cast<float>(fw::saturating_cast<std::uint32_t>(kph));
}

bool drifting(const DriveRead& d) {
  // 3.2 squared in single precision (10.240001): exactly 3.2 units a second
  // is not yet a drift.
  constexpr float threshold = 3.2f * 3.2f;
  // Both sides of the speed test are squared, which spares the root; a change to the threshold
  // must keep them both squared.
  return d.slip_angle_rad > 0.12f && squared_length(d.velocity) > threshold;
}

// The distance is taken in the ground plane, with at[1] holding z, and height is ignored. The
// limit of 100 is 10 units squared, and exactly 10 is not yet near. Hidden centres count here,
// although car_centres leaves them out of its list.
bool near_car_centre(const DriveInputs& in) {
  for (const CarCentreRead& c : in.car_centres) {
    const float dx = c.at[0] - in.focus.x;
    const float dz = c.at[1] - in.focus.z;
    if (dx * dx + dz * dz < 100.0f) return true;
  }
  return false;
}

JsonValue car_centres(const DriveInputs& in) {
  JsonValue::Array out;
  for (const CarCentreRead& c : in.car_centres) {
    if (!c.hidden) out.emplace_back(JsonValue::Array{c.id, vec3(c.translation)});
  }
  return out;
}

JsonValue nitro(const DriveInputs& in) {
  std::uint64_t active = 0;
  for (const JetRead& jet : in.jets) {
    // A jet counts only when it is shown and its light is on; "nozzles" counts the jets whatever
    // their state.
    if (!jet.hidden && jet.intensity > 0.0f) ++active;
  }
  return JsonValue::Object{{"power", in.drive.nitro_power},
                           {"charge", in.drive.nitro_charge},
                           {"depleted", in.drive.nitro_depleted},
                           {"nozzles", count(in.jets.size())},
                           {"activeJets", count(active)}};
}

// How much of the surroundings the car's paint reflects, from the city
// site key: 0 with reflections off or between one site's own pair.
float reflection_coverage(const StatusInputs& in) {
  // The key packs several byte fields into 64 bits, and byte(i) takes the i-th from the low end.
  // Only bytes 1, 2 and 4 are used here, so a change to the key's layout must be carried over to
  // these indices.
  const std::uint64_t key =
      nearest_sites_key(in.quality.scene.effective.reflections, in.drive.drive.chassis_position,
                        static_cast<std::uint8_t>(in.scene.weather), in.scene.clock);
  const auto byte = [key](int i) { return static_cast<std::uint8_t>(key >> (8 * i)); };
  if (byte(1) == byte(2)) return 0.0f;
  // Byte 4 acts as a blend in twentieths, raised to a floor of 0.24: 0 gives 0.24, 10 gives 0.38 +
  // 0.24 = 0.62 and 20 gives 1.0.
  return static_cast<float>(byte(4)) * 0.76f / 20.0f + 0.24f;
}

// Reads the current vehicle's mass through the choices pointer without a check of its own, so it
// may run only after the null check in add_drive_keys. The slip angle is held in radians and goes
// out in degrees.
JsonValue chassis(const DriveInputs& in) {
  const DriveRead& d = in.drive;
  std::uint64_t crumpled = 0;
  for (const PanelRead& p : in.panels) {
    // A panel is crumpled when the mesh it shows is no longer its undamaged one. The two values
    // are compared for identity only; how deep the damage goes is reported by dentDepth.
    if (p.shown_mesh != p.own_mesh) ++crumpled;
  }
  return JsonValue::Object{{"position", vec3(d.chassis_position)},
                           {"heading", d.heading},
                           {"massKg", in.choices->current_spec().tuning.mass},
                           {"ground", reals(d.ground)},
                           {"rideHeight", d.ride_height},
                           {"hubs", reals(d.hubs)},
                           {"travel", reals(d.travel)},
                           {"slipAngle", d.slip_angle_rad * 57.29578f},
                           {"rearLock", d.rear_lock},
                           {"pitch", d.pitch},
                           {"roll", d.roll},
                           {"impactCount", d.impact_count},
                           {"impactJoules", d.impact_joules},
                           {"dentDepth", reals(d.dent_depth)},
                           {"crumpledSurfaces", count(crumpled)}};
}

const char* gait_name(std::uint8_t gait) {
  switch (gait) {
    case 1: return "walk";
    case 2: return "run";
    case 3: return "sprint";
    default: return "idle";
  }
}

JsonValue walk_ui(const DriveRead& d) {
  // The high beam is tested first, so it reads "high" even when the headlamps flag is off.
  const char* headlights = d.high_beam ? "high" : d.headlamps ? "low" : "off";
  const char* signal = d.turn_signal < 0 ? "left" : d.turn_signal == 0 ? "off" : "right";
  // Stamina goes out as a whole percentage, so 0.734 reads 73. The saturating conversion keeps a
  // value beyond the byte's range from wrapping round.
  const std::uint8_t stamina = fw::saturating_cast<std::uint8_t>(fw::round_half_away(d.stamina * 100.0f));
  return JsonValue::Object{{"running", d.running},         {"gait", gait_name(d.gait)},
                           {"stamina", std::uint32_t{stamina}}, {"winded", d.winded},
                           {"seated", d.seated},           {"boost", d.nitro_charge},
                           {"headlights", headlights},     {"signal", signal}};
}

}  // namespace

void add_drive_keys(JsonValue::Object& out, const StatusInputs& in, bool first_report) {
  const DriveInputs& dr = in.drive;
  const DriveRead& d = dr.drive;
  // The vehicle status and the chassis group both dereference the choices, so a report cannot be
  // built without them, even while the player walks.
  if (!dr.choices) fw::fatal("status report: no vehicle choices");
  out.emplace("mode", d.driving ? "drive" : "walk");
  out.emplace("speed", speed_kph(d.velocity));
  // This is the view focus, the same point near_car_centre measures from. The car's own position
  // goes out separately inside "chassis", and the two can differ.
  out.emplace("position", vec3(dr.focus));
  out.emplace("camera", vec3(in.camera.translation));
  out.emplace("nearCar", d.near_car);
  out.emplace("carReady", d.car_ready);
  out.emplace("carPresent", d.car_present);
  out.emplace("headlamps", d.headlamps);
  out.emplace("braking", d.braking);
  out.emplace("handbrake", d.handbrake);
  out.emplace("drifting", drifting(d));
  out.emplace("nearCarCenter", near_car_centre(dr));
  out.emplace("carCenters", car_centres(dr));
  out.emplace("tireSmoke", JsonValue::Object{{"active", count(dr.smoke_active)}, {"emitted", dr.smoke_emitted}});
  out.emplace("nitro", nitro(dr));
  // The only key of this group that depends on whether this is the first report.
  out.emplace("vehicle", vehicle::status_json(*dr.choices, first_report));
  out.emplace("vehicleReflectionCoverage", reflection_coverage(in));
  out.emplace("chassis", chassis(dr));
  out.emplace("walkUi", walk_ui(d));
  out.emplace("nativePose", reals(dr.native.values));
}

}  // namespace kelvo::game::status
