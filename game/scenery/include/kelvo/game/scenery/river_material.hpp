#pragma once
// The one material every river surface of the city shares, and the
// per-frame system that keeps it in step with the sun, the weather, the
// quality tier and the clouds. The streamed city meshes draw their river
// parts with the handle in RiverMaterialHandle.
//
// The material is rewritten (and so reported Modified and prepared for the
// GPU again) only when one of its sixteen numbers changes; the cloud
// transmission enters in steps of 1/48 so slow cloud drift rewrites it only
// now and then. The lighting system skips the frame while there is not
// exactly one Sun or no material.

#include <array>
#include <cstdint>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/color/color.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/light.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/state/weather.hpp"

namespace kelvo::game::rivers {

// Asset: the shader's 64-byte uniform, four vectors in this order.
//   q0: direction to the sun x, y, z; light strength
//   q1: daylight factor; twilight factor; surface value a; rain flag
//   q2: sun colour r, g, b (linear); 1 at night, else 0
//   q3: surface value b; surface value c; quality tier 0..3; base
//       environment-light intensity
struct RiverMaterial {
  fw::Vec4 q0{0.72f, 0.63f, 0.32f, 1.0f};
  fw::Vec4 q1{1.0f, 0.0f, 0.0f, 0.0f};
  fw::Vec4 q2{1.0f, 1.0f, 1.0f, 0.0f};
  fw::Vec4 q3{0.95f, 0.14f, 1.0f, 1.0f};
  friend bool operator==(const RiverMaterial&, const RiverMaterial&) = default;
};

// Resource.
struct RiverMaterialHandle {
  fw::Handle<RiverMaterial> handle;
};

// Everything one frame's parameters follow from.
struct RiverLightInputs {
  Weather weather = Weather::Daylight;
  std::uint8_t tier = 1;  // 0 eco .. 3 ultra
  SceneSunlight sunlight{};
  fw::Quat sun_rotation = fw::Quat::IDENTITY;
  fw::Color sun_colour = fw::Color::WHITE;
  SkyLight sky{};
};

RiverMaterial river_parameters(const RiverLightInputs& in);

// Writes the parameters when they differ from the stored ones; true when
// it wrote. A missing material is left alone.
bool write_river_material(fw::Assets<RiverMaterial>& materials, const fw::Handle<RiverMaterial>& handle,
                          const RiverMaterial& next);

// Start-up: adds the material with its starting values and inserts the
// handle resource.
void create_river_material(fw::Commands commands, fw::ResMut<fw::Assets<RiverMaterial>> materials);

// Every frame.
void light_river_material(fw::Res<Weather> weather, fw::Res<engine::DynamicQualityController> controller,
                          fw::Res<SceneSunlight> sunlight,
                          fw::Query<std::tuple<const fw::Transform&, const fw::DirectionalLight&>, fw::With<Sun>> suns,
                          fw::Option<fw::Res<RiverMaterialHandle>> handle,
                          fw::ResMut<fw::Assets<RiverMaterial>> materials);

}  // namespace kelvo::game::rivers
