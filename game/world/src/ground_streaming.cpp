/*
 * Keeps the base ground and the ground cells around the view focus or a travel target loaded and
 * placed. A run takes upload acknowledgements, places the base mesh, replans if due, then places
 * loaded cells, clears finished or failed loads, updates the residency ledger and starts new
 * loads. The plan is a list in order of importance, and placing, starting and cancelling loads all
 * follow that order. A cell moves from the catalog to ground_loading and then to ground_cells,
 * where it waits for its upload flag. Failed loads leave a retry time behind.
 */
#include "kelvo/game/world/ground_streaming.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/log.hpp"
#include "fw/math/float.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/game/world/map_entry.hpp"
#include "kelvo/game/world/part_entities.hpp"

namespace kelvo::game::world {
namespace {

namespace res = engine::residency;

constexpr std::uint8_t AUTOMATIC_IMPACT = 255;

bool contains(const std::vector<WorldCellId>& list, WorldCellId cell) {
  return std::find(list.begin(), list.end(), cell) != list.end();
}

// The larger of the two sizes counts, so neither a large file nor a large upload slips under the
// placement budget.
std::uint64_t base_cost(const CityGround& ground, WorldCellId cell) {
  const RawCell& raw = entry_or_stop(ground.ground_catalog, cell);
  return std::max(raw.base.bytes, raw.base.upload_bytes);
}

// The root and the part children of a loaded city mesh.
fw::Entity place_city_mesh(GroundStreamStores& s, const CityMesh& mesh) {
  const fw::Entity root = spawn_city_mesh_root(s.commands, mesh.parts);
  prepare_city_mesh_parts(s.surfaces, s.commands, s.materials, mesh, root, AUTOMATIC_IMPACT);
  return root;
}

// An entity is looked for as the base root, then among cells, districts and detail districts, and
// the first match takes it. One that matches nothing, for example because its cell was dropped
// before the upload finished, is ignored.
void take_acknowledgements(CityGround& ground, std::span<const fw::Entity> acknowledged, fw::Commands& commands) {
  for (const fw::Entity e : acknowledged) {
    if (ground.ground_root == e) {
      ground.ground_uploaded = true;
      ground.ground_root.reset();
      commands.entity(e).try_remove<AwaitingUpload>();
      continue;
    }
    // Returns a pointer to the flag inside the map, so the caller must set it before the map
    // changes. Entries already uploaded do not match.
    auto first_waiting = [&](auto& map) -> bool* {
      for (auto& [key, value] : map)
        if (value.entity == e && !value.uploaded) return &value.uploaded;
      return nullptr;
    };
    if (bool* flag = first_waiting(ground.ground_cells)) {
      *flag = true;
      commands.entity(e).try_remove<AwaitingUpload>();
    } else if (bool* flag = first_waiting(ground.districts)) {
      *flag = true;
      commands.entity(e).try_remove<AwaitingUpload>();
    } else if (bool* flag = first_waiting(ground.detail_districts)) {
      *flag = true;
      commands.entity(e).try_remove<AwaitingUpload>();
      // Only detail districts have their visibility set at this point, once their upload is
      // acknowledged.
      commands.entity(e).try_insert(fw::Visibility::Inherited);
    }
  }
}

// Clearing the mesh handle ends this step for good, whether the mesh was placed or failed, so the
// failure is logged once and not retried here. After placement, ground_uploaded still waits for
// the root's acknowledgement.
void place_base_ground(CityGround& ground, GroundStreamStores& s) {
  if (!ground.ground_mesh) return;
  if (const CityMesh* mesh = s.meshes.get(ground.ground_mesh->id())) {
    const fw::Entity root = place_city_mesh(s, *mesh);
    ground.ground_mesh.reset();
    ground.ground_root = root;
    ground.ground_parts = select_part_buffers(*mesh);
  } else if (s.server.get_load_state(ground.ground_mesh->untyped_id()).is_failed()) {
    ground.ground_mesh.reset();
    ground.ground_failed = true;
    FW_ERROR("kelvo::world", "{}", GROUND_MESH_FAILED);
  }
}

// Step 9: loads and placed cells that left the plan go.
void drop_unplanned(CityGround& ground, const std::vector<WorldCellId>& sorted_plan, fw::Commands& commands) {
  // The binary search needs the plan sorted by cell, while planned_cells is in order of
  // importance. The caller therefore passes a sorted copy.
  auto wanted = [&](WorldCellId c) { return std::binary_search(sorted_plan.begin(), sorted_plan.end(), c); };
  std::erase_if(ground.ground_loading, [&](const auto& entry) { return !wanted(entry.first); });
  for (auto it = ground.ground_cells.begin(); it != ground.ground_cells.end();) {
    if (wanted(it->first)) {
      ++it;
      continue;
    }
    commands.entity(it->second.entity).try_despawn();
    it = ground.ground_cells.erase(it);
  }
}

// Step 11; returns the number placed.
std::size_t place_loaded_cells(CityGround& ground, const StreamQuality& q, GroundStreamStores& s) {
  const std::size_t limit = ground_placements_per_frame(q.tier);
  const std::uint64_t budget = ground_placement_budget(q.tier, q.stream_budget);
  struct Placed {
    WorldCellId cell;
    GroundCell record;
  };
  std::vector<Placed> placed;
  std::uint64_t bytes = 0;
  for (const WorldCellId cell : ground.planned_cells) {
    const auto loading = ground.ground_loading.find(cell);
    if (loading == ground.ground_loading.end()) continue;
    const CityMesh* mesh = s.meshes.get(loading->second.id());
    if (!mesh) continue;
    const std::uint64_t cost = base_cost(ground, cell);
    // Stopping rather than skipping keeps a smaller, less important cell from overtaking this one.
    // With a budget of 3145728, a first cell of 4000000 bytes is placed and a second of any size
    // above zero then waits for a later run.
    if (placed.size() >= limit) break;
    // The first placement of a frame is never refused for its size.
    if (!placed.empty() && bytes + cost > budget) break;
    const fw::Entity root = place_city_mesh(s, *mesh);
    // The cell counts as placed from here on, but its uploaded flag stays false until
    // take_acknowledgements sees this root.
    placed.push_back({cell, GroundCell{select_part_buffers(*mesh), root, false}});
    bytes += cost;
  }
  for (Placed& p : placed) {
    ground.ground_loading.erase(p.cell);
    ground.ground_cells.insert_or_assign(p.cell, std::move(p.record));
  }
  return placed.size();
}

// Step 12.
void poll_loads(CityGround& ground, const GroundStreamStores& s, double now) {
  for (auto it = ground.ground_loading.begin(); it != ground.ground_loading.end();) {
    const bool failed = s.server.get_load_state(it->second.untyped_id()).is_failed();
    // The list search is skipped for a failed load, since failure decides the outcome whatever the
    // plan says.
    const GroundLoadOutcome outcome =
        ground_load_outcome(failed, !failed && contains(ground.planned_cells, it->first),
                            s.meshes.get(it->second.id()) != nullptr);
    if (outcome == GroundLoadOutcome::Keep) {
      ++it;
      continue;
    }
    if (outcome == GroundLoadOutcome::Failed) ground.ground_retry.insert_or_assign(it->first, now + GROUND_RETRY_SECONDS);
    it = ground.ground_loading.erase(it);
  }
}

// Step 13.
void keep_ledger(CityGround& ground, std::size_t placed) {
  if (!ground.residency) return;
  res::WorldResidency& ledger = *ground.residency;
  // The count alone is not enough: if one cell was dropped and another placed, the sizes match but
  // the contents differ. That is why the shortcut also asks that nothing was placed.
  if (placed == 0 && ledger.resident_count() == ground.ground_cells.size()) return;
  res::ResidencyRequest request;
  request.wanted.reserve(ground.ground_cells.size());
  for (const auto& [cell, record] : ground.ground_cells) request.wanted.push_back(cell);
  // Cells the ledger still holds after their entities were despawned must be named for eviction,
  // or its count would stay above that of the map.
  for (const WorldCellId cell : ledger.resident())
    if (!ground.ground_cells.contains(cell)) request.evict.push_back(cell);
  auto plan = ledger.plan(std::move(request));
  if (plan) (void)ledger.commit_plan(std::move(plan).value());
}

// A cell that never failed has no entry and is due at once. Old entries stay in the map and stop
// mattering once their time has passed.
bool retry_due(const CityGround& ground, WorldCellId cell, double now) {
  const auto it = ground.ground_retry.find(cell);
  return it == ground.ground_retry.end() || it->second <= now;
}

// Steps 14 and 15.
void start_loads(CityGround& ground, const StreamQuality& q, GroundStreamStores& s, double now) {
  const std::size_t slots = static_cast<std::size_t>(std::min<std::uint64_t>(q.load_slots, GROUND_MAX_LOADS));
  // When the slots are full, the most important missing cell may push out the least important
  // load. With 2 slots taken by the third and fifth planned cells and the first one missing, the
  // fifth is dropped and the loop below starts the first. At most one load gives way per run, and
  // none if that best cell is already loading.
  if (ground.ground_loading.size() >= slots && !ground.planned_cells.empty()) {
    const auto best = std::find_if(ground.planned_cells.begin(), ground.planned_cells.end(), [&](WorldCellId c) {
      return !ground.ground_cells.contains(c) && retry_due(ground, c, now);
    });
    if (best != ground.planned_cells.end() && !ground.ground_loading.contains(*best)) {
      for (auto it = ground.planned_cells.rbegin(); it != ground.planned_cells.rend(); ++it) {
        if (ground.ground_loading.erase(*it) > 0) break;
      }
    }
  }
  // The number of slots can shrink below the loads in flight when quality drops. The test keeps
  // the unsigned subtraction from wrapping to a huge number of free slots.
  std::size_t free = slots > ground.ground_loading.size() ? slots - ground.ground_loading.size() : 0;
  for (const WorldCellId cell : ground.planned_cells) {
    if (free == 0) break;
    if (!ground_cell_startable(ground, cell, now)) continue;
    const RawCell& raw = entry_or_stop(ground.ground_catalog, cell);
    ground.ground_loading.insert_or_assign(cell, s.server.load<CityMesh>(fw::AssetPath(raw.base.asset)));
    --free;
  }
}

// Two absent targets are equal. Present ones are compared exactly, so the smallest move of the
// target counts as a new one and forces a replan.
bool same_target(const std::optional<fw::Vec3>& a, const std::optional<fw::Vec3>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->x == b->x && a->y == b->y && a->z == b->z);
}

float squared(float dx, float dz) { return dx * dx + dz * dz; }

}  // namespace

