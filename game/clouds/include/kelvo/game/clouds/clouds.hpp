#pragma once
// One layer of volumetric clouds: an inverted sphere, the cloud dome, that
// stays centred on the game camera and is shaded by "clouds.wesl" from a
// tileable 128³ noise volume; and the clouds' shadows, a 16 × 16 grid of sun
// transmission around the camera marched through the same volume on the CPU,
// 16 cells a frame, handed to the renderer as PrimaryDirectionalTransmission.
//
// Cost: the shadows take 16 cells × 16 samples × at most 2 trilinear
// lookups a frame (samples that cannot hold cloud skip them); the dome's
// material is rewritten only when the preset, the cloud quality or the sky
// clock change.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene.hpp"
#include "fw/scene/atmosphere.hpp"
#include "fw/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/lit_renderer/lights/primary_directional_transmission.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::clouds {

inline constexpr std::uint32_t NOISE_SIDE = 128;
inline constexpr std::uint32_t NOISE_MIPS = 8;
inline constexpr float DOME_RADIUS = 1600.0f;
inline constexpr std::uint32_t DOME_SECTORS = 36;
inline constexpr std::uint32_t DOME_STACKS = 24;
inline constexpr float SHADOW_SPACING = 36.0f;   // world units between grid samples
inline constexpr float SHADOW_EXTENT = 540.0f;   // 15 spacings
inline constexpr float RECENTRE_BOX = 188.0f;
inline constexpr float RECENTRE_STEP = 96.0f;
inline constexpr float SHADOW_FLOOR = 0.14f;

// Marker of the dome entity.
struct CloudDome {};

// Resource: mip 0 of the noise image, index x + 128 y + 16384 z.
struct CloudNoiseVolume {
  std::vector<std::uint8_t> texels;
};

// The dome's material: five vectors as one 80-byte uniform and the noise.
struct CloudMaterial {
  fw::Vec4 p0{0.0f, 0.0f, 0.0f, 0.0f};  // tier J, coverage threshold m, march steps K, brightness
  fw::Vec4 p1{0.0f, 1.0f, 0.0f, 0.0f};  // light direction, light factor
  fw::Vec4 p2{0.0f, 0.0f, 0.0f, 0.0f};  // twilight, 1 - daylight, night, quality 4 flag
  fw::Vec4 p3{0.0f, 0.0f, 0.0f, 0.0f};  // sun direction, 0
  fw::Vec4 p4{0.0f, 0.0f, 0.0f, 0.0f};  // moon direction, moon visibility
  fw::Handle<fw::Image> noise;
  friend bool operator==(const CloudMaterial&, const CloudMaterial&) = default;
};

// ---------------------------------------------------------------- the noise

// The 128³ bytes: two octaves of hashed lattice noise (16³ and 32³ lattices),
// tiling on every axis.
std::vector<std::uint8_t> generate_noise_volume();
// Levels 0..7 one after another, each z-y-x; a texel of level k+1 is
// (the sum of its 2 × 2 × 2 block in level k + 4) / 8.
std::vector<std::uint8_t> noise_mip_chain(std::span<const std::uint8_t> level0);
// Trilinear lookup with wrapping, 0..1; coordinates in volume units (1 = 128 texels).
float sample_volume(std::span<const std::uint8_t> volume, float x, float y, float z) noexcept;

// The inverted sphere; stops with "Invalid Kelvo cloud dome" when its
// winding cannot be inverted.
fw::Mesh cloud_dome_mesh();

// ---------------------------------------------------------------- the dome

struct CloudDomeCache {
  std::uint8_t preset = 0;
  std::uint8_t quality = 0;
  std::uint16_t clock_flag = 0xFFFF;  // never written; 1 set, 0 not set
  std::uint16_t minutes = 0;
};

struct CloudDomeParameters {
  fw::Vec4 p0, p1, p2, p3, p4;
  friend bool operator==(const CloudDomeParameters&, const CloudDomeParameters&) = default;
};

