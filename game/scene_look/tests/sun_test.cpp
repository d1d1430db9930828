// The sun as the start-up scene spawns it, and where it stands for a sky.

#include "kelvo/game/scene_look/sun.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fw/app.hpp"
#include "fw/scene.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/shadow_quality.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"

namespace kelvo::game {
namespace {

// Spawns the sun through a start-up system and reads its components back from the world, then
// tests on plain sky values how the key light's direction is chosen. The two parts meet in the
// transform: the light stands 60 units out along the direction towards the sun and faces the
// origin. The empty clock makes the sky come from the weather preset, so the expected numbers do
// not depend on a time of day.
void spawn_daylight_sun(fw::Commands commands) { spawn_sun(commands, sky_light(Weather::Daylight, SkyClock{})); }

TEST(Sun, spawns_one_shadowed_directional_light_with_its_disk_and_cascades) {
  fw::App app;
  app.add_systems(fw::Startup{}, fw::system("spawn_sun", &spawn_daylight_sun));
  // One update runs the start-up schedule and applies its commands, so the entity exists when it
  // is queried.
  app.update();
  auto state = app.world().query<fw::Entity, fw::With<Sun>>();
  fw::Query<fw::Entity, fw::With<Sun>> suns(app.world(), state, {}, app.world().change_tick());
  std::vector<fw::Entity> found;
  for (fw::Entity e : suns) found.push_back(e);
  ASSERT_EQ(found.size(), 1u);
  const fw::EntityWorldMut sun = app.world().entity(found[0]);
  const auto* light = sun.get<fw::DirectionalLight>();
  ASSERT_TRUE(light);
  EXPECT_EQ(light->illuminance, 76000.0f);
  EXPECT_TRUE(light->shadows_enabled);
  EXPECT_TRUE(light->contact_shadows_enabled);
  EXPECT_TRUE(light->affects_lightmapped_mesh_diffuse);
  EXPECT_EQ(light->shadow_depth_bias, 0.02f);
  EXPECT_EQ(light->shadow_normal_bias, 1.8f);
  ASSERT_TRUE(sun.get<fw::SunDisk>());
  EXPECT_EQ(sun.get<fw::SunDisk>()->angular_size, 0.00930842f);
  EXPECT_EQ(sun.get<fw::SunDisk>()->intensity, 1.0f);
  EXPECT_TRUE(sun.get<fw::VolumetricLight>());
  const auto* cascades = sun.get<engine::AuthoredShadowCascades>();
  ASSERT_TRUE(cascades);
  EXPECT_EQ(cascades->bounds, (std::vector<float>{8.0f, 30.0f, 95.0f, 210.0f}));
  EXPECT_EQ(cascades->overlap_proportion, 0.22f);
  EXPECT_EQ(cascades->minimum_distance, 0.1f);
  // 60 units towards the daylight sun, its -z axis pointing back at the origin.
  const fw::Transform& t = *sun.get<fw::Transform>();
  // The direction is close to unit length already (1.0088), which puts the sun near (42.8, 37.5,
  // 19.0).
  const fw::Vec3 d = fw::Vec3{0.72f, 0.63f, 0.32f}.normalize();
  EXPECT_NEAR(t.translation.x, 60.0f * d.x, 1e-4f);
  EXPECT_NEAR(t.translation.y, 60.0f * d.y, 1e-4f);
  EXPECT_NEAR(t.translation.z, 60.0f * d.z, 1e-4f);
  const fw::Vec3 forward = t.rotation * fw::Vec3{0.0f, 0.0f, -1.0f};
  EXPECT_NEAR(forward.x, -d.x, 1e-5f);
  EXPECT_NEAR(forward.y, -d.y, 1e-5f);
  EXPECT_NEAR(forward.z, -d.z, 1e-5f);
  EXPECT_EQ(t.scale, (fw::Vec3{1.0f, 1.0f, 1.0f}));
}

TEST(Sun, a_key_moon_is_raised_to_at_least_the_minimum_height) {
  SkyLight sky;
  sky.moon_is_key = true;
  sky.moon_direction = fw::Vec3{1.0f, -0.2f, 0.0f}.normalize();
  sky.sun_direction = {0.0f, -1.0f, 0.0f};
  const fw::Vec3 d = key_light_direction(sky);
  // The height is raised to 0.035 first and the vector normalised afterwards, so the final y is
  // slightly higher, about 0.0357. The x value must be the normalised 0.9806, not the 1.0 written
  // above, for exact equality to hold.
  const fw::Vec3 want = fw::Vec3{sky.moon_direction.x, 0.035f, 0.0f}.normalize();
  EXPECT_EQ(d, want);
  // The night preset's moon stands higher and keeps its height.
  const SkyLight night = sky_light(Weather::Night, SkyClock{});
  EXPECT_EQ(key_light_direction(night), night.moon_direction.normalize());
  // A key sun is used as it is.
  const SkyLight day = sky_light(Weather::Daylight, SkyClock{});
  EXPECT_EQ(key_light_direction(day), day.sun_direction.normalize());
}

}  // namespace
}  // namespace kelvo::game
