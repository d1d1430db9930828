// Scene, sky, map and venue keys.

#include <algorithm>
#include <cmath>

#include "fw/math/float.hpp"
#include "json_parts.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/grass/grass.hpp"
#include "kelvo/game/status/status_report.hpp"
#include "kelvo/game/vegetation/vegetation_status.hpp"
#include "kelvo/game/world/read_outs.hpp"

namespace kelvo::game::status {

using detail::count;
using detail::vec2;
using detail::vec3;
using hud::JsonValue;

// Produced by the real writer over an empty field, so the default has the form that writer gives
// and follows it when it changes.
JsonValue empty_vegetation_status() { return vegetation::status_json(vegetation::VegetationField{}); }

JsonValue empty_grass_status() { return grass::grass_status(grass::GrassField{}); }

namespace {

// The switch has no default label, which lets a compiler warn when a weather is added without a
// name. The return after it covers a value outside the enumeration.
const char* weather_name(Weather w) {
  switch (w) {
    case Weather::Daylight: return "daylight";
    case Weather::Sunrise: return "sunrise";
    case Weather::Sunset: return "sunset";
    case Weather::Haze: return "haze";
    case Weather::Night: return "night";
    case Weather::AfterRain: return "after-rain";
    case Weather::Rain: return "rain";
  }
  return "daylight";
}

// Non-zero for exactly the two weathers that set wetGround in add_scene_keys, so a new wet weather
// has to be added in both places.
float surface_wetness(Weather w) {
  if (w == Weather::Rain) return 1.0f;
  if (w == Weather::AfterRain) return 0.57f;
  return 0.0f;
}

std::uint64_t lit(const std::vector<float>& intensities) {
  return static_cast<std::uint64_t>(std::count_if(intensities.begin(), intensities.end(), [](float i) { return i > 0.0f; }));
}

float map_overview(const SceneInputs& s) {
  if (s.map_state != 2) return 0.0f;
  // The zoom is rescaled before easing, so that 0.52 maps to 0 and 0.88 to 1. A zoom of 0.70 gives
  // 0.18 / 0.36 = 0.5, which the easing leaves at 0.5.
  return smoothstep01((s.map_zoom - 0.52f) / 0.36f);
}

JsonValue venue_room(const VenueRead& v) {
  // Returns the squared distance from the player, so the limits below are squares too: 0.7056 is
  // 0.84 squared for a seat and 1.8225 is 1.35 squared for the cashier.
  const auto squared = [&](const std::array<float, 2>& p) {
    const float dx = p[0] - v.position[0];
    const float dz = p[1] - v.position[1];
    return dx * dx + dz * dz;
  };
  // A seated player is near a seat by definition, so the search is skipped. The nearSeat key still
  // requires being inside.
  bool near_seat = v.seated;
  if (!near_seat) {
    for (const auto& seat : v.seats) {
      if (squared(seat) < 0.7056f) {
        near_seat = true;
        break;
      }
    }
  }
  // The cashier and the exit count only for someone inside and on their feet, so sitting down
  // turns both off, however close they are.
  const bool standing = v.inside && !v.seated;
  return JsonValue::Object{
      {"inside", v.inside},
      {"seated", v.seated},
      {"tables", !v.seats.empty()},
      {"nearCashier", standing && squared(v.cashier) < 1.8225f},
      {"nearSeat", v.inside && near_seat},
      {"nearExit", standing && std::abs(v.position[0]) < 1.08f && v.position[1] > 3.48f},
      {"layout", std::uint32_t{v.layout}},
      {"position", vec2(v.position[0], v.position[1])},
      {"cashier", vec2(v.cashier[0], v.cashier[1])},
  };
}

JsonValue celestial(const SceneInputs& s) {
  const SkyLight sky = sky_light(s.weather, s.clock);
  return JsonValue::Object{
      {"sun", vec3(sky.sun_direction)},
      {"moon", vec3(sky.moon_direction)},
      {"goldenHour", sky.twilight},
      {"localTimeMinutes", s.clock ? JsonValue(std::uint32_t{*s.clock}) : JsonValue(nullptr)},
      {"keyLightLux", s.sunlight.sun_lux},
      {"exposureEv", s.sunlight.exposure_ev100},
  };
}

JsonValue indirect_light(const SceneInputs& s) {
  // The starting values are also the answer without probes: full sky visibility and no bounce.
  // They bound the results as well, since the minimum cannot rise above 1 and the maximum cannot
  // fall below 0.
  float min_sky = 1.0f;
  float max_bounce = 0.0f;
  for (const auto& p : s.probes) {
    min_sky = fw::fmin(min_sky, p[3]);
    max_bounce = fw::fmax(max_bounce, fw::fmax(p[0], fw::fmax(p[1], p[2])));
  }
  // The count is a fixed 64 whenever the probe intensity is positive and does not follow the
  // length of the probe list.
  return JsonValue::Object{{"probes", count(s.probe_intensity > 0.0f ? 64 : 0)},
                           {"minSkyVisibility", min_sky},
                           {"maxDiffuseBounce", max_bounce}};
}

}  // namespace

void add_scene_keys(JsonValue::Object& out, const StatusInputs& in) {
  const SceneInputs& s = in.scene;
  const CameraInputs& c = in.camera;
  out.emplace("weather", weather_name(s.weather));
  out.emplace("wetGround", s.weather == Weather::AfterRain || s.weather == Weather::Rain);
  out.emplace("surfaceWetness", surface_wetness(s.weather));
  out.emplace("sunTransmission", s.sunlight.cloud_transmission);
  out.emplace("sunTransmissionRange", vec2(s.sunlight.cloud_min, s.sunlight.cloud_max));
  out.emplace("volumetricLighting", c.volumetric_fog);
  out.emplace("contactShadows", c.contact_shadows);
  out.emplace("focusMeters", c.focus_distance ? JsonValue(*c.focus_distance) : JsonValue(nullptr));
  out.emplace("interiorBatches", count(s.interior_batches));
  out.emplace("surfaceRelief", count(s.relief_surfaces));
  out.emplace("windowLights", count(lit(s.window_lights)));
  out.emplace("streetLights", count(lit(s.street_lights)));
  // A camera looks along its local negative z axis, so turning that axis by the camera's rotation
  // gives the view direction in the world. An unrotated camera reports (0, 0, -1).
  out.emplace("cameraDirection", vec3(c.rotation * fw::Vec3{0.0f, 0.0f, -1.0f}));
  // With a projection other than perspective the key is missing, unlike focusMeters, which is sent
  // as null. The angle is converted from radians to degrees.
  if (c.perspective) out.emplace("verticalFov", c.perspective->vertical_fov_rad * 57.29578f);
  out.emplace("cameraAltitude", c.translation.y);
  out.emplace("mapCameraHeight", 185.0f);
  out.emplace("mapOverview", map_overview(s));
  // Tests the same state as map_overview, so a zoom has an effect on mapOverview only while this
  // key is true.
  out.emplace("mapOverviewReady", s.map_state == 2);
  out.emplace("venueRoom", venue_room(s.venue));
  out.emplace("celestial", celestial(s));
  out.emplace("indirectLight", indirect_light(s));
  out.emplace("rain", JsonValue::Object{{"strength", s.rain_strength},
                                        {"drops", count(s.rain_drops)},
                                        {"ripples", count(s.rain_ripples)}});
  out.emplace("rivers", JsonValue::Object{{"tiles", count(s.river_tiles)}, {"bridgeCount", count(s.bridge_count)}});
  out.emplace("vegetation", s.vegetation);
  out.emplace("grass", s.grass);
  out.emplace("impacts", s.impacts);
}

}  // namespace kelvo::game::status
