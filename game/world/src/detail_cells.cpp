/*
 * Streams the finer meshes that lie over ground cells already placed near the view focus. Each run
 * first removes detail that is out of reach and counts what the rest costs, then settles the one
 * pending load, and only then may start another. It leans on the ground streaming state:
 * planned_cells gives the order of choice, and a cell must be placed and uploaded there before its
 * detail is loaded. The system function at the end only gathers the inputs and stores for that
 * run.
 */
#include "kelvo/game/world/detail_cells.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/unwrap.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/world/map_entry.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/game/world/square_gap.hpp"

namespace kelvo::game::world {
namespace {

constexpr std::uint8_t AUTOMATIC_IMPACT = 255;

float reach_sq(float radius) { return radius * radius; }

}  // namespace

// A radius of 0 turns detail off. Under automatic selection with a pressure scale below 0.75,
// tiers 1 to 3 each drop one step: tier 3 falls from 83 to 59, tier 1 from 35 to 0.
float detail_cell_radius(const StreamQuality& q) {
  if (q.low_end) return 0.0f;
  if (q.selection == AUTOMATIC_SELECTION && q.pressure_scale < 0.75f) {
    return q.tier == 3 ? 59.0f : q.tier == 2 ? 35.0f : 0.0f;
  }
  switch (q.tier) {
    case 0: return 0.0f;
    case 1: return 35.0f;
    case 2: return 59.0f;
    default: return 83.0f;
  }
}

float ground_cell_square_gap_sq(WorldCellId cell, double cell_size, float x, float z) {
  return squared_square_gap(cell, static_cast<float>(cell_size), x, z);
}

// Stops the program for a cell without a detail mesh, so a caller choosing among cells must test
// detail first.
std::uint64_t detail_cell_cost(const RawCell& cell) {
  if (!cell.detail) fw::fatal(std::string(fw::UNWRAP_NONE));
  return std::max(cell.detail->bytes, cell.detail->upload_bytes);
}

void stream_detail_cells_run(CityGround& ground, const DetailCellInputs& in, GroundStreamStores& s) {
  const float r = detail_cell_radius(in.quality);
  // Detail gives way to ground work: while travel is unsettled, the focus moves fast or a ground
  // cell is still loading, no detail is started or placed.
  const bool calm = !in.travel_unsettled &&
                    !(in.velocity.x * in.velocity.x + in.velocity.z * in.velocity.z > CALM_SPEED_SQUARED) &&
                    ground.ground_loading.empty();
  const double g = ground.ground_cell_size;
  auto gap_sq = [&](WorldCellId c) { return ground_cell_square_gap_sq(c, g, in.focus.x, in.focus.z); };

  // 1. Prune and budget.
  std::uint64_t budget = DETAIL_CELL_BUDGET;
  for (auto it = ground.detail_cells.begin(); it != ground.detail_cells.end();) {
    const WorldCellId cell = it->first;
    // The margin keeps a cell from flickering at the edge: loads start within r, but placed detail
    // goes only beyond r plus the margin.
    if (!ground.ground_cells.contains(cell) || !(r > 0.0f) || gap_sq(cell) > reach_sq(r + DETAIL_KEEP_MARGIN)) {
      s.commands.entity(it->second).try_despawn();
      it = ground.detail_cells.erase(it);
      continue;
    }
    const std::uint64_t cost = detail_cell_cost(entry_or_stop(ground.ground_catalog, cell));
    // The budget is unsigned, so it stops at 0 instead of wrapping. Cells already placed are not
    // removed for going over it; they only block new loads.
    budget = cost >= budget ? 0 : budget - cost;
    ++it;
  }

  // 2. The pending load.
  if (auto pending = std::exchange(ground.detail_cell_load, std::nullopt)) {
    const auto& [cell, handle] = *pending;
    const bool out_of_reach =
        !ground.ground_cells.contains(cell) || !(r > 0.0f) || gap_sq(cell) > reach_sq(r + DETAIL_PENDING_MARGIN);
    if (!out_of_reach) {
      if (s.server.get_load_state(handle.untyped_id()).is_failed()) {
        ground.detail_cell_retry.insert_or_assign(cell, in.now + DETAIL_CELL_RETRY_SECONDS);
      } else if (const CityMesh* mesh = s.meshes.get(handle.id()); mesh && calm) {
        const fw::Entity root = s.commands.spawn(fw::Transform::IDENTITY, fw::Visibility::Inherited).id();
        prepare_city_mesh_parts(s.surfaces, s.commands, s.materials, *mesh, root, AUTOMATIC_IMPACT);
        ground.detail_cells.insert_or_assign(cell, root);
        return;
      } else {
        ground.detail_cell_load = std::move(pending);
        return;
      }
    }
  }

  // 3. Start a load.
  if (!calm || !(r > 0.0f) || !ground.spawn_ready || ground.planned_cells.empty() || ground.ground_cells.empty()) return;
  for (const WorldCellId cell : ground.planned_cells) {
    const auto placed = ground.ground_cells.find(cell);
    if (placed == ground.ground_cells.end() || !placed->second.uploaded) continue;
    const RawCell& raw = entry_or_stop(ground.ground_catalog, cell);
    if (!raw.detail) continue;
    if (gap_sq(cell) > reach_sq(r)) continue;
    // The budget is what the placed detail left over. With 10 units left, a cell costing 12 is
    // passed over and a later one costing 8 can still be taken.
    if (detail_cell_cost(raw) > budget) continue;
    if (ground.detail_cells.contains(cell)) continue;
    if (const auto retry = ground.detail_cell_retry.find(cell);
        retry != ground.detail_cell_retry.end() && in.now < retry->second)
      continue;
    ground.detail_cell_load.emplace(cell, s.server.load<CityMesh>(fw::AssetPath(raw.detail->asset)));
    return;
  }
}

void stream_detail_cells(fw::Commands commands, fw::ResMut<CityGround> ground, fw::Res<ViewFocus> focus,
                         fw::Res<fw::Time<fw::Real>> clock,
                         fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                         fw::Option<fw::Res<engine::DeviceCapabilities>> caps, fw::Option<fw::Res<CityTravel>> travel,
                         fw::Res<fw::AssetServer> server, fw::Res<fw::Assets<CityMesh>> meshes,
                         fw::ResMut<CitySurfaces> surfaces,
                         fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials) {
  DetailCellInputs in;
  in.focus = focus->focus;
  in.velocity = focus->focus_velocity;
  in.now = clock->elapsed_secs_f64();
  const engine::DeviceCapabilities* device = caps ? &**caps : nullptr;
  in.quality = controller ? stream_quality(**controller, device) : StreamQuality{};
  // Without a controller the default quality stands, but a low-end device must still turn detail
  // off.
  if (!controller && device) in.quality.low_end = is_low_end_device(*device);
  in.travel_unsettled = travel_unsettled(travel ? &**travel : nullptr);
  GroundStreamStores stores{commands, *server, *meshes, surfaces.bypass_change_detection(),
                            materials.bypass_change_detection()};
  stream_detail_cells_run(ground.write(), in, stores);
}

}  // namespace kelvo::game::world
