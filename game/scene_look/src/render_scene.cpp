/*
 * Builds the scene's sky, sun, mist, lamps and camera at startup, then relights them as weather,
 * clock or quality profile change. scene_lighting is the central calculation: it starts from a
 * preset row, replaces much of it when a clock is present, and returns one bundle of values.
 * apply_scene_lighting hands that bundle to the lights, the cameras and the shared resources,
 * guarded by a key so the work runs on change. Mist takes one more step, since its settings are
 * written first and copied to the fog volume afterwards; add_render_scene fixes that order.
 */
#include "kelvo/game/scene_look/render_scene.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "fw/app/main_schedule.hpp"
#include "kelvo/engine/core/render_scale_surface.hpp"
#include "kelvo/game/scene_look/game_camera.hpp"
#include "kelvo/game/scene_look/scene_graphics.hpp"
#include "kelvo/game/scene_look/sun.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_settings.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"

namespace kelvo::game {
namespace {

// Rows are picked by the numeric value of Weather, so their order must follow that enum. They set
// the look without a clock; with one, scene_lighting recomputes the sun, exposure, ambient,
// environment and plaza levels and blends the fog colour.
constexpr std::array<ScenePresetRow, 7> PRESETS{{
    // daylight
    {86000.0f, {1.0f, 0.99f, 0.96f}, 13.52f, 240.0f, 1.06f, {0.54f, 0.66f, 0.75f}, 0.00125f, 0.0f,
     {0.83f, 0.91f, 1.0f}, 0.00085f, 0.72f},
    // sunrise
    {27000.0f, {1.0f, 0.9f, 0.84f}, 11.2f, 320.0f, 1.16f, {0.6f, 0.64f, 0.71f}, 0.002f, 1200.0f,
     {0.78f, 0.83f, 0.94f}, 0.0016f, 0.88f},
    // sunset
    {31000.0f, {1.0f, 0.84f, 0.73f}, 11.05f, 360.0f, 1.23f, {0.68f, 0.57f, 0.57f}, 0.0023f, 1700.0f,
     {0.9f, 0.78f, 0.79f}, 0.0021f, 1.04f},
    // haze
    {20800.0f, {1.0f, 0.98f, 0.93f}, 11.9f, 180.0f, 0.98f, {0.5f, 0.61f, 0.68f}, 0.0035f, 0.0f,
     {0.77f, 0.86f, 0.93f}, 0.0026f, 0.9f},
    // night
    {175.0f, {0.73f, 0.84f, 1.0f}, 6.9f, 80.0f, 0.24f, {0.031f, 0.056f, 0.105f}, 0.0021f, 20000.0f,
     {0.57f, 0.73f, 1.0f}, 0.0009f, 0.36f},
    // after rain
    {26000.0f, {0.93f, 0.96f, 1.0f}, 12.15f, 165.0f, 1.05f, {0.47f, 0.6f, 0.7f}, 0.0022f, 0.0f,
     {0.73f, 0.86f, 1.0f}, 0.0018f, 0.86f},
    // rain
    {10400.0f, {0.93f, 0.96f, 1.0f}, 10.55f, 135.0f, 1.04f, {0.39f, 0.49f, 0.57f}, 0.0044f, 0.0f,
     {0.68f, 0.77f, 0.86f}, 0.0045f, 0.72f},
}};

constexpr std::array<LandmarkRow, LANDMARK_LIGHT_COUNT> LANDMARKS{{
    {{-17.2f, 2.4f, -10.0f}, {-30.4f, 11.6f, -8.0f}, {0.92f, 0.96f, 1.0f}, 128000.0f, 42.0f, 0.61f},
    {{-18.4f, 1.1f, -22.6f}, {-28.0f, 5.2f, -17.9f}, {1.0f, 0.93f, 0.84f}, 43800.0f, 22.0f, 0.53f},
    {{-25.6f, 3.7f, -27.8f}, {-32.2f, 8.8f, -25.7f}, {1.0f, 0.95f, 0.88f}, 44000.0f, 13.0f, 0.44f},
    {{-23.2f, 3.7f, -17.9f}, {-29.6f, 8.8f, -16.0f}, {0.93f, 0.96f, 1.0f}, 38000.0f, 13.0f, 0.43f},
    {{-18.6f, 3.7f, -1.6f}, {-25.0f, 8.8f, 0.2f}, {1.0f, 0.94f, 0.84f}, 42000.0f, 13.0f, 0.44f},
    {{-12.6f, 3.7f, 9.4f}, {-18.0f, 8.8f, 11.5f}, {0.94f, 0.97f, 1.0f}, 33000.0f, 12.0f, 0.46f},
    {{-23.2f, 2.2f, -55.6f}, {-32.6f, 10.1f, -62.1f}, {1.0f, 0.74f, 0.4f}, 76000.0f, 22.0f, 0.51f},
    {{-45.7f, 2.3f, -50.2f}, {-47.6f, 7.7f, -55.6f}, {1.0f, 0.8f, 0.49f}, 32000.0f, 13.0f, 0.55f},
    {{4.1f, 1.0f, -61.6f}, {2.0f, 7.0f, -70.2f}, {1.0f, 0.89f, 0.73f}, 67200.0f, 27.0f, 0.57f},
    {{3.0f, 10.0f, -62.1f}, {2.0f, 16.4f, -68.0f}, {1.0f, 0.89f, 0.69f}, 32000.0f, 14.0f, 0.46f},
    {{6.4f, 2.5f, -14.1f}, {0.7f, 1.55f, -18.4f}, {0.47f, 0.8f, 0.97f}, 10400.0f, 19.0f, 0.53f},
    {{-12.6f, 1.15f, 21.3f}, {-21.8f, 6.05f, 14.2f}, {1.0f, 0.83f, 0.64f}, 44000.0f, 23.0f, 0.57f},
}};

// These repeat the night and daylight rows' fog and the night row's light colour, for blending by
// clock. Change a row and its copy together, or the looks with and without a clock drift apart.
constexpr fw::Vec3 NIGHT_FOG{0.031f, 0.056f, 0.105f};
constexpr fw::Vec3 DAYLIGHT_FOG{0.54f, 0.66f, 0.75f};
constexpr fw::Vec3 MOON_COLOR{0.73f, 0.84f, 1.0f};

fw::Color srgb(fw::Vec3 c) { return fw::Color::srgb(c.x, c.y, c.z); }

// Fades the mist to nothing at both ends of an axis: texel 0 gives 0, texel 2 gives 0.4, and
// texels at least 5 from either end give 1. The index must be below MIST_TEXTURE_SIZE, since the
// unsigned subtraction would wrap.
float mist_edge(std::uint32_t i) {
  const float n = static_cast<float>(std::min(i, MIST_TEXTURE_SIZE - 1 - i));
  return std::min(n / 5.0f, 1.0f);
}

// The grading of step 7; `spawn` drops the overcast terms.
render::ColorGrading grading_for(float daylight, float twilight, float w, bool spawn) {
  const float d = daylight, t = twilight;
  render::ColorGrading g;
  g.global.midtones_range = {0.2f, 0.7f};
  g.global.exposure = 0.0f;
  g.global.temperature = 0.012f * t - 0.01f * (1.0f - d);
  // With w at 0 both sides of each spawn choice give the same number, so the spawn grading equals
  // the later one for the same daylight and twilight under a clear sky. In full daylight, shadow
  // gain is 1.035 - 0.035 = 1.0 either way.
  g.global.tint = spawn ? 0.0f : 0.004f * w;
  g.global.hue = 0.0f;
  g.global.post_saturation = spawn ? 1.13f - 0.16f * (1.0f - d) : 1.13f - 0.16f * (1.0f - d) - 0.12f * w;
  g.shadows = {.saturation = 0.95f - 0.12f * (1.0f - d),
               .contrast = 1.0f,
               .gamma = 1.0f,
               .gain = spawn ? 1.035f + 0.065f * (1.0f - d) - 0.035f * d
                             : 1.035f + 0.065f * (1.0f - d) - 0.035f * d * (1.0f - w),
               .lift = 0.0f};
  g.midtones = {.saturation = 1.0f,
                .contrast = spawn ? 1.055f + 0.025f * d : 1.055f + 0.025f * d * (1.0f - w) - 0.03f * w,
                .gamma = 1.0f,
                .gain = 1.0f,
                .lift = 0.0f};
  g.highlights = {.saturation = 0.95f - 0.06f * t, .contrast = 1.0f, .gamma = 1.0f, .gain = 1.0f, .lift = 0.0f};
  return g;
}

}  // namespace

const ScenePresetRow& scene_preset_row(Weather weather) noexcept {
  // A value past the table falls back to the last row, rain, instead of reading outside the array.
  return PRESETS[std::min<std::size_t>(static_cast<std::size_t>(weather), PRESETS.size() - 1)];
}

// Serves as a blend weight, called w in the formulas, where 0 is a clear sky; the weathers not
// listed, night included, count as clear. Keep results within 0..1, because 1 - w is used as the
// opposite weight.
float overcast_factor(Weather weather) noexcept {
  switch (weather) {
    case Weather::Haze: return 0.56f;
    case Weather::AfterRain: return 0.39f;
    case Weather::Rain: return 0.83f;
    default: return 0.0f;
  }
}

const std::array<LandmarkRow, LANDMARK_LIGHT_COUNT>& landmark_lights() noexcept { return LANDMARKS; }

std::vector<std::uint8_t> urban_mist_texels() {
  constexpr std::uint32_t n = MIST_TEXTURE_SIZE;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n * n);
  for (std::uint32_t z = 0; z < n; ++z) {
    for (std::uint32_t y = 0; y < n; ++y) {
      // Full density up to y = 2, then exponential thinning: y = 23 gives exp(-2.9 * 0.87), about
      // 0.08, before the edge fade is applied.
      const float height = std::exp(-2.9f * std::max(static_cast<float>(y) / 23.0f - 0.13f, 0.0f));
      for (std::uint32_t x = 0; x < n; ++x) {
        const float v = 255.0f * mist_edge(x) * mist_edge(y) * mist_edge(z) * height;
        // x runs fastest, then y, then z, with one byte a texel, to suit the R8 3D image built
        // from it. Clamping comes before the cast because converting an out-of-range float to a
        // byte is undefined.
        out[x + n * (y + n * z)] = static_cast<std::uint8_t>(std::clamp(std::floor(v), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

// Bloom doubles from 0.052 in full daylight to 0.104 in the dark, and wet weather adds its bonus
// on top: rain with no daylight gives 0.126.
float bloom_intensity(Weather weather, float daylight) noexcept {
  const float bonus = weather == Weather::Rain ? 0.022f : (weather == Weather::AfterRain ? 0.01254f : 0.0f);
  return bonus + 0.052f * (1.0f - daylight) + 0.052f;
}

render::ColorGrading spawn_color_grading() {
  const SkyLight s = sky_light(Weather::Daylight, SkyClock{});
  return grading_for(s.daylight, s.twilight, 0.0f, true);
}

// The presence flag separates no clock from a clock at minute 0, which would otherwise compare
// equal. Anything else that scene_lighting comes to depend on must be added here too, or
// apply_scene_lighting will skip the update.
SceneLightingKey scene_lighting_key(Weather weather, SkyClock clock, bool ultra) noexcept {
  return {.ultra = ultra, .weather = weather, .clock_present = clock.has_value(), .minute = clock.value_or(0)};
}

// Values are settled in order: the preset row, then the clock's overrides, then terms that use the
// finished exposure. The ambient boost near the end must therefore stay below every change to
// exposure.
SceneLighting scene_lighting(Weather weather, SkyClock clock, bool ultra) {
  const SkyLight s = sky_light(weather, clock);
  const ScenePresetRow& row = scene_preset_row(weather);
  const float d = s.daylight, t = s.twilight, w = overcast_factor(weather);
  const float y = s.sun_direction.y;
  // g follows the height of the sun direction, from 0 at y = 0.06 to 1 at y = 0.44. It marks a
  // high sun, apart from d, which is the general daylight.
  const float g = smoothstep01((y - 0.06f) / 0.38f);
  const float level = artificial_light_level(weather, clock);

  SceneLighting out;
  out.sun_transform = sun_transform(s);
  fw::Vec3 sun_color = row.sun_color;
  fw::Vec3 fog_color = row.fog_color;
  float fog_density = row.fog_density;
  float plaza_base = row.plaza_base;
  out.sun_lux = row.sun_lux;
  out.exposure = row.exposure;
  out.ambient_brightness = row.ambient_brightness;
  out.environment_intensity = row.environment_intensity;
  if (clock) {
    if (!s.moon_is_key) {
      // A clear high sun gives 16000 + 70000 = 86000, the daylight row's figure. Light reaches
      // zero at y = -0.04, the same height at which the moon's curve below reaches zero, so a
      // change of key light at that height makes no jump.
      out.sun_lux = (1.0f - 0.94f * w) * (16000.0f * g * (1.0f - w) + 70000.0f) * smoothstep01((y + 0.04f) / 0.48f);
    } else {
      const float m = s.moon_direction.y;
      // Moonlight peaks at 175, as in the night row, and rain leaves about 0.53 of it. The last
      // factor fades it out as the sun's y climbs from -0.17 to -0.04.
      out.sun_lux = (1.0f - 0.57f * w) * smoothstep01((m + 0.03f) / 0.27f) * 175.0f *
                    (1.0f - smoothstep01((y + 0.17f) / 0.13f));
    }
    // The clock formulas are anchored to the rows. Clear Daylight with d = g = 1 gives 6.9 + 3.86
    // + 2.49 + 0.27 = 13.52, the daylight row; d = g = 0 gives 6.9, the night row. Ambient
    // brightness below likewise ends at 240 and 80.
    out.exposure = 6.9f + 3.86f * d + 2.49f * g - 1.45f * w * d;
    if (weather == Weather::Daylight) out.exposure += 0.27f * g;
    out.environment_intensity = (d + 0.24f - 0.12f * g) * (1.0f - 0.22f * w);
    out.ambient_brightness = (64.0f * w + 248.0f) * d + 80.0f - 88.0f * g;
    plaza_base = level * 20000.0f;
    // The night row's own fog is already dark, so Night weather with a clock borrows the daylight
    // fog for its day end; otherwise it would stay dark at noon.
    const fw::Vec3 day_term = weather == Weather::Night ? DAYLIGHT_FOG : row.fog_color;
    fog_color = day_term * d + NIGHT_FOG * (1.0f - d);
    if (weather == Weather::Night) fog_density = 0.0021f - 0.0007f * d;
    if (s.moon_is_key) {
      sun_color = MOON_COLOR;
    } else {
      // An x of zero or more counts as morning and takes the sunrise row's green and blue;
      // negative x takes the sunset row's. As g rises both turn to the daylight row's 0.99 and
      // 0.96, and overcast pulls the result towards the current row's colour.
      const bool morning = !(s.sun_direction.x < 0.0f);
      const float a = morning ? 0.9f : 0.84f;
      const float b = morning ? 0.84f : 0.73f;
      sun_color = {row.sun_color.x * w + (1.0f - w),
                   row.sun_color.y * w + (1.0f - w) * (0.99f * g + a * (1.0f - g)),
                   row.sun_color.z * w + (1.0f - w) * (0.96f * g + b * (1.0f - g))};
    }
  }
  out.sun_color = srgb(sun_color);
  out.sun_disk_intensity = s.moon_is_key ? 0.0f : 1.0f;
  out.fog_color = srgb(fog_color);
  out.fog_density = fog_density;

  const float h = smoothstep01((y - 0.06f) / 0.38f) * (1.0f - w);
  const float k = ultra ? 0.72f - 0.12f * h : 1.0f;
  // exp2 doubles the boost for each exposure step, so it keeps its weight in the exposed picture.
  // For Daylight with d = h = 1 and exposure 13.52 the boost is 4250 * 2^0.12, about 4619, and
  // Ultra takes 0.6 of it. The factor d removes it at night.
  out.ambient_brightness += k * (5900.0f - 1650.0f * h) * std::exp2(out.exposure - 13.4f) * d;
  out.ambient_color = fw::Color::srgb(d * (0.86f + w * 0.07f) + (1.0f - d) * 0.65f,
                                      d * (0.92f + w * 0.04f) + (1.0f - d) * 0.77f, d * 1.0f + (1.0f - d) * 1.0f);

  out.mist_color = srgb(row.mist_color);
  out.mist_density = row.mist_density;
  out.mist_light_intensity = row.mist_light_intensity;
  out.grading = grading_for(d, t, w, false);
  out.bloom_intensity = bloom_intensity(weather, d);
  // With a clock, plaza lamps reach 0.48 * 20000 = 9600 at full level in every profile, while the
  // landmarks drop to 72 percent outside Ultra.
  out.plaza_intensity = 0.48f * plaza_base;
  out.landmark_factor = level * (ultra ? 1.0f : 0.72f);
  return out;
}

bool scene_has_atmosphere(const render::RenderDevice* device) {
  return device && (device->device.features().webgpu & gpu_core::feature::FLOAT32_FILTERABLE) != 0;
}

fw::Atmosphere scene_atmosphere(fw::Handle<fw::ScatteringMedium> medium) {
  return fw::Atmosphere{.inner_radius = 6'360'000.0f,
                        .outer_radius = 6'460'000.0f,
                        .ground_albedo = {0.3f, 0.3f, 0.3f},
                        .medium = std::move(medium)};
}

fw::AtmosphereEnvironmentMapLight scene_environment_light() {
  return fw::AtmosphereEnvironmentMapLight{.intensity = 0.78f, .affects_lightmapped_mesh_diffuse = true, .size = {128, 128}};
}

std::string scene_atmosphere_summary(std::uint64_t views, const lit_renderer::AtmosphereSettings* settings,
                                     const fw::AtmosphereEnvironmentMapLight* sky_light) {
  if (!settings) return "off (clear colour)";
  auto size2 = [](fw::UVec2 v) { return std::to_string(v.x) + "x" + std::to_string(v.y); };
  std::string line = std::to_string(views) + " views, tables ";
  line += size2(settings->transmittance_lut_size);
  line += ", ";
  line += size2(settings->multiscattering_lut_size);
  line += ", ";
  line += size2(settings->sky_view_lut_size);
  line += ", ";
  line += size2({settings->aerial_view_lut_size.x, settings->aerial_view_lut_size.y});
  line += "x";
  line += std::to_string(settings->aerial_view_lut_size.z);
  line += ", sky probe ";
  line += sky_light ? std::to_string(sky_light->size.x) : std::string("none");
  line += settings->rendering_method == lit_renderer::AtmosphereMode::Raymarched ? ", mode raymarched" : ", mode lookup";
  return line;
}

std::string scene_atmosphere_summary(fw::World& world) {
  using Item = std::tuple<fw::Option<const lit_renderer::AtmosphereSettings&>,
                          fw::Option<const fw::AtmosphereEnvironmentMapLight&>>;
  auto state = world.query<Item, fw::With<GameCamera>>();
  fw::Query<Item, fw::With<GameCamera>> cameras(world, state, {}, world.change_tick());
  const auto* counts = world.get_resource<lit_renderer::LitViewCounts>();
  const std::uint64_t views = counts ? counts->counts->atmosphere.load() : 0;
  // The return inside the loop reports the first game camera; with no camera the line after it
  // reports the sky as off.
  for (auto [settings, sky_light] : cameras)
    return scene_atmosphere_summary(views, settings ? &*settings : nullptr, sky_light ? &*sky_light : nullptr);
  return scene_atmosphere_summary(views, nullptr, nullptr);
}

void spawn_render_scene(fw::Commands commands, fw::Option<fw::Res<render::RenderDevice>> device,
                        fw::Option<fw::Res<NativeRaylit>> raylit, fw::ResMut<fw::Assets<fw::Image>> images,
                        fw::ResMut<fw::ClearColor> clear_color,
                        fw::Option<fw::ResMut<fw::Assets<fw::ScatteringMedium>>> media) {
  // 1. The sky. Only a device that filters 32-bit floats draws the
  // atmosphere (and only where the lit renderer keeps a medium store);
  // elsewhere the clear colour shows, which the lighting keeps at the fog
  // colour. The planet's centre lies below the origin so that its surface
  // is the city's ground.
  const bool atmosphere = media && scene_has_atmosphere(device ? &**device : nullptr);
  if (atmosphere) {
    fw::Handle<fw::ScatteringMedium> medium =
        (*media).write().add(fw::ScatteringMedium::earthlike(SCENE_MEDIUM_RESOLUTION, SCENE_MEDIUM_RESOLUTION));
    commands.spawn(scene_atmosphere(std::move(medium)), fw::Transform::from_translation(SCENE_PLANET_CENTRE));
  } else {
    clear_color.write().color = srgb(SKY_CLEAR_COLOR);
  }
  // 2. The sun, for the daylight preset.
  spawn_sun(commands, sky_light(Weather::Daylight, SkyClock{}));
  // 3. The urban mist volume over the whole city.
  fw::Image mist = fw::Image::create({MIST_TEXTURE_SIZE, MIST_TEXTURE_SIZE, MIST_TEXTURE_SIZE},
                                     fw::TextureDimension::D3, urban_mist_texels(), fw::TextureFormat::R8Unorm,
                                     fw::RenderAssetUsages::RENDER_WORLD);
  const fw::Handle<fw::Image> mist_handle = images.write().add(std::move(mist));
  fw::Transform mist_transform = fw::Transform::from_xyz(0.0f, 27.0f, 3500.0f);
  mist_transform.scale = {25000.0f, 78.0f, 29000.0f};
  const UrbanMistSettings mist_settings{.density_texture = mist_handle};
  // The volume is built from the same settings now and is then kept in step by
  // sync_urban_mist_volume. Later changes belong in UrbanMistSettings, because a direct edit of
  // the volume is overwritten at the next sync.
  commands.spawn(UrbanMist{}, mist_settings, urban_mist_volume(mist_settings), mist_transform, fw::Visibility{});
  // 4. Plaza lights, dark until the lighting runs.
  for (const fw::Vec3& p : PLAZA_LIGHT_POSITIONS) {
    commands.spawn(PlazaLight{},
                   fw::PointLight{.color = fw::Color::srgb(1.0f, 0.74f, 0.49f),
                                  .intensity = 0.0f,
                                  .range = 19.0f,
                                  .radius = 0.0f,
                                  .shadows_enabled = false,
                                  .contact_shadows_enabled = false,
                                  .affects_lightmapped_mesh_diffuse = true,
                                  .shadow_depth_bias = 0.08f,
                                  .shadow_normal_bias = 0.6f,
                                  .shadow_map_near_z = 0.1f},
                   fw::Transform::from_translation(p));
  }
  // 5. Landmark spot lights, aimed at their points.
  for (const LandmarkRow& l : LANDMARKS) {
    // LandmarkLight keeps the row's intensity, because the SpotLight's own value starts at zero
    // and is overwritten with each relight. The inner cone is 0.52 of the outer angle, so 0.61
    // gives about 0.317.
    commands.spawn(LandmarkLight{l.intensity},
                   fw::SpotLight{.color = srgb(l.color),
                                 .intensity = 0.0f,
                                 .range = l.range,
                                 .radius = 0.0f,
                                 .shadows_enabled = false,
                                 .contact_shadows_enabled = false,
                                 .affects_lightmapped_mesh_diffuse = true,
                                 .shadow_depth_bias = 0.02f,
                                 .shadow_normal_bias = 1.8f,
                                 .shadow_map_near_z = 0.1f,
                                 .inner_angle = 0.52f * l.outer_angle,
                                 .outer_angle = l.outer_angle},
                   fw::Transform::from_translation(l.position).looking_at(l.aim, fw::Vec3{0.0f, 1.0f, 0.0f}));
  }
  // 6-7. The camera, with the render-scale marker unless DLSS will scale it.
  // DLSS needs its support resource, which this build has no package to
  // insert, so the render-scale surface always manages the camera.
  constexpr bool DLSS_SUPPORTED = false;
  const bool dlss_runs = DLSS_SUPPORTED && raylit && ((**raylit).dlss || (**raylit).ray_reconstruction);
  const fw::Entity camera = spawn_game_camera_entity(commands);
  fw::EntityCommands cam = commands.entity(camera);
  cam.insert(spawn_color_grading());
  if (dlss_runs) cam.remove<engine::DrovanCameraQuality>();
  // 8. The camera's atmosphere: its tables and its sky light.
  if (atmosphere) cam.insert(lit_renderer::game_atmosphere_settings(), scene_environment_light());
}

// Copies one SceneLighting bundle to the parts of the scene that show it. Optional camera parts
// are skipped when absent, so the same code serves cameras with and without fog, bloom or an
// atmosphere.
void apply_scene_lighting(fw::Res<Weather> weather, fw::Res<engine::DynamicQualityController> controller,
                          fw::ResMut<fw::AmbientLight> ambient, fw::ResMut<fw::ClearColor> clear_color,
                          fw::ResMut<SceneSunlight> sunlight, SunLightQuery suns, SceneCameraQuery cameras,
                          fw::Query<fw::Mut<UrbanMistSettings>, fw::With<UrbanMist>> mist,
                          fw::Query<fw::Mut<fw::PointLight>, fw::With<PlazaLight>> plaza,
                          fw::Query<std::tuple<const LandmarkLight&, fw::Mut<fw::SpotLight>>> landmarks,
                          fw::Local<std::optional<SceneLightingKey>> gate) {
  const SkyClock clock = SKY_CLOCK.get();
  const bool ultra = controller->applied().profile == engine::QualityProfile::Ultra;
  const SceneLightingKey key = scene_lighting_key(*weather, clock, ultra);
  // The gate is empty on the first run, so that run goes through. After it, components added
  // between key changes receive nothing from here and must bring their own starting values.
  if (*gate && **gate == key) return;
  *gate = key;
  const SceneLighting l = scene_lighting(*weather, clock, ultra);

  for (auto [light, transform, disk] : suns) {
    transform.write() = l.sun_transform;
    fw::DirectionalLight& d = light.write();
    d.color = l.sun_color;
    d.illuminance = l.sun_lux;
    if (disk) (*disk).write() = fw::SunDisk{.angular_size = SUN_DISK_ANGULAR_SIZE, .intensity = l.sun_disk_intensity};
  }
  // Only a camera with a sky light gets the environment intensity, and spawning adds that light
  // together with the atmosphere. Without one the clear colour is the sky and has to match the
  // fog.
  bool environment_light = false;
  for (auto [exposure, fog, grading, bloom, sky_light] : cameras) {
    if (sky_light) {
      (*sky_light).write().intensity = l.environment_intensity;
      environment_light = true;
    }
    if (exposure) (*exposure).write().ev100 = l.exposure;
    if (fog) {
      lit_renderer::DistanceFog& f = (*fog).write();
      f.color = l.fog_color;
      f.falloff = lit_renderer::FogFalloff::exponential_squared(l.fog_density);
    }
    if (grading) (*grading).write() = l.grading;
    if (bloom) (*bloom).write().intensity = l.bloom_intensity;
  }
  SceneSunlight& sun = sunlight.write();
  sun.environment_intensity = l.environment_intensity;
  sun.sun_lux = l.sun_lux;
  sun.exposure_ev100 = l.exposure;
  if (!environment_light) clear_color.write().color = l.fog_color;
  fw::AmbientLight& a = ambient.write();
  a.brightness = l.ambient_brightness;
  a.color = l.ambient_color;
  // These writes trip the Changed filter in sync_urban_mist_volume, which is what carries them to
  // the fog volume.
  for (auto m : mist) {
    UrbanMistSettings& s = m.write();
    s.density_factor = l.mist_density;
    s.light_intensity = l.mist_light_intensity;
    s.fog_color = l.mist_color;
  }
  for (auto p : plaza) p.write().intensity = l.plaza_intensity;
  // Scaled from the stored base and not from the current value, so repeated runs do not compound.
  for (auto [landmark, spot] : landmarks) spot.write().intensity = landmark.intensity * l.landmark_factor;
}

}  // namespace kelvo::game

namespace kelvo::game {

fw::FogVolume urban_mist_volume(const UrbanMistSettings& settings) {
  fw::FogVolume v;
  v.fog_color = settings.fog_color;
  v.density_factor = settings.density_factor;
  v.density_texture = settings.density_texture;
  v.density_texture_offset = {0.0f, 0.0f, 0.0f};
  v.absorption = settings.absorption;
  v.scattering = settings.scattering;
  v.scattering_asymmetry = settings.scattering_asymmetry;
  v.light_tint = settings.light_tint;
  v.light_intensity = settings.light_intensity;
  return v;
}

void sync_urban_mist_volume(
    fw::Query<std::tuple<const UrbanMistSettings&, fw::Mut<fw::FogVolume>>, fw::With<UrbanMist>,
              fw::Changed<UrbanMistSettings>>
        mist) {
  for (auto [settings, volume] : mist) volume.write() = urban_mist_volume(settings);
}

fw::VolumetricFog scene_volumetric_fog() {
  fw::VolumetricFog fog;
  fog.ambient_color = fw::Color::linear_rgb(1.0f, 1.0f, 1.0f);
  fog.ambient_intensity = 0.0f;
  fog.jitter_strength = 0.0f;
  fog.step_count = 22;
  return fog;
}

void add_render_scene(fw::App& app) {
  // Each of these three is inserted only when absent, so a value set earlier by the app survives.
  if (!app.world().contains_resource<fw::AmbientLight>()) app.insert_resource(fw::AmbientLight{});
  if (!app.world().contains_resource<fw::ClearColor>()) app.insert_resource(fw::ClearColor{});
  if (!app.world().contains_resource<lit_renderer::DefaultOpaqueRendererMethod>())
    app.insert_resource(lit_renderer::DefaultOpaqueRendererMethod{});
  app.init_resource<Weather>();
  app.init_resource<SceneSunlight>();
  app.add_systems(fw::Startup{}, fw::system("kelvo::render_scene::spawn_render_scene", &spawn_render_scene));
  app.add_systems(fw::Update{}, fw::system("kelvo::render_scene::apply_scene_lighting", &apply_scene_lighting));
  // Running after the lighting lets new mist values reach the volume in the same frame; the other
  // order would show them one frame late.
  app.add_systems(fw::Update{}, fw::SystemConfigs(fw::system("kelvo::render_scene::sync_urban_mist_volume",
                                                             &sync_urban_mist_volume))
                                    .after(fw::system("kelvo::render_scene::apply_scene_lighting", &apply_scene_lighting)));
  // The graphics insert and remove the camera's fog settings through this hook.
  if (!app.world().contains_resource<SceneFeatureHooks>()) app.insert_resource(SceneFeatureHooks{});
  // Fills one slot and leaves the others alone, so hooks placed earlier stay. apply_scene_graphics
  // passes true to insert the fog and false to remove it.
  app.world().resource_mut<SceneFeatureHooks>().write().volumetric_fog = [](fw::EntityCommands& camera, bool on) {
    if (on) camera.insert(scene_volumetric_fog());
    else camera.remove<fw::VolumetricFog>();
  };
  app.add_systems(fw::Update{}, fw::system("kelvo::render_scene::apply_scene_graphics", &apply_scene_graphics));
  app.add_systems(fw::Update{}, fw::system("kelvo::render_scene::update_depth_focus", &update_depth_focus));
}

}  // namespace kelvo::game