double ground_interest_radius(std::uint8_t tier) {
  switch (tier) {
    case 0: return 58.0;
    case 1:
    case 2: return 91.0;
    default: return 119.0;
  }
}

std::size_t ground_placements_per_frame(std::uint8_t tier) { return tier == 0 ? 1 : tier == 1 ? 2 : 3; }

// The lower tiers cap the controller's budget, never raise it: at tier 1 a budget of 5000000
// becomes 3145728, and one of 2000000 stays.
std::uint64_t ground_placement_budget(std::uint8_t tier, std::uint64_t controller_budget) {
  if (tier == 0) return std::min<std::uint64_t>(controller_budget, 1048576);
  if (tier == 1) return std::min<std::uint64_t>(controller_budget, 3145728);
  return controller_budget;
}

// Speed is clamped but direction kept: at twice the limit both components are halved. Height plays
// no part. The division is reached only above the limit, so a focus at rest cannot divide by zero.
fw::Vec3 ground_look_ahead(fw::Vec3 focus, fw::Vec3 velocity) {
  float vx = velocity.x, vz = velocity.z;
  const float len_sq = vx * vx + vz * vz;
  if (len_sq > GROUND_LOOK_AHEAD_SPEED * GROUND_LOOK_AHEAD_SPEED) {
    const float scale = GROUND_LOOK_AHEAD_SPEED / std::sqrt(len_sq);
    vx *= scale;
    vz *= scale;
  }
  return {focus.x + GROUND_LOOK_AHEAD_SECONDS * vx, focus.y, focus.z + GROUND_LOOK_AHEAD_SECONDS * vz};
}

