#pragma once
// CityGround: the world resource that knows where solid ground is, and its
// four questions about a world point (is the ground under it loaded, is it
// loaded around it, how high is it, what surface is it), plus the read-outs
// of the loading state.
//
// The answers come from the ray-test meshes of city-mesh parts: the base
// ground mesh, the placed ground cells among the nine around the point and,
// outside the ground grid, the placed district of the point. The world build
// creates the resource; the streaming systems fill and empty its maps (the
// members below the query members are theirs).
//
// Threads: the queries only read; they run in systems with shared access.
// The ray-test meshes build their search structure under their own lock, so
// two systems may probe one mesh at once.
//
// Cost: a handful of ordered-map lookups plus one short vertical ray test
// per part of the base ground list and of the placed cells among the nine.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/engine/residency/world_cell_id.hpp"
#include "kelvo/engine/residency/world_cell_spatial.hpp"
#include "kelvo/engine/residency/world_residency.hpp"
#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"
#include "kelvo/game/records/tile_catalog.hpp"
#include "kelvo/game/scenery/river_map.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/game/world/collision_record.hpp"
#include "kelvo/geometry/shape/shared_shape.hpp"

namespace kelvo::game::world {

using engine::residency::WorldCellId;

// One ray-test part: its part kind and its shared mesh.
struct RayPart {
  std::uint64_t kind = 0;
  std::shared_ptr<const impact_surfaces::PartSurfaceMesh> mesh;
};
using RayParts = std::vector<RayPart>;

// One placed ground cell.
struct GroundCell {
  RayParts parts;
  fw::Entity entity;       // root of the cell's meshes
  bool uploaded = false;   // the renderer acknowledged every mesh of it
};

// The collision shapes of a district near the focus: one compound of its
// record boxes and ground slab, posed about `centre`, and the shared
// triangle-mesh shape of its roads (null when the file has none, its
// vertices in world space). Built once when the district comes within
// reach, dropped when it leaves the wider band.
struct DistrictColliders {
  fw::Vec3 centre{};
  geometry::SharedShape compound;
  geometry::SharedShape mesh;
};

// One placed district.
struct DistrictCell {
  RayParts parts;
  fw::Entity entity;
  std::shared_ptr<const std::vector<CollisionRecord>> collision_records;
  std::uint64_t cost = 0;  // larger of the district's bytes and upload bytes
  std::optional<fw::Entity> collider_entity;
  geometry::SharedShape collider;  // the CityMesh's road shape, shared; null when none
  std::optional<DistrictColliders> colliders;  // built shapes, whether or not an entity carries them
  bool uploaded = false;
  bool collider_ready = false;  // the physics world registered its compound collider
  bool rays_ready = false;      // every ray-test part has its search structure
};

// A placed district detail mesh.
struct DetailDistrict {
  fw::Entity entity;
  bool uploaded = false;
};

// The inputs of the last district plan. `travelling` starts at a value that
// equals neither state, so the first run always plans.
struct DistrictPlanInputs {
  std::uint32_t travelling = 0xFFFFFFFFu;
  fw::Vec3 travel_target{};
  bool has_anchor = false;
  WorldCellId anchor;
  fw::Vec3 focus{};
  fw::Vec3 ahead{};
  float view_radius = 0.0f;
  std::uint64_t budget = 0;
};

struct DistrictAnchor {
  bool valid = false;
  WorldCellId focus;
  WorldCellId anchor;
};

// Where the game starts, and the start area: its ground cell and the cells
// 5 units away in +x, -x, +z and -z.
inline constexpr fw::Vec3 START_POINT{35.0f, 0.9f, -22.0f};

// The ground cell of (x, z): 64-bit division, floor clamped to the 32-bit
// range, NaN gives 0.
WorldCellId ground_cell_of(float x, float z, double size);
// The district cell of (x, z): 32-bit division; a floor above 2147483520
// gives the largest value, below the range the smallest, NaN gives 0.
WorldCellId district_cell_of(float x, float z, float size);

// The ground probe: a 1.15-unit downward ray from max(y + 0.28, 0.35) over
// the parts in order; a hit counts when its normal's y is above 0.4, and a
// later accepted hit replaces the best unless the best is strictly higher.
struct GroundHit {
  std::uint64_t kind = 0;
  float height = 0.0f;
};
std::optional<GroundHit> ground_probe(const RayParts& parts, fw::Vec3 point);

struct CityGround {
  // ---- read by the queries ----
  double ground_cell_size = 48.0;
  std::map<WorldCellId, RawCell> ground_catalog;
  RayParts ground_parts;
  std::map<WorldCellId, GroundCell> ground_cells;
  std::map<WorldCellId, double> ground_retry;  // real time before which a failed cell is not asked for again
  bool ground_failed = false;
  float district_cell_size = 320.0f;
  std::map<WorldCellId, DistrictAsset> district_catalog;
  std::map<WorldCellId, DistrictCell> districts;
  std::map<WorldCellId, DetailDistrict> detail_districts;
  rivers::RiverMap rivers;

  // ---- set by the world build, used by the streaming systems ----
  std::optional<engine::residency::CellSpatialIndex> cell_index;
  std::optional<fw::Handle<CityMesh>> ground_mesh;
  std::optional<engine::residency::WorldResidency> residency;
  DistrictPlanInputs district_plan_inputs;

  // ---- owned by the streaming systems; empty after the build ----
  std::vector<WorldCellId> district_plan;
  std::vector<WorldCellId> planned_cells;
  std::map<WorldCellId, fw::Handle<CityMesh>> district_loading;
  std::map<WorldCellId, double> district_retry;
  std::map<WorldCellId, double> detail_district_retry;
  std::map<WorldCellId, fw::Handle<CityMesh>> ground_loading;
  std::map<WorldCellId, fw::Entity> detail_cells;
  std::map<WorldCellId, double> detail_cell_retry;
  std::optional<std::pair<WorldCellId, fw::Handle<CityMesh>>> detail_district_load;
  std::optional<std::pair<WorldCellId, fw::Handle<CityMesh>>> detail_cell_load;
  std::optional<fw::Vec3> last_travel_target;
  std::optional<WorldCellId> last_anchor_cell;
  std::optional<fw::Entity> ground_root;
  double next_plan_at = 0.0;
  double next_district_plan_at = 0.0;
  bool ground_uploaded = false;
  bool spawn_ready = false;
  DistrictAnchor district_anchor;

  // ---- queries ----
  bool has_cell_at(fw::Vec3 point) const;
  bool in_catalog(fw::Vec3 point) const;
  bool is_clear_around(fw::Vec3 point) const;
  float height_at(fw::Vec3 point) const;
  // "road", "grass", "paving", "water" or "earth".
  std::string_view surface_at(fw::Vec3 point) const;
  std::optional<GroundHit> district_height(fw::Vec3 point) const;
  bool spawn_area_failed() const;
};

}  // namespace kelvo::game::world

namespace kelvo::game::districts {
// Bytes of the placed district detail meshes: per placed key the larger of
// its catalog detail sizes. A key without a catalog entry stops the program
// ("no entry found for key").
std::uint64_t loaded_detail_bytes(const world::CityGround& ground);
}  // namespace kelvo::game::districts
