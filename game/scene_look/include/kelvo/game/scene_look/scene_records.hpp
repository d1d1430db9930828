#pragma once
// Records of the render scene that other systems read before the scene's
// own spawning and lighting systems exist: the camera and sun markers and
// the sunlight figures the lighting system publishes. Until that system
// runs, SceneSunlight holds the daylight preset's figures and clear-sky
// cloud values.

namespace kelvo::game {

// Marks the one main camera entity (its transform is the player's view).
struct GameCamera {};

// Marks the sun light entity; its translation points from the scene origin
// towards the sun (or the moon while the moon is the key light).
struct Sun {};

// Resource.
struct SceneSunlight {
  float cloud_min = 1.0f;             // cloud marching bounds and transmission;
  float cloud_max = 1.0f;             // 1.0 while no clouds are marched
  float cloud_transmission = 1.0f;
  float environment_intensity = 1.06f;  // base intensity of the camera's environment light
  float sun_lux = 86000.0f;             // the sun light's illuminance
  float exposure_ev100 = 13.52f;        // the camera exposure last applied
  friend bool operator==(const SceneSunlight&, const SceneSunlight&) = default;
};

}  // namespace kelvo::game
