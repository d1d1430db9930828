#pragma once
// What the scene, sky, map and venue keys of the status report read.

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::status {

// The vegetation and grass writers over empty data: no chunks, instances
// or trunk colliders; no grass patches. What the report shows until the
// vegetation field and the grass resource exist.
hud::JsonValue empty_vegetation_status();
hud::JsonValue empty_grass_status();

struct VenueRead {
  bool inside = false;
  bool seated = false;
  std::vector<std::array<float, 2>> seats;  // where each seat is taken from (x, z)
  std::array<float, 2> position{};          // the player (x, z)
  std::array<float, 2> cashier{};
  std::uint8_t layout = 0;
};

struct SceneInputs {
  Weather weather = Weather::Daylight;
  SceneSunlight sunlight;
  std::uint64_t relief_surfaces = 0;
  std::uint64_t interior_batches = 0;
  std::vector<float> window_lights;  // point light intensities
  std::vector<float> street_lights;  // spot light intensities
  std::uint64_t river_tiles = 0;
  std::uint8_t map_state = 0;  // 2: ready
  float map_zoom = 0.0f;       // 0..1
  VenueRead venue;
  SkyClock clock;
  // Indirect light probes (red, green, blue, sky visibility) and the
  // grid's intensity; no probes while the grid does not exist.
  std::vector<std::array<float, 4>> probes;
  float probe_intensity = 0.0f;
  std::uint64_t rain_drops = 0;
  std::uint64_t rain_ripples = 0;
  float rain_strength = 0.0f;
  std::uint64_t bridge_count = 0;
  // The objects of the vegetation, grass and impact-mark writers; the
  // impact-mark writer does not exist yet ({}).
  hud::JsonValue vegetation = empty_vegetation_status();
  hud::JsonValue grass = empty_grass_status();
  hud::JsonValue impacts = hud::JsonValue::Object{};
};

}  // namespace kelvo::game::status
