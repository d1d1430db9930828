#pragma once
// Detail-cell residency: the street-detail meshes of the ground cells near
// the view focus, placed over ground cells that are placed and whose upload
// the renderer acknowledged. Once a frame `stream_detail_cells` drops
// detail cells that fell out of reach, keeps at most one detail load in
// flight, places a loaded detail mesh only while the world is calm (no
// travel, no ground load, the focus slower than 19 units per second) and
// then starts the next load in the ground plan's order.
//
// The reach R follows the quality tier (0, 35, 59, 83; lower under
// pressure in automatic selection; 0 on a low-end device). A placed detail
// stays within R + 16 of the focus, a pending load within R + 8, and a load
// starts only within R: the bands keep a focus moving along a cell border
// from loading and dropping the same cell in turn. The placed details stay
// within 32 MiB of detail cost.
//
// Detail meshes bypass the upload budget and wait for no acknowledgement.
// A failed load only delays its cell by 4 s. A placed detail cell missing
// from the catalog stops the program ("no entry found for key"), one whose
// catalog entry lost its detail tile too ("called `Option::unwrap()` on a
// `None` value").

#include <cstdint>
#include <optional>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/time/time.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/game/world/city_travel.hpp"
#include "kelvo/game/world/ground_streaming.hpp"
#include "kelvo/game/world/stream_quality.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::world {

inline constexpr std::uint64_t DETAIL_CELL_BUDGET = 33554432;
inline constexpr double DETAIL_CELL_RETRY_SECONDS = 4.0;
inline constexpr float DETAIL_KEEP_MARGIN = 16.0f;
inline constexpr float DETAIL_PENDING_MARGIN = 8.0f;
inline constexpr float CALM_SPEED_SQUARED = 361.0f;

// The detail reach in units.
float detail_cell_radius(const StreamQuality& q);

// Squared distance from (x, z) to the square of ground cell `cell` (0
// inside), in 32-bit floats.
float ground_cell_square_gap_sq(WorldCellId cell, double cell_size, float x, float z);

// The larger of the detail tile's bytes and upload bytes.
std::uint64_t detail_cell_cost(const RawCell& cell);

struct DetailCellInputs {
  fw::Vec3 focus{};
  fw::Vec3 velocity{};
  double now = 0.0;
  StreamQuality quality;
  bool travel_unsettled = false;
};

void stream_detail_cells_run(CityGround& ground, const DetailCellInputs& in, GroundStreamStores& stores);

// The system.
void stream_detail_cells(fw::Commands commands, fw::ResMut<CityGround> ground, fw::Res<ViewFocus> focus,
                         fw::Res<fw::Time<fw::Real>> clock,
                         fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                         fw::Option<fw::Res<engine::DeviceCapabilities>> caps, fw::Option<fw::Res<CityTravel>> travel,
                         fw::Res<fw::AssetServer> server, fw::Res<fw::Assets<CityMesh>> meshes,
                         fw::ResMut<CitySurfaces> surfaces,
                         fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);

}  // namespace kelvo::game::world