// Lower values come first. The anchor and focus cells get large negative values, below any squared
// distance, so they lead the list in that order. Other cells use their centre: with a cell size of
// 10, cell 3 has its centre at 35. The factors favour where the view is heading: a centre 10 units
// from the target scores 60, while one 10 units from the focus alone scores 100.
float ground_cell_priority(const GroundPriority& p, WorldCellId cell) {
  if (cell == p.anchor) return -100000000.0f;
  if (cell == p.focus_cell) return -10000000.0f;
  const float cx = (static_cast<float>(cell.x) + 0.5f) * p.cell_size;
  const float cz = (static_cast<float>(cell.z) + 0.5f) * p.cell_size;
  float a;
  if (p.target) {
    a = 0.6f * squared(cx - p.target->x, cz - p.target->z);
  } else {
    const float to_mid = squared(cx - p.mid_x, cz - p.mid_z);
    // A NaN on one side leaves the other; both NaN stays NaN (the midpoint's).
    a = 0.58f * std::fmin(to_mid, squared(cx - p.ahead_x, cz - p.ahead_z));
  }
  return std::fmin(squared(cx - p.focus_x, cz - p.focus_z), a);
}

// Each priority is worked out once and turned into an integer key. Integers keep the comparison
// consistent even when a priority is NaN, which std::sort could not handle with a plain float
// comparison.
void sort_by_ground_priority(std::vector<WorldCellId>& cells, const GroundPriority& p) {
  struct Keyed {
    std::int32_t key;
    WorldCellId cell;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(cells.size());
  for (const WorldCellId c : cells) keyed.push_back({fw::detail::total_key(ground_cell_priority(p, c)), c});
  // The keys with the cell as tie-break are all distinct, so an unstable
  // sort gives the stable order.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.cell < b.cell;
  });
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = keyed[i].cell;
}

