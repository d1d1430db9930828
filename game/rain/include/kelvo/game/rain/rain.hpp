#pragma once
// Rain: two mesh layers that travel with the game camera, layer 0 of drops
// and layer 1 of ripples. Every drop is one quad that carries only its
// number and a corner, so "rain.wesl" places and animates the drops; the CPU
// eases the intensity towards the weather, picks each layer's drop mesh by
// quality, hides layers that draw nothing and feeds the shader its time and
// motion. All six meshes are built at start-up and swapped by handle.

#include <array>
#include <cstdint>

#include "fw/app/app.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene.hpp"
#include "fw/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::rain {

// Drops per quality level (rows) and layer (columns).
inline constexpr std::array<std::array<std::uint32_t, 2>, 3> DROP_TABLE{{{320, 0}, {860, 110}, {1900, 260}}};
// Below this eased intensity both layers hide.
inline constexpr float SHOW_THRESHOLD = 0.015f;

// Material asset of a layer; "rain.wesl" reads the two vectors as one
// 32-byte uniform.
struct RainMaterial {
  fw::Vec4 motion{0.0f, 0.0f, 0.0f, 0.0f};  // (t, intensity, s1, s2), rewritten every frame
  fw::Vec4 layer{0.0f, 0.0f, 0.0f, 0.0f};   // (layer number, 0, 0, 0)
  friend bool operator==(const RainMaterial&, const RainMaterial&) = default;
};

// Component of each layer entity.
struct RainLayer {
  std::array<fw::Handle<fw::Mesh>, 3> meshes;  // quality levels 0, 1, 2
  std::uint32_t layer = 0;                     // 0 drops, 1 ripples
};

// Resource, read by the status report.
struct RainStatus {
  std::uint64_t drops = 0;
  std::uint64_t ripples = 0;
  float strength = 0.0f;
  friend bool operator==(const RainStatus&, const RainStatus&) = default;
};

// Tier 0 → level 0, tier 3 → level 2, every other tier → level 1.
std::uint32_t rain_quality_level(engine::QualityProfile tier) noexcept;

struct RainFrame {
  float intensity = 0.0f;
  std::uint32_t level = 1;
  std::array<std::uint32_t, 2> counts{0, 0};  // drops, ripples
  fw::Vec4 motion{};
};

// One frame: the eased intensity from the last one, the counts and the
// shader's motion vector. `over_water`: the camera is over a river channel.
RainFrame rain_frame(float intensity, float dt, float t, Weather weather, engine::QualityProfile tier, bool over_water);

void spawn_rain_layers(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                       fw::ResMut<fw::Assets<RainMaterial>> materials);

using RainLayerQuery = fw::Query<std::tuple<const RainLayer&, const lit_renderer::MeshMaterial3d<RainMaterial>&,
                                            fw::Mut<fw::Mesh3d>, fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>>;

void update_rain(fw::Res<fw::Time<>> time, fw::Res<Weather> weather, fw::Res<engine::DynamicQualityController> controller,
                 fw::Query<const fw::Transform&, fw::With<GameCamera>, fw::Without<RainLayer>> cameras,
                 fw::Option<fw::Res<world::CityGround>> ground, fw::ResMut<RainStatus> status,
                 fw::ResMut<fw::Assets<RainMaterial>> materials, RainLayerQuery layers);

// The material asset type, RainStatus and both systems (start-up and Update).
void add_rain(fw::App& app);

}  // namespace kelvo::game::rain
