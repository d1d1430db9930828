#pragma once
// The indirect light grid: 8 x 8 probes 11 units apart, centred on the view
// focus, at quality tiers 2 and 3. Each frame four probes are measured with
// at most 21 rays each (so at most 84 a frame) and every probe drifts
// towards its last measurement (63 % in 0.185 s), so the light neither
// flickers nor costs much. When the focus crosses a probe step the grid
// shifts by whole probes, keeping what is still inside.
//
// Rays go through `ProbeRays`; the game's caster is the physics query with
// filter (8, 1), and without a physics world every ray misses, which still
// gives the sky and ground-plane values. Without a sun the grid measures
// nothing that frame and only blends.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/engine/physics/queries.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/lit_renderer/lights/diffuse_irradiance_grid.hpp"

namespace kelvo::game::indirect_light {

inline constexpr float PROBE_STEP = 11.0f;
inline constexpr float PROBE_HEIGHT = 1.85f;
inline constexpr std::size_t PROBES_PER_FRAME = 4;

struct ProbeHit {
  float distance = 0.0f;
  fw::Vec3 point, normal;
};

// One ray: origin, unit direction, maximum distance; none on a miss.
using ProbeRays = std::function<std::optional<ProbeHit>(fw::Vec3, fw::Vec3, float)>;

// Kept between runs.
struct IndirectLightState {
  std::array<fw::Vec4, lit_renderer::DiffuseIrradianceGrid::PROBES> targets{};
  std::uint32_t next = 0;
  bool valid = false;
  std::int32_t origin_x = 0, origin_z = 0;  // in probe steps
};

struct IndirectLightInputs {
  bool spawn_ready = false;
  std::uint8_t tier = 0;
  fw::Vec3 focus{};
  float dt = 0.0f;
  std::optional<fw::Vec3> sun;  // the sun entity's translation
};

// The grid origin in probe steps for a focus: the nearest step (halves away
// from zero) minus 4, saturated (NaN gives 0).
std::pair<std::int32_t, std::int32_t> grid_origin(fw::Vec3 focus);

// The value of one probe at `p` with `to_sun` the unit direction to the sun.
fw::Vec4 probe_value(fw::Vec3 p, fw::Vec3 to_sun, const ProbeRays& rays);

// One run. `has_ground` answers whether the ground under a point is loaded.
void update_indirect_light_run(IndirectLightState& state, lit_renderer::DiffuseIrradianceGrid& grid,
                               const IndirectLightInputs& in, const std::function<bool(fw::Vec3)>& has_ground,
                               const ProbeRays& rays);

// One line for the program's run summary: the probes in use (64 while the
// grid is on), the origin and the sky and bounce extremes.
std::string summary_text(const lit_renderer::DiffuseIrradianceGrid& grid);

// Casts with filter (8, 1) and no excluded entity.
ProbeRays physics_probe_rays(engine::PhysicsQueries& queries);

void update_indirect_light(fw::Option<fw::Res<world::CityGround>> ground, fw::Res<ViewFocus> focus,
                           fw::Option<fw::Res<engine::DynamicQualityController>> controller, fw::Res<fw::Time<>> time,
                           fw::Query<const fw::Transform&, fw::With<Sun>> suns, engine::PhysicsQueries queries,
                           fw::ResMut<lit_renderer::DiffuseIrradianceGrid> grid,
                           fw::Local<IndirectLightState> state);

}  // namespace kelvo::game::indirect_light
