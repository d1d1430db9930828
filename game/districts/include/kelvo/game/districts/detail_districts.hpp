#pragma once
// Detail districts: the small things of a district's streets (a second
// city mesh per district) on the placed, uploaded districts nearest to the
// view focus, within a reach, a byte budget and a count that follow the
// quality tier.
//
// One detail load is in flight at a time, and a loaded detail mesh is
// placed only while the world is calm (no travel, no district load in
// flight, the focus slower than 19 units per second), so the main district
// meshes always come first. A placed detail mesh stays hidden until the
// renderer acknowledges its upload (the ground streaming then shows it).
// Placed details keep 25 units of extra reach and sort ahead of equally
// distant new ones, so the set does not flicker at the edge.
//
// Threads: main world, one system; loads run on the asset pool. Failure: a
// failed detail load waits 4 s; a refused upload admission keeps the load
// for a later frame; a district missing from `district_catalog` stops the
// program ("no entry found for key").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/time/time.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/districts/district_stores.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/game/world/city_travel.hpp"
#include "kelvo/game/world/stream_quality.hpp"

namespace kelvo::game::districts {

inline constexpr double DETAIL_RETRY_S = 4.0;
inline constexpr float DETAIL_KEEP_BONUS = 25.0f;
inline constexpr float CALM_SPEED_SQ = 361.0f;  // 19 units per second

// What the tier allows of placed detail meshes.
struct DetailTier {
  std::uint64_t budget = 0;  // bytes of detail cost
  std::size_t count = 0;
  float radius = 0.0f;  // square gap from the focus, units
  friend bool operator==(const DetailTier&, const DetailTier&) = default;
};

// None (off) on a low-end device, at tier 0, and under pressure (automatic
// selection, pressure scale below 0.75) below tier 2; under pressure the
// tiers 2 and 3 take the next lower row.
std::optional<DetailTier> detail_tier(const world::StreamQuality& quality);

// The districts that get detail, best first: placed, uploaded, with a
// detail asset and within reach, cut to the tier's budget and count.
std::vector<engine::residency::WorldCellId> choose_detail_districts(const world::CityGround& ground, fw::Vec3 focus,
                                                                    const DetailTier& tier);

// The stores and services one run works with.
using DetailDistrictWorld = DistrictStores;

struct DetailDistrictInputs {
  fw::Vec3 focus{};
  fw::Vec3 focus_velocity{};
  double now_s = 0.0;
  world::StreamQuality quality;
  bool travel_unsettled = false;  // a travel under way or a travel job not ready
};

// The calm test: no unsettled travel, no district load in flight, the focus
// at most 19 units per second horizontally.
bool calm(const world::CityGround& ground, const DetailDistrictInputs& in);

// One run.
void stream_detail_districts_run(DetailDistrictWorld& w, const DetailDistrictInputs& in);

// The system.
void stream_detail_districts(fw::Commands commands, fw::ResMut<world::CityGround> ground, fw::Res<ViewFocus> focus,
                             fw::Res<fw::Time<fw::Real>> clock,
                             fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                             fw::Option<fw::Res<engine::DeviceCapabilities>> device,
                             fw::Option<fw::Res<world::CityTravel>> travel, fw::Res<fw::AssetServer> server,
                             fw::ResMut<fw::Assets<world::CityMesh>> city_meshes,
                             fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                             fw::ResMut<uploads::StreamMeshBudget> upload_budget,
                             fw::ResMut<world::CitySurfaces> surfaces,
                             fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);

}  // namespace kelvo::game::districts
