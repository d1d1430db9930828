/*
 * Derives the river surface's light and weather values and rewrites the shared material only when
 * they differ. create_river_material has to run first, since it adds the material and publishes
 * the handle that light_river_material looks for. Each update gathers weather, sun and quality
 * tier, lets river_parameters pack them into four vectors, and compares the result with the stored
 * one.
 */
#include "kelvo/game/scenery/river_material.hpp"

#include <algorithm>
#include <cmath>

#include "fw/math/float.hpp"

namespace kelvo::game::rivers {
namespace {

struct SurfaceLook {
  float a, rain, b, c;
};
// By weather preset: surface values a, b, c and the rain flag.
constexpr SurfaceLook SURFACE_BY_WEATHER[WEATHER_PRESET_COUNT] = {
    {.a = 0.2f, .rain = 0.0f, .b = 0.95f, .c = 0.14f},   // daylight
    {.a = 0.2f, .rain = 0.0f, .b = 0.95f, .c = 0.14f},   // sunrise
    {.a = 0.2f, .rain = 0.0f, .b = 0.95f, .c = 0.14f},   // sunset
    {.a = 0.57f, .rain = 0.0f, .b = 0.81f, .c = 0.23f},  // haze
    {.a = 0.2f, .rain = 0.0f, .b = 0.95f, .c = 0.14f},   // night
    {.a = 0.51f, .rain = 0.0f, .b = 1.12f, .c = 0.19f},  // after rain
    {.a = 0.88f, .rain = 1.0f, .b = 1.63f, .c = 0.35f},  // rain
};

// Moonlight is capped low so water never glows at night.
constexpr float NIGHT_STRENGTH = 0.115f;
// By day, cloud transmission is rounded to 48ths so that small drifts leave this factor unchanged:
// 0.5 and 0.505 both give 24/48.
constexpr float CLOUD_STEPS = 48.0f;

}  // namespace

RiverMaterial river_parameters(const RiverLightInputs& in) {
  const fw::Vec3 to_sun = in.sun_rotation.mul_vec3(fw::Vec3{0.0f, 0.0f, 1.0f});
  const bool night = in.sky.moon_is_key;
  float strength;
  if (night) {
    // The ratio is full at 175 lux and above; 35 lux gives 0.2 * 0.115 = 0.023.
    strength = std::clamp(in.sunlight.sun_lux / 175.0f, 0.0f, 1.0f) * NIGHT_STRENGTH;
  } else {
    const float clouds = fw::round_half_away(in.sunlight.cloud_transmission * CLOUD_STEPS) / CLOUD_STEPS;
    // The square root lifts a weak sun: 18000 lux is a quarter of full scale but gives half the
    // strength before clouds.
    strength = std::sqrt(std::clamp(in.sunlight.sun_lux / 72000.0f, 0.0f, 1.0f)) * clouds;
  }
  const fw::LinearRgba colour = in.sun_colour.to_linear();
  // The modulo keeps an out-of-range weather value inside the table.
  const SurfaceLook& look = SURFACE_BY_WEATHER[static_cast<std::size_t>(in.weather) % WEATHER_PRESET_COUNT];
  return RiverMaterial{
      .q0 = {to_sun.x, to_sun.y, to_sun.z, strength},
      .q1 = {in.sky.daylight, in.sky.twilight, look.a, look.rain},
      .q2 = {colour.red, colour.green, colour.blue, night ? 1.0f : 0.0f},
      .q3 = {look.b, look.c, static_cast<float>(std::min<std::uint8_t>(in.tier, 3)),
             in.sunlight.environment_intensity},
  };
}

// Returns true only when the stored material was replaced. A missing material is left missing, and
// an equal one is not touched.
bool write_river_material(fw::Assets<RiverMaterial>& materials, const fw::Handle<RiverMaterial>& handle,
                          const RiverMaterial& next) {
  const RiverMaterial* current = materials.get(handle);
  if (!current || *current == next) return false;
  *materials.get_mut(handle) = next;
  return true;
}

void create_river_material(fw::Commands commands, fw::ResMut<fw::Assets<RiverMaterial>> materials) {
  commands.insert_resource(RiverMaterialHandle{materials.write().add(RiverMaterial{})});
}

void light_river_material(fw::Res<Weather> weather, fw::Res<engine::DynamicQualityController> controller,
                          fw::Res<SceneSunlight> sunlight,
                          fw::Query<std::tuple<const fw::Transform&, const fw::DirectionalLight&>, fw::With<Sun>> suns,
                          fw::Option<fw::Res<RiverMaterialHandle>> handle,
                          fw::ResMut<fw::Assets<RiverMaterial>> materials) {
  if (!handle) return;
  // When the query gives no single sun, the material keeps its last values.
  auto sun = suns.single();
  if (!sun) return;
  const auto& [transform, light] = *sun;
  // The applied profile is never Auto; should it be, it reads as Balanced.
  const auto profile = static_cast<std::uint8_t>(controller->applied().profile);
  const RiverLightInputs in{
      .weather = *weather,
      .tier = profile <= 3 ? profile : std::uint8_t{1},
      .sunlight = *sunlight,
      .sun_rotation = transform.rotation,
      .sun_colour = light.color,
      .sky = sky_light(*weather),
  };
  const RiverMaterial next = river_parameters(in);
  const RiverMaterial* current = materials->get((*handle)->handle);
  // This repeats the test inside write_river_material on purpose: materials.write() takes the
  // whole store mutably, so it must not be reached when there is nothing to write.
  if (!current || *current == next) return;
  write_river_material(materials.write(), (*handle)->handle, next);
}

}  // namespace kelvo::game::rivers