// Without a target, three circles cover the focus, the midpoint and the point ahead: at tier 1
// their radii are 91, 66.43 and 55.51. With a target, the look-ahead is dropped, and a second full
// circle is added only if the target lies in a catalogued cell.
std::vector<engine::residency::CellInterest> ground_regions(const GroundPlanInputs& in, bool target_is_anchor) {
  const double r = ground_interest_radius(in.tier);
  std::vector<res::CellInterest> out;
  auto add = [&](double x, double z, double radius) {
    out.push_back(res::CellInterest{{x, z}, {x, z}, radius, radius + GROUND_OUTER_MARGIN});
  };
  add(in.focus.x, in.focus.z, r);
  if (!in.target) {
    const fw::Vec3 ahead = ground_look_ahead(in.focus, in.velocity);
    add((in.focus.x + ahead.x) * 0.5f, (in.focus.z + ahead.z) * 0.5f, 0.73 * r);
    add(ahead.x, ahead.z, 0.61 * r);
  } else if (target_is_anchor) {
    add(in.target->x, in.target->z, r);
  }
  return out;
}

// No value means that no plan could be made, because the index or ledger is absent or the query
// gave no result. The caller then keeps the previous plan, whereas an empty plan would drop every
// cell.
std::optional<std::vector<WorldCellId>> plan_ground_cells(CityGround& ground, const GroundPlanInputs& in) {
  if (!ground.cell_index || !ground.residency) return std::nullopt;
  const double g = ground.ground_cell_size;
  const bool target_is_anchor =
      in.target && ground.ground_catalog.contains(ground_cell_of(in.target->x, in.target->z, g));
  const fw::Vec3 anchor = target_is_anchor ? *in.target : in.focus;
  const auto regions = ground_regions(in, target_is_anchor);
  auto selection =
      ground.cell_index->query(*ground.residency, regions, GROUND_INDEX_WORK_LIMIT, GROUND_INDEX_RESULT_LIMIT);
  if (!selection) return std::nullopt;
  std::vector<WorldCellId> cells = std::move(selection->selected);
  const fw::Vec3 ahead = ground_look_ahead(in.focus, in.velocity);
  GroundPriority p;
  p.cell_size = static_cast<float>(g);
  p.focus_x = in.focus.x;
  p.focus_z = in.focus.z;
  p.mid_x = (in.focus.x + ahead.x) * 0.5f;
  p.mid_z = (in.focus.z + ahead.z) * 0.5f;
  p.ahead_x = ahead.x;
  p.ahead_z = ahead.z;
  p.anchor = ground_cell_of(anchor.x, anchor.z, g);
  p.focus_cell = ground_cell_of(in.focus.x, in.focus.z, g);
  p.target = in.target;
  sort_by_ground_priority(cells, p);
  // The cut has to follow the sort so that the most important cells are the ones kept. A travel
  // target lifts the limit even during startup.
  if (!in.target && in.starting_up && cells.size() > GROUND_STARTUP_CELLS) cells.resize(GROUND_STARTUP_CELLS);
  return cells;
}