// The coverage threshold of a preset (night with the clock set uses the
// daylight row).
float coverage_threshold(Weather weather, bool clock_set) noexcept;
CloudDomeParameters cloud_dome_parameters(Weather weather, std::uint8_t quality, SkyClock clock);
// Whether the cache says nothing changed; otherwise stores the new inputs.
bool cloud_dome_unchanged(CloudDomeCache& cache, Weather weather, std::uint8_t quality, SkyClock clock) noexcept;

// ---------------------------------------------------------------- the shadows

struct CloudShadowState {
  std::array<fw::Vec4, 64> target = lit_renderer::PrimaryDirectionalTransmission::filled(1.0f);
  fw::Vec2 centre{0.0f, 0.0f};
  std::uint32_t cursor = 0;
  std::uint8_t preset = 255;  // 255: reset, nothing valid
};

struct CloudShadowInputs {
  float wrapped_secs = 0.0f;  // elapsed, wrapped at one hour
  float dt = 0.0f;
  Weather weather = Weather::Daylight;
  engine::QualityProfile tier = engine::QualityProfile::Balanced;
  fw::Vec3 camera{};
  fw::Vec3 sun_translation{0.0f, 1.0f, 0.0f};
  SkyClock clock;
};

struct CloudShadowOutcome {
  bool transmission_changed = false;
  bool sunlight_changed = false;
  // The camera's environment-light intensity to write, when it changes.
  std::optional<float> environment_intensity;
};

// The cloud layer's density at height fraction `hn` from the base and
// detail noise samples and the coverage threshold `m` ("clouds.wesl" shapes
// its clouds with the same function).
float cloud_layer_density(float s1, float s2, float hn, float m) noexcept;

// The transmission of one ground cell at (x, z) for sun direction d (unit),
// coverage threshold m and time t (hours of the wrapped clock).
float march_cell(std::span<const std::uint8_t> volume, float x, float z, fw::Vec3 d, float m, float t) noexcept;

// One frame. `environment_light` is the camera's current intensity, when it
// has the atmosphere's environment light.
CloudShadowOutcome update_cloud_shadows_step(const CloudShadowInputs& in, std::span<const std::uint8_t> volume,
                                             CloudShadowState& state,
                                             lit_renderer::PrimaryDirectionalTransmission& transmission,
                                             SceneSunlight& sunlight, std::optional<float> environment_light);

// ---------------------------------------------------------------- systems

void spawn_cloud_dome(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                      fw::ResMut<fw::Assets<CloudMaterial>> materials, fw::ResMut<fw::Assets<fw::Image>> images);

void update_cloud_dome(fw::Res<Weather> weather, fw::Res<graphics::SceneGraphics> graphics,
                       fw::Query<const fw::Transform&, fw::With<GameCamera>, fw::Without<CloudDome>> cameras,
                       fw::Query<std::tuple<fw::Mut<fw::Transform>, const lit_renderer::MeshMaterial3d<CloudMaterial>&>,
                                 fw::With<CloudDome>> domes,
                       fw::ResMut<fw::Assets<CloudMaterial>> materials, fw::Local<CloudDomeCache> cache);

void update_cloud_shadows(fw::Res<fw::Time<>> time, fw::Res<Weather> weather,
                          fw::Res<engine::DynamicQualityController> controller,
                          fw::Option<fw::Res<CloudNoiseVolume>> volume, fw::ResMut<SceneSunlight> sunlight,
                          fw::ResMut<lit_renderer::PrimaryDirectionalTransmission> transmission,
                          fw::Query<std::tuple<const fw::Transform&, fw::Option<fw::Mut<fw::AtmosphereEnvironmentMapLight>>>,
                                    fw::With<GameCamera>>
                              cameras,
                          fw::Query<const fw::Transform&, fw::With<Sun>> suns, fw::Local<CloudShadowState> state);

// The material asset type, PrimaryDirectionalTransmission and the three systems.
void add_clouds(fw::App& app);

}  // namespace kelvo::game::clouds
