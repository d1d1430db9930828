#pragma once
// District streaming: once a frame, keeps the districts of the plan loaded
// and placed, drops the ones it no longer holds, and gives the nearby ones
// their collision and ray-test structures.
//
// A run, in order: gate (nothing before the start point is ready, and
// during start-up nothing while the focus stands on the ground grid, unless
// a travel is under way); plan (and, for a new plan, drop what left it);
// priority cancel (the travel target's or anchor district gets a load slot
// even when all are taken: the load furthest back in the plan is given up,
// at most one a run); poll loads in plan order, placing each loaded
// district once the renderer's per-frame upload budget admits all its part
// meshes (a refusal ends the polling for the frame); colliders within 108
// units of the focus, midpoint, look-ahead point or travel target, dropped
// beyond 160 (a hysteresis band); new loads in plan order within the load
// limit and the byte budget over placed and loading districts.
//
// A failed load is retried after 3 s. A district answers the ground queries
// only when uploaded, collider-ready and ray-ready; until the physics world
// takes district colliders, collider-ready stays clear.
//
// Threads: main world, one system; loads run on the asset pool and are only
// polled here. Failure: a plan key missing from `district_catalog` stops
// the program ("no entry found for key").

#include <cstdint>
#include <functional>
#include <optional>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/time/time.hpp"
#include "kelvo/game/districts/district_plan.hpp"
#include "kelvo/game/districts/district_stores.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/game/world/city_travel.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::game::districts {

inline constexpr double DISTRICT_RETRY_S = 3.0;
// Squared interest distances of the collider band: 108 and 160 units.
inline constexpr float COLLIDER_NEAR_SQ = 11664.0f;
inline constexpr float COLLIDER_FAR_SQ = 25600.0f;

// The smallest squared square gap from `key` to the focus, the midpoint of
// focus and look-ahead point, the look-ahead point and the travel target;
// a NaN never replaces a number.
float interest_distance(WorldCellId key, fw::Vec3 focus, fw::Vec3 ahead, const std::optional<fw::Vec3>& travel_target,
                        float district_size);

// The stores and services one run works with.
struct DistrictStreamingWorld : DistrictStores {
  // Whether the physics world has registered the collider on an entity.
  std::function<bool(fw::Entity)> collider_registered;
};

// What one run reads of the frame.
struct DistrictStreamingInputs {
  PlanInputs plan;
  bool startup_ready = false;  // the start-up gate reads 4
};

// One run. Returns true when the gate let it through.
bool stream_districts_run(DistrictStreamingWorld& w, const DistrictStreamingInputs& in);

// The system. Without the graphics state it plans with a 500-unit view
// range at level 1; without a travel resource there is no travel.
void stream_districts(fw::Commands commands, fw::ResMut<world::CityGround> ground, fw::Res<ViewFocus> focus,
                      fw::Res<fw::Time<fw::Real>> clock, fw::Option<fw::Res<graphics::SceneGraphics>> graphics,
                      fw::Option<fw::Res<world::CityTravel>> travel, fw::Res<uploads::StartupGate> gate,
                      fw::Res<fw::AssetServer> server, fw::ResMut<fw::Assets<world::CityMesh>> city_meshes,
                      fw::ResMut<fw::Assets<fw::Mesh>> meshes, fw::ResMut<uploads::StreamMeshBudget> upload_budget,
                      fw::ResMut<world::CitySurfaces> surfaces,
                      fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                      fw::Query<fw::Entity, fw::With<physics::bridge::ColliderHandleComponent>> collider_handles);

}  // namespace kelvo::game::districts
