/*
 * Turns the sky's sun and moon directions into one key light. The direction picked in
 * key_light_direction sets the transform, and spawn_sun gives that transform to a single entity
 * with the directional light, disk, volumetric marker and shadow cascades.
 */
#include "kelvo/game/scene_look/sun.hpp"

#include <algorithm>

#include "fw/scene.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/shadow_quality.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"

namespace kelvo::game {

fw::Vec3 key_light_direction(const SkyLight& sky) noexcept {
  fw::Vec3 d = sky.sun_direction;
  if (sky.moon_is_key) {
    d = sky.moon_direction;
    // Only y is raised, and before normalizing, so a low moon still lights from above. Normalizing
    // rescales y too, so the result need not equal MOON_KEY_MIN_Y.
    d.y = std::max(d.y, MOON_KEY_MIN_Y);
  }
  return d.normalize();
}

fw::Transform sun_transform(const SkyLight& sky) noexcept {
  const fw::Vec3 d = key_light_direction(sky);
  // d points from the origin towards the light, so the light looks back along -d.
  return fw::Transform::from_translation(d * SUN_DISTANCE).looking_at(fw::Vec3{0.0f, 0.0f, 0.0f}, fw::Vec3{0.0f, 1.0f, 0.0f});
}

void spawn_sun(fw::Commands& commands, const SkyLight& sky) {
  commands.spawn(Sun{}, fw::SunDisk{.angular_size = SUN_DISK_ANGULAR_SIZE, .intensity = 1.0f}, fw::VolumetricLight{},
                 fw::DirectionalLight{.color = fw::Color::linear_rgb(1.0f, 1.0f, 1.0f),
                                      .illuminance = SUN_SPAWN_LUX,
                                      .shadows_enabled = true,
                                      .contact_shadows_enabled = true,
                                      .affects_lightmapped_mesh_diffuse = true,
                                      .shadow_depth_bias = 0.02f,
                                      .shadow_normal_bias = 1.8f},
                 engine::AuthoredShadowCascades{
                     .bounds = {8.0f, 30.0f, 95.0f, 210.0f}, .overlap_proportion = 0.22f, .minimum_distance = 0.1f},
                 sun_transform(sky));
}

}  // namespace kelvo::game
