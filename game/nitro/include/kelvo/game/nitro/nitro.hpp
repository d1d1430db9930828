#pragma once
// Nitro jets. Every exhaust outlet of the mounted car carries one jet: a
// point light entity (hidden and dark at spawn) with the flame mesh entity
// as its child. The flame is one shared mesh of two tubes (outer and core,
// 24 rings of 12 vertices each) that runs from the outlet along local -z
// with length 1, so the animation's z scale is the flame length. Its look
// comes from vertex colours above 1 drawn unlit and additive.
//
// Main thread. `spawn_jet` only queues commands; `animate_jets` writes the
// jets' transforms, visibility and lights and the flames' transforms.

#include <array>
#include <cstdint>
#include <functional>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/game/records/vehicle_parts.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/vehicle/car_entities.hpp"
#include "kelvo/game/vehicle/car_dynamics.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::nitro {

inline constexpr std::uint32_t FLAME_RINGS = 24;
inline constexpr std::uint32_t FLAME_SEGMENTS = 12;
// Two layers of rings x segments.
inline constexpr std::uint32_t FLAME_VERTICES = 2 * FLAME_RINGS * FLAME_SEGMENTS;
inline constexpr std::uint32_t FLAME_TRIANGLES = 2 * (FLAME_RINGS - 1) * FLAME_SEGMENTS * 2;

// Boost levels at or below this leave the jets dark.
inline constexpr float ACTIVE_BOOST = 0.025f;
// Rain and after-rain shorten every flame by 11 %.
inline constexpr float WET_LENGTH = 0.89f;
// The shortest flame a jet shows, however little room it has.
inline constexpr float LEAST_ROOM = 0.035f;

// Positions, normals, colours (HDR) and u32 indices; outer layer first.
fw::Mesh flame_mesh();
// Unlit, additive, white, no textures.
lit_renderer::StandardMaterial flame_material();
// Blue-white, dark, no shadow maps or contact shadows.
fw::PointLight jet_light();

// Resource: the shared flame mesh and material, added to their stores
// when the resource is first initialised.
struct ExhaustFx {
  fw::Handle<fw::Mesh> mesh;
  fw::Handle<lit_renderer::StandardMaterial> material;
  static ExhaustFx from_world(fw::World& world);
};

// On the jet light entity.
struct Jet {
  fw::Entity flame;
  vehicle::ExhaustPort port;
  bool lit = false;
};

// The jet light's rotation: -z turned onto the normalised direction, none
// when the direction has no length.
fw::Quat jet_rotation(const vehicle::ExhaustPort& port);

// Queues: the jet light under `parent` (hidden), the flame under the jet
// (shadowless), then Jet on the jet light.
void spawn_jet(fw::Commands& commands, fw::Entity parent, const ExhaustFx& fx, const vehicle::ExhaustPort& port);

// One frame's values shared by every jet.
struct JetFrame {
  float boost = 0.0f;
  float elapsed = 0.0f;  // frame clock seconds, not wrapped
  bool wet = false;      // weather preset 5 or more
  fw::Vec3 velocity{};   // the car's world velocity
  const std::array<vehicle::Dent, 4>* dents = nullptr;
  fw::Transform visual;  // the car visual's transform
  std::function<float(fw::Vec3)> ground_height;
};

// Boost above 0.025 while driving, with the walk input unlocked (asked only
// when the first two hold).
bool jets_active(float boost, std::uint8_t mode, const std::function<bool()>& input_locked);

// The roll every flame shares this frame.
fw::Quat flame_roll(float elapsed);

struct JetPose {
  fw::Vec3 translation{};  // the jet light's, in the car visual's frame
  fw::Vec3 flame_scale{};
  float intensity = 0.0f;
};
// The pose of one active jet whose light has rotation `jet_rotation`.
JetPose jet_pose(const JetFrame& frame, const vehicle::ExhaustPort& port, fw::Quat jet_rotation);

// The system: every frame with Drive, Weather, the ground and one car visual.
void animate_jets(
    fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::Drive>> drive, fw::Option<fw::Res<Weather>> weather,
    fw::Option<fw::Res<world::CityGround>> ground,
    fw::Query<const fw::Transform&, fw::With<CarVisual>, fw::Without<Jet>, fw::Without<fw::Mesh3d>>
        visuals,
    fw::Query<std::tuple<const Jet&, fw::Mut<fw::Visibility>, fw::Mut<fw::Transform>, fw::Mut<fw::PointLight>>> jets,
    fw::Query<fw::Mut<fw::Transform>, fw::With<fw::Mesh3d>, fw::Without<Jet>> flames);

}  // namespace kelvo::game::nitro