// A planned load is kept even when its mesh is ready, because the placement limits may have held
// it back this run. An unplanned one is kept until its mesh arrives and is then dropped without
// being placed.
GroundLoadOutcome ground_load_outcome(bool load_failed, bool planned, bool mesh_present) {
  if (load_failed) return GroundLoadOutcome::Failed;
  if (planned) return GroundLoadOutcome::Keep;
  return mesh_present ? GroundLoadOutcome::Finished : GroundLoadOutcome::Keep;
}

bool ground_cell_startable(const CityGround& ground, WorldCellId cell, double now) {
  return !ground.ground_cells.contains(cell) && !ground.ground_loading.contains(cell) && retry_due(ground, cell, now);
}

void stream_ground_run(CityGround& ground, std::span<const fw::Entity> acknowledged, const GroundStreamInputs& in,
                       GroundStreamStores& s) {
  // 1, 2, 3.
  take_acknowledgements(ground, acknowledged, s.commands);
  // This only ever switches on, and it needs both the uploaded base ground and a cell at the start
  // point. Acknowledgements are taken just before, so an upload reported this run counts at once.
  if (!ground.spawn_ready && ground.ground_uploaded && ground.has_cell_at(START_POINT)) ground.spawn_ready = true;
  place_base_ground(ground, s);
  // 4, 5.
  const double g = ground.ground_cell_size;
  const bool target_is_anchor =
      in.travel_target && ground.ground_catalog.contains(ground_cell_of(in.travel_target->x, in.travel_target->z, g));
  const fw::Vec3 anchor = target_is_anchor ? *in.travel_target : in.focus;
  const WorldCellId anchor_cell = ground_cell_of(anchor.x, anchor.z, g);
  // A replan normally waits for the interval, but moving into another anchor cell or a changed
  // target brings it forward. Movement inside one cell does not.
  const bool throttled = in.now < ground.next_plan_at && ground.last_anchor_cell == anchor_cell &&
                         same_target(ground.last_travel_target, in.travel_target);
  if (!throttled) {
    // The time is set before planning, so a plan that cannot be made also waits for the interval
    // instead of being tried every run.
    ground.next_plan_at = in.now + GROUND_REPLAN_INTERVAL;
    ground.last_anchor_cell = anchor_cell;
    ground.last_travel_target = in.travel_target;
    // 6 to 10.
    const GroundPlanInputs plan_in{in.focus, in.velocity, in.travel_target, in.quality.tier,
                                   in.startup_stage != uploads::STARTUP_READY};
    if (auto plan = plan_ground_cells(ground, plan_in)) {
      std::vector<WorldCellId> sorted = *plan;
      std::sort(sorted.begin(), sorted.end());
      drop_unplanned(ground, sorted, s.commands);
      ground.planned_cells = std::move(*plan);
    }
  }
  // 11 to 15.
  const std::size_t placed = place_loaded_cells(ground, in.quality, s);
  poll_loads(ground, s, in.now);
  keep_ledger(ground, placed);
  start_loads(ground, in.quality, s, in.now);
}

void stream_ground(fw::Commands commands, fw::Res<uploads::StartupGate> gate, fw::ResMut<CityGround> ground,
                   fw::Res<ViewFocus> focus, fw::Res<fw::Time<fw::Real>> clock,
                   fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                   fw::Res<fw::AssetServer> server, fw::Res<fw::Assets<CityMesh>> meshes,
                   fw::ResMut<CitySurfaces> surfaces, fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                   fw::ResMut<uploads::UploadAcknowledgements> acknowledgements,
                   fw::Option<fw::Res<CityTravel>> travel) {
  // The acknowledgements are taken out of the shared store once and passed on as a plain list,
  // which keeps stream_ground_run free of that resource.
  const std::vector<fw::Entity> acknowledged = uploads::take_acknowledged(acknowledgements.bypass_change_detection());
  GroundStreamInputs in;
  in.startup_stage = gate->load();
  in.focus = focus->focus;
  in.velocity = focus->focus_velocity;
  in.now = clock->elapsed_secs_f64();
  in.quality = controller ? stream_quality(**controller, nullptr) : StreamQuality{};
  in.travel_target = travel_target(travel ? &**travel : nullptr);
  GroundStreamStores stores{commands, *server, *meshes, surfaces.bypass_change_detection(),
                            materials.bypass_change_detection()};
  stream_ground_run(ground.write(), acknowledged, in, stores);
}

}  // namespace kelvo::game::world
