#pragma once
// Tire smoke. While the player drives faster than 3.3 units a second and
// the rear tyres slip, each rear wheel on the road emits puffs at a rate
// set by the slip (fewer and fainter on a wet road); the puffs drift with
// the car's velocity, slow down, grow, turn and fade. All of it is one
// particle list (`TireSmoke`) and one mesh of camera-facing quads, sorted
// back to front, rewritten every frame. The quads' colour (grey by day,
// darker at night, the fade curve) is written by the lighting step that
// runs after the update.
//
// Bounds: at most 84 particles (336 vertices); a frame step is simulated as
// at most 0.05 s and a wheel's credit is capped at 2, so a wheel emits at
// most two puffs a frame.
//
// Main thread.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::tire_smoke {

inline constexpr std::uint32_t SMOKE_TEXTURE_SIZE = 96;
// Squared speed at or below which nothing is emitted (3.3 x 3.3 in single
// precision).
inline constexpr float EMISSION_SPEED_SQUARED = 10.889999f;
inline constexpr float LONGEST_STEP = 0.05f;
inline constexpr float ANCHOR_JUMP_SQUARED = 25.0f;
inline constexpr float LIFTED_WHEEL = 0.029f;
inline constexpr float DAY_GREY = 0.78f;
inline constexpr float NIGHT_GREY = 0.44f;

struct SmokeParticle {
  fw::Vec3 position{};
  fw::Vec3 velocity{};
  float age = 0.0f;
  float lifetime = 0.0f;
  float size = 0.0f;
  float spin = 0.0f;
  float opacity = 0.0f;
};

// Resource.
struct TireSmoke {
  std::vector<SmokeParticle> particles;
  std::optional<fw::Vec3> last_anchor;
  std::array<float, 4> wheel_credit{};
  std::uint32_t spawn_count = 0;
  // The particles in the order the mesh last drew them (back to front), for
  // the colour step.
  std::vector<std::uint32_t> drawn;
};

// Marker of the one smoke entity.
struct SmokeMesh {};

// White RGBA8 with the puff in alpha, row by row (96 x 96, level 0 only).
std::vector<std::uint8_t> smoke_texture_pixels();
// The sRGB texture with its full mip chain, repeating, linear, anisotropy 8.
fw::Image smoke_texture();
// Blended, unlit, no culling, textured.
lit_renderer::StandardMaterial smoke_material(fw::Handle<fw::Image> texture);

// 26 for eco, 84 for ultra, 52 otherwise.
std::size_t particle_cap(engine::QualityProfile tier);

struct SmokeWheel {
  fw::Vec3 at{};  // in the vehicle's frame
  bool front = false;
  float wheel_height = 0.0f;
  float ground_height = 0.0f;
};

// One frame's inputs.
struct SmokeFrame {
  float frame_step = 0.0f;  // seconds
  bool driving = false;
  bool input_locked = false;
  fw::Vec3 car_position{};
  float car_yaw = 0.0f;
  fw::Vec3 velocity{};  // the car's world velocity
  float slip = 0.0f;
  std::vector<SmokeWheel> wheels;  // the first four count
  bool wet = false;
  engine::QualityProfile tier = engine::QualityProfile::Balanced;
};

// The anchor check, ageing and moving, and emission.
void simulate(TireSmoke& smoke, const SmokeFrame& frame);

// The quads of every particle, back to front for the camera, relative to
// the car position. Colours are left to `fill_colours`.
struct SmokeQuads {
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;
  std::vector<fw::Vec2> uvs;
  std::vector<std::uint32_t> indices;
  std::vector<std::uint32_t> order;  // particle index per quad
};
SmokeQuads build_quads(const TireSmoke& smoke, fw::Vec3 car_position, const fw::Transform& camera);

// Four colours per drawn particle: (g, 1.02 g, 1.06 g, alpha) with g 0.78
// (0.44 at night) and alpha (1 - t)^1.42 min(t / 0.12, 1) opacity.
std::vector<fw::Vec4> fill_colours(const TireSmoke& smoke, bool night);

// Start-up: texture, material, the mesh (one degenerate triangle until the
// first puff) and the hidden smoke entity.
void spawn_smoke_mesh(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                      fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                      fw::ResMut<fw::Assets<fw::Image>> images);

// Every frame, after the vehicle view.
void update_tire_smoke(
    fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::Drive>> drive,
    fw::Option<fw::Res<vehicle::VehicleChoices>> choices, fw::Option<fw::Res<Weather>> weather,
    fw::Option<fw::Res<engine::DynamicQualityController>> quality, fw::ResMut<TireSmoke> smoke,
    fw::ResMut<fw::Assets<fw::Mesh>> meshes,
    fw::Query<const fw::Transform&, fw::With<GameCamera>, fw::Without<SmokeMesh>> cameras,
    fw::Query<std::tuple<const fw::Mesh3d&, fw::Mut<fw::Visibility>, fw::Mut<fw::Transform>>, fw::With<SmokeMesh>,
              fw::Without<GameCamera>>
        entities);

// After update_tire_smoke: the colours of the quads it built.
void update_smoke_lighting(fw::Res<TireSmoke> smoke, fw::Option<fw::Res<Weather>> weather,
                           fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                           fw::Query<std::tuple<const fw::Mesh3d&, const fw::Visibility&>, fw::With<SmokeMesh>> entities);

}  // namespace kelvo::game::tire_smoke
