#pragma once
// The render scene around the game camera: the sky, the sun, the urban
// mist, five plaza lights and twelve landmark spot lights, spawned once at
// start-up, and the per-frame lighting that keeps them in step with the
// weather preset, the sky clock and the quality profile.
//
// The lighting is worked out by `scene_lighting`, a pure function of the
// preset, the clock and whether the applied profile is Ultra; the system
// `apply_scene_lighting` only writes its figures and runs again only when
// one of those three inputs changed (the minute counts only while the
// clock is set).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/assets.hpp"
#include "fw/color/color.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene.hpp"
#include "fw/scene/atmosphere.hpp"
#include "fw/scene/volumetric_fog.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_settings.hpp"
#include "kelvo/lit_renderer/settings/camera_effects.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/color_grading.hpp"

namespace kelvo::game {

// Markers.
struct PlazaLight {};
struct UrbanMist {};

// A landmark spot light; holds its full intensity (the light itself starts
// at 0 and burns at this times the artificial light level).
struct LandmarkLight {
  float intensity = 0.0f;
};

// What the city fog volume takes: its density texture and the figures the
// weather sets. The mist's fw::FogVolume, which the volumetric fog draws, is
// kept in step with it (sync_urban_mist_volume).
struct UrbanMistSettings {
  fw::Handle<fw::Image> density_texture;
  float density_factor = 0.003f;
  float absorption = 0.06f;
  float scattering = 0.45f;
  float scattering_asymmetry = 0.57f;
  float light_intensity = 1.0f;
  fw::Color fog_color = fw::Color::linear_rgb(1.0f, 1.0f, 1.0f);
  fw::Color light_tint = fw::Color::linear_rgb(1.0f, 1.0f, 1.0f);
};

// ---------------------------------------------------------------- tables

struct ScenePresetRow {
  float sun_lux;
  fw::Vec3 sun_color;  // sRGB
  float exposure;
  float ambient_brightness;
  float environment_intensity;
  fw::Vec3 fog_color;  // sRGB
  float fog_density;
  float plaza_base;
  fw::Vec3 mist_color;  // sRGB
  float mist_density;
  float mist_light_intensity;
};
const ScenePresetRow& scene_preset_row(Weather weather) noexcept;
// The overcast factor W of a preset.
float overcast_factor(Weather weather) noexcept;

struct LandmarkRow {
  fw::Vec3 position;
  fw::Vec3 aim;
  fw::Vec3 color;  // sRGB
  float intensity;
  float range;
  float outer_angle;  // radians; the inner angle is 0.52 times it
};
inline constexpr std::size_t LANDMARK_LIGHT_COUNT = 12;
const std::array<LandmarkRow, LANDMARK_LIGHT_COUNT>& landmark_lights() noexcept;
inline constexpr std::array<fw::Vec3, 5> PLAZA_LIGHT_POSITIONS{
    fw::Vec3{12.0f, 3.0f, -15.0f}, fw::Vec3{-10.0f, 4.0f, -25.0f}, fw::Vec3{38.0f, 4.2f, -15.0f},
    fw::Vec3{19.0f, 4.3f, -43.0f}, fw::Vec3{-25.0f, 4.1f, -8.0f}};

// The clear colour while no atmosphere draws the sky.
inline constexpr fw::Vec3 SKY_CLEAR_COLOR{0.56f, 0.71f, 0.81f};  // sRGB

// ---------------------------------------------------------------- the mist texture

inline constexpr std::uint32_t MIST_TEXTURE_SIZE = 24;
// 24 × 24 × 24 bytes, x fastest: density fading to 0 at every side over
// five texels and thinning with height above 13 % of the volume.
std::vector<std::uint8_t> urban_mist_texels();

// ---------------------------------------------------------------- the lighting

struct SceneLighting {
  fw::Transform sun_transform;
  fw::Color sun_color;  // sRGB
  float sun_lux = 0.0f;
  float sun_disk_intensity = 1.0f;  // 0 while the moon is key
  float exposure = 0.0f;            // EV100
  float environment_intensity = 0.0f;
  fw::Color fog_color;  // sRGB
  float fog_density = 0.0f;
  float ambient_brightness = 0.0f;
  fw::Color ambient_color;  // sRGB
  fw::Color mist_color;     // sRGB
  float mist_density = 0.0f;
  float mist_light_intensity = 0.0f;
  render::ColorGrading grading;
  float bloom_intensity = 0.0f;
  float plaza_intensity = 0.0f;   // every plaza light
  float landmark_factor = 0.0f;   // times each LandmarkLight's intensity
};

// Every figure of the lighting for a preset, an optional sky clock and the
// applied profile being Ultra or not.
SceneLighting scene_lighting(Weather weather, SkyClock clock, bool ultra);

// The spawn-time grading: the daylight preset's sky with no overcast terms.
render::ColorGrading spawn_color_grading();

// The bloom strength of a preset (the lighting's step 8).
float bloom_intensity(Weather weather, float daylight) noexcept;

// The change gate's record.
struct SceneLightingKey {
  bool ultra = false;
  Weather weather = Weather::Daylight;
  bool clock_present = false;
  std::uint16_t minute = 0;  // compared only while the clock is present
  friend bool operator==(const SceneLightingKey& a, const SceneLightingKey& b) noexcept {
    return a.ultra == b.ultra && a.weather == b.weather && a.clock_present == b.clock_present &&
           (!a.clock_present || a.minute == b.minute);
  }
};
SceneLightingKey scene_lighting_key(Weather weather, SkyClock clock, bool ultra) noexcept;

// ---------------------------------------------------------------- systems

// Whether the sky is drawn by the atmosphere: only on a device that filters
// 32-bit float textures (its lookup tables need it).
bool scene_has_atmosphere(const render::RenderDevice* device);

// The city's planet: an Earth-sized ball whose surface is the world's y = 0
// plane (its centre 6,360 km below the origin), 100 km of air over a ground
// of albedo 0.3.
fw::Atmosphere scene_atmosphere(fw::Handle<fw::ScatteringMedium> medium);
inline constexpr fw::Vec3 SCENE_PLANET_CENTRE{0.0f, -6'360'000.0f, 0.0f};
// The earth-like medium's table resolutions for the city's sky.
inline constexpr std::uint32_t SCENE_MEDIUM_RESOLUTION = 64;
// The camera's sky light: intensity 0.78 until the lighting runs, a cube map
// of 128 x 128 texels a face, lighting the diffuse of lightmapped meshes.
fw::AtmosphereEnvironmentMapLight scene_environment_light();

// The run summary of the city's sky: "A views, tables T1xT2, M1xM2, S1xS2,
// V1xV2xV3, sky probe P, mode lookup" (or "mode raymarched") for the game
// camera's settings and sky light, A the atmosphere views the renderer
// prepared in the last frame; "off (clear colour)" for a camera without
// atmosphere settings.
std::string scene_atmosphere_summary(std::uint64_t views, const lit_renderer::AtmosphereSettings* settings,
                                     const fw::AtmosphereEnvironmentMapLight* sky_light);
// The same for the world's GameCamera and its lit view counts.
std::string scene_atmosphere_summary(fw::World& world);

// Start-up: the sky, the sun, the mist, the plaza and landmark lights and the
// game camera. With filterable 32-bit floats and a scattering-medium store
// the sky is the atmosphere (the planet entity, the camera's settings and
// its sky light); otherwise the clear colour.
void spawn_render_scene(fw::Commands commands, fw::Option<fw::Res<render::RenderDevice>> device,
                        fw::Option<fw::Res<NativeRaylit>> raylit, fw::ResMut<fw::Assets<fw::Image>> images,
                        fw::ResMut<fw::ClearColor> clear_color,
                        fw::Option<fw::ResMut<fw::Assets<fw::ScatteringMedium>>> media);

using SunLightQuery =
    fw::Query<std::tuple<fw::Mut<fw::DirectionalLight>, fw::Mut<fw::Transform>, fw::Option<fw::Mut<fw::SunDisk>>>,
              fw::With<Sun>>;
using SceneCameraQuery =
    fw::Query<std::tuple<fw::Option<fw::Mut<fw::Exposure>>, fw::Option<fw::Mut<lit_renderer::DistanceFog>>,
                         fw::Option<fw::Mut<render::ColorGrading>>, fw::Option<fw::Mut<lit_renderer::Bloom>>,
                         fw::Option<fw::Mut<fw::AtmosphereEnvironmentMapLight>>>,
              fw::With<GameCamera>>;

void apply_scene_lighting(fw::Res<Weather> weather, fw::Res<engine::DynamicQualityController> controller,
                          fw::ResMut<fw::AmbientLight> ambient, fw::ResMut<fw::ClearColor> clear_color,
                          fw::ResMut<SceneSunlight> sunlight, SunLightQuery suns, SceneCameraQuery cameras,
                          fw::Query<fw::Mut<UrbanMistSettings>, fw::With<UrbanMist>> mist,
                          fw::Query<fw::Mut<fw::PointLight>, fw::With<PlazaLight>> plaza,
                          fw::Query<std::tuple<const LandmarkLight&, fw::Mut<fw::SpotLight>>> landmarks,
                          fw::Local<std::optional<SceneLightingKey>> gate);

// The mist's fog volume for its settings (no texture offset).
fw::FogVolume urban_mist_volume(const UrbanMistSettings& settings);

// Update, after apply_scene_lighting: the mist's fog volume follows its
// settings when they changed.
void sync_urban_mist_volume(
    fw::Query<std::tuple<const UrbanMistSettings&, fw::Mut<fw::FogVolume>>, fw::With<UrbanMist>,
              fw::Changed<UrbanMistSettings>>
        mist);

// The camera's fog settings the graphics insert while volumetric lighting is
// on: linear white ambient of intensity 0, no jitter, 22 steps.
fw::VolumetricFog scene_volumetric_fog();

// Adds spawn_render_scene to Startup and apply_scene_lighting, apply_scene_graphics,
// sync_urban_mist_volume and update_depth_focus to Update, with the resources
// they write, and the graphics' volumetric-fog hook.
void add_render_scene(fw::App& app);

}  // namespace kelvo::game
