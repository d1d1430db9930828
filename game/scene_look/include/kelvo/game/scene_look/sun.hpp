#pragma once
// The sun: one directional light with a sun disk, volumetric light, shadow
// maps and contact shadows, and four authored shadow cascades. It stands 60
// units from the origin along the key-light direction of the weather preset
// (the moon's while the moon is the key light), looking at the origin, so
// its translation points towards the key light and its -z axis is the
// direction the light travels.

#include "fw/ecs/commands.hpp"
#include "fw/math/vec3.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"

namespace kelvo::game {

inline constexpr float SUN_DISTANCE = 60.0f;
inline constexpr float SUN_DISK_ANGULAR_SIZE = 0.00930842f;  // radians
inline constexpr float SUN_SPAWN_LUX = 76000.0f;
// The moon is raised at least this far above the horizon while it is key,
// so its shadows never run flat along the ground.
inline constexpr float MOON_KEY_MIN_Y = 0.035f;

// The unit direction from the origin towards the key light.
fw::Vec3 key_light_direction(const SkyLight& sky) noexcept;
// The sun's transform for that sky.
fw::Transform sun_transform(const SkyLight& sky) noexcept;

// Spawns the sun for `sky` (the start-up scene uses the daylight preset;
// the scene lighting moves it on its first frame).
void spawn_sun(fw::Commands& commands, const SkyLight& sky);

}  // namespace kelvo::game
