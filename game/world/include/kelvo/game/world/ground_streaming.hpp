#pragma once
// Ground streaming: the 48-unit ground cells at full detail near the view
// focus. Once a frame `stream_ground` takes the renderer's upload
// acknowledgements, places the base ground mesh when it has loaded, keeps a
// prioritised plan of the cells that should be resident around the focus
// (and a pending travel target), loads their meshes a few at a time,
// places loaded cells within a per-frame count and byte budget, drops cells
// that left the plan, retries failed loads after a pause, and keeps the
// terrain residency ledger in step.
//
// It runs in the city-streaming chain right after the city travel system,
// so the district and detail systems of the same frame already see the
// acknowledgements and `spawn_ready`.
//
// Cost: planning (index query, sort) at most every 0.12 s unless the anchor
// cell or the travel target changes; placement at most 1 to 3 cells and 1
// MiB, 3 MiB or the controller's budget a frame; at most 3 loads in flight;
// a plan of at most 128 cells (4 while the game starts up).
//
// Failure: a failed base ground load is logged ("Kelvo game could not load
// its ground mesh") and recorded; a failed cell waits 2 s; an index query
// error keeps the previous plan; ledger errors are ignored. A planned or
// loading cell missing from the catalog stops the program ("no entry found
// for key").

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/time/time.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/game/world/city_travel.hpp"
#include "kelvo/game/world/stream_quality.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::world {

inline constexpr double GROUND_REPLAN_INTERVAL = 0.12;
inline constexpr double GROUND_OUTER_MARGIN = 36.0;
inline constexpr float GROUND_LOOK_AHEAD_SECONDS = 2.2f;
inline constexpr float GROUND_LOOK_AHEAD_SPEED = 75.0f;
inline constexpr std::size_t GROUND_INDEX_WORK_LIMIT = 274432;
inline constexpr std::size_t GROUND_INDEX_RESULT_LIMIT = 128;
inline constexpr std::size_t GROUND_STARTUP_CELLS = 4;
inline constexpr std::uint64_t GROUND_MAX_LOADS = 3;
inline constexpr double GROUND_RETRY_SECONDS = 2.0;
inline constexpr std::string_view GROUND_MESH_FAILED = "Kelvo game could not load its ground mesh";

// Interest radius by tier: 58, 91, 91, 119.
double ground_interest_radius(std::uint8_t tier);
// Placements and placement bytes per frame by tier.
std::size_t ground_placements_per_frame(std::uint8_t tier);
std::uint64_t ground_placement_budget(std::uint8_t tier, std::uint64_t controller_budget);

// focus + 2.2 s of the horizontal velocity, the velocity first limited to
// 75 units per second (x and z; y is the focus's).
fw::Vec3 ground_look_ahead(fw::Vec3 focus, fw::Vec3 velocity);

// What the plan order looks at.
struct GroundPriority {
  float cell_size = 48.0f;
  float focus_x = 0.0f, focus_z = 0.0f;
  float mid_x = 0.0f, mid_z = 0.0f;      // midpoint of the focus and the look-ahead point
  float ahead_x = 0.0f, ahead_z = 0.0f;  // look-ahead point
  WorldCellId anchor;
  WorldCellId focus_cell;
  std::optional<fw::Vec3> target;
};
// The sort key of a cell: -1e8 for the anchor cell, -1e7 for the focus
// cell, else the smaller of the squared distance from the cell centre to
// the focus and a weighted distance to the travel target (0.6) or to the
// nearer of midpoint and look-ahead point (0.58).
float ground_cell_priority(const GroundPriority& p, WorldCellId cell);
// Stable: ascending key in the float total order, ties by x, then z.
void sort_by_ground_priority(std::vector<WorldCellId>& cells, const GroundPriority& p);

// What one planning run needs.
struct GroundPlanInputs {
  fw::Vec3 focus{};
  fw::Vec3 velocity{};
  std::optional<fw::Vec3> target;  // only a target inside the ground grid counts
  std::uint8_t tier = 1;
  bool starting_up = false;  // the start-up gate has not reached ready
};
// The regions (point regions: enter radius and enter + 36) around the
// focus, then the midpoint and look-ahead point without a target, or the
// target when it is the anchor (a target inside the ground grid).
std::vector<engine::residency::CellInterest> ground_regions(const GroundPlanInputs& in, bool target_is_anchor);
// Steps 6 to 8 over the index and the ledger: the new plan, or none when
// the index refuses the query (the previous plan then stays).
std::optional<std::vector<WorldCellId>> plan_ground_cells(CityGround& ground, const GroundPlanInputs& in);

// A loading cell's fate in the poll.
enum class GroundLoadOutcome : std::uint8_t { Keep, Failed, Finished };
GroundLoadOutcome ground_load_outcome(bool load_failed, bool planned, bool mesh_present);
// Not placed, not loading, and not waiting for a retry.
bool ground_cell_startable(const CityGround& ground, WorldCellId cell, double now);

// Everything one run reads besides CityGround.
struct GroundStreamInputs {
  std::uint8_t startup_stage = 0;
  fw::Vec3 focus{};
  fw::Vec3 velocity{};
  double now = 0.0;
  StreamQuality quality;
  std::optional<fw::Vec3> travel_target;
};
struct GroundStreamStores {
  fw::Commands& commands;
  const fw::AssetServer& server;
  const fw::Assets<CityMesh>& meshes;
  CitySurfaces& surfaces;
  fw::Assets<lit_renderer::StandardMaterial>& materials;
};
// One run over already-taken acknowledgements.
void stream_ground_run(CityGround& ground, std::span<const fw::Entity> acknowledged, const GroundStreamInputs& in,
                       GroundStreamStores& stores);

// The system.
void stream_ground(fw::Commands commands, fw::Res<uploads::StartupGate> gate, fw::ResMut<CityGround> ground,
                   fw::Res<ViewFocus> focus, fw::Res<fw::Time<fw::Real>> clock,
                   fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                   fw::Res<fw::AssetServer> server, fw::Res<fw::Assets<CityMesh>> meshes,
                   fw::ResMut<CitySurfaces> surfaces, fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                   fw::ResMut<uploads::UploadAcknowledgements> acknowledgements,
                   fw::Option<fw::Res<CityTravel>> travel);

}  // namespace kelvo::game::world
