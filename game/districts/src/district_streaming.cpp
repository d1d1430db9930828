/*
 * Advances the streaming of city districts by one step per call: it refreshes the plan, drops what
 * left it, places finished loads, tends colliders and starts new loads. The system function turns
 * resources into plain inputs and a bundle of stores, and the run function works through the
 * numbered steps on them. State between runs lives in CityGround: a key moves from
 * `district_loading` to `districts` when placed, or to `district_retry` when its load fails. Plan
 * order is priority order, so loading and placing serve its front first, while cancelling starts
 * at its back.
 */
#include "kelvo/game/districts/district_streaming.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "fw/math/float.hpp"
#include "kelvo/game/districts/admission.hpp"
#include "kelvo/game/districts/district_colliders.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/game/world/map_entry.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/game/world/square_gap.hpp"

namespace kelvo::game::districts {

namespace {

std::uint64_t cost_of(const world::CityGround& ground, WorldCellId key) {
  return district_cost(world::entry_or_stop(ground.district_catalog, key));
}

// Bytes of the placed and loading districts.
std::uint64_t bytes_in_flight(const world::CityGround& ground) {
  std::uint64_t total = 0;
  // Placed districts count the cost stored at placement, loading ones the cost in the catalog, so
  // a district keeps the same weight when it changes from one map to the other.
  for (const auto& [key, cell] : ground.districts) total += cell.cost;
  for (const auto& [key, handle] : ground.district_loading) total += cost_of(ground, key);
  return total;
}

// Stops at zero because the unsigned difference would wrap: with a budget of 100 and 130 used it
// returns 0, not a huge number.
std::uint64_t room_left(std::uint64_t budget, std::uint64_t used) { return used >= budget ? 0 : budget - used; }

// The map holds the time from which a new try is allowed. An entry whose time has come no longer
// blocks, even while it is still in the map.
bool waiting_for_retry(const world::CityGround& ground, WorldCellId key, double now_s) {
  const auto it = ground.district_retry.find(key);
  return it != ground.district_retry.end() && it->second > now_s;
}

// 1.
bool gate_open(const world::CityGround& ground, const DistrictStreamingInputs& in) {
  if (!ground.spawn_ready) return false;
  // Once the spawn is ready, a finished startup or a travel opens the gate at once. Otherwise it
  // opens just where the catalog has no ground cell under the focus, so there is no ground there
  // to wait for.
  if (in.startup_ready || in.plan.travel_target) return true;
  const fw::Vec3 f = in.plan.focus;
  return !ground.ground_catalog.contains(world::ground_cell_of(f.x, f.z, ground.ground_cell_size));
}

// 2. What a new plan no longer holds.
void drop_unplanned(DistrictStreamingWorld& w) {
  world::CityGround& g = w.ground;
  // Sorts a copy for the binary search, since the order of `district_plan` itself carries the
  // priority and must survive.
  std::vector<WorldCellId> planned = g.district_plan;
  std::sort(planned.begin(), planned.end());
  auto in_plan = [&planned](WorldCellId key) { return std::binary_search(planned.begin(), planned.end(), key); };
  for (auto it = g.districts.begin(); it != g.districts.end();) {
    if (in_plan(it->first)) {
      ++it;
      continue;
    }
    // The part entities and any collider entity are children of the root.
    w.commands.entity(it->second.entity).despawn();
    it = g.districts.erase(it);
  }
  std::erase_if(g.district_loading, [&](const auto& entry) { return !in_plan(entry.first); });
}

// 3.
void cancel_for_priority(world::CityGround& g, const PlanRun& run, double now_s) {
  // The priority district is the one at the travel target, or the anchor when there is no travel.
  std::optional<WorldCellId> p = run.anchor;
  if (run.travel_target) p = world::district_cell_of(run.travel_target->x, run.travel_target->z, g.district_cell_size);
  if (!p) return;
  const auto& plan = g.district_plan;
  if (std::find(plan.begin(), plan.end(), *p) == plan.end()) return;
  // Nothing needs room if the district is already placed or loading, or may not be tried again
  // yet.
  if (g.districts.contains(*p) || g.district_loading.contains(*p) || waiting_for_retry(g, *p, now_s)) return;
  const std::uint64_t size = cost_of(g, *p);
  const std::uint64_t room = room_left(run.budget, bytes_in_flight(g));
  if (g.district_loading.size() < run.load_limit && room >= size) return;
  // Walks from the least urgent planned district towards the priority one and gives up at most one
  // load per run. With a plan of A, B, C, D, priority B and both C and D loading, D goes now and C
  // in a later run if B still does not fit. Loads ahead of B are left alone.
  for (auto it = plan.rbegin(); it != plan.rend() && *it != *p; ++it) {
    if (g.district_loading.erase(*it) > 0) return;
  }
}

// 4. Places one loaded district whose parts were all admitted.
void place_district(DistrictStreamingWorld& w, WorldCellId key, const world::CityMesh& mesh) {
  world::CityGround& g = w.ground;
  const fw::Entity root = world::spawn_city_mesh_root(w.commands, mesh.parts);
  world::prepare_city_mesh_parts(w.surfaces, w.commands, w.materials, mesh, root, impact_surfaces::AUTOMATIC_IMPACT);
  world::DistrictCell cell;
  cell.parts = world::select_part_buffers(mesh);
  cell.entity = root;
  // The records are copied because the caller lets go of the mesh handle right after placement,
  // while colliders may be built from them much later.
  cell.collision_records = std::make_shared<const std::vector<world::CollisionRecord>>(mesh.collision_records);
  cell.cost = cost_of(g, key);
  cell.collider = mesh.district_collider;
  g.districts[key] = std::move(cell);
}

void poll_loads(DistrictStreamingWorld& w, double now_s) {
  world::CityGround& g = w.ground;
  // Walking the plan rather than the loading map hands the upload budget to the most urgent
  // district first.
  for (const WorldCellId key : g.district_plan) {
    const auto loading = g.district_loading.find(key);
    if (loading == g.district_loading.end()) continue;
    if (world::CityMesh* mesh = w.city_meshes.get_mut_untracked(loading->second.id())) {
      // A refusal ends the whole poll, so less urgent districts cannot use up the budget ahead of
      // this one. Its handle stays in the loading map and the next run asks again.
      if (!uploads::admit_streamed_mesh(w.upload_budget, w.meshes, mesh->parts, mesh->part_upload_bytes,
                                        mesh->admitted_parts))
        return;
      place_district(w, key, *mesh);
      // Comes after placement, because `mesh` points into the store that this handle refers to.
      g.district_loading.erase(loading);
    } else if (w.server.get_load_state(loading->second.untyped_id()).is_failed()) {
      g.district_loading.erase(loading);
      // The retry time also keeps step 6 of this same run from starting the failed load again.
      g.district_retry[key] = now_s + DISTRICT_RETRY_S;
    }
  }
}

// 5.
void update_colliders(DistrictStreamingWorld& w, const PlanRun& run, fw::Vec3 focus) {
  world::CityGround& g = w.ground;
  const float d = g.district_cell_size;
  auto interest = [&](WorldCellId key) { return interest_distance(key, focus, run.ahead, run.travel_target, d); };
  for (auto& [key, cell] : g.districts) {
    if (!cell.colliders) continue;
    // Colliders go beyond the far limit but are built within the near one; both limits are
    // compared with squared distances. `rays_ready` stays set, as the cell keeps its parts.
    if (interest(key) > COLLIDER_FAR_SQ) {
      if (cell.collider_entity) w.commands.entity(*cell.collider_entity).despawn();
      cell.collider_entity.reset();
      cell.colliders.reset();
      cell.collider_ready = false;
    } else if (!cell.collider_ready && cell.collider_entity && w.collider_registered) {
      cell.collider_ready = w.collider_registered(*cell.collider_entity);
    }
  }
  for (const WorldCellId key : g.district_plan) {
    const auto it = g.districts.find(key);
    if (it == g.districts.end()) continue;
    world::DistrictCell& cell = it->second;
    if (cell.colliders && cell.rays_ready) continue;
    // Written as a negated comparison so that a NaN distance is skipped too.
    if (!(interest(key) <= COLLIDER_NEAR_SQ)) continue;
    if (!cell.colliders) {
      static const std::vector<world::CollisionRecord> NO_RECORDS;
      cell.colliders =
          build_district_colliders(key, d, cell.collision_records ? *cell.collision_records : NO_RECORDS, cell.collider);
      cell.collider_entity = spawn_district_collider(w.commands, cell.entity, *cell.colliders);
      // Building the colliders is enough work for this cell in one run; its ray search follows in
      // a later one.
      continue;
    }
    bool all = true;
    for (const world::RayPart& part : cell.parts) {
      // A part that reports its search as unfinished ends the loop, and the next run resumes the
      // check. Parts without a mesh do not hold the cell back.
      if (part.mesh && !part.mesh->build_search()) {
        all = false;
        break;
      }
    }
    cell.rays_ready = all;
  }
}

// 6.
void start_loads(DistrictStreamingWorld& w, const PlanRun& run, double now_s) {
  world::CityGround& g = w.ground;
  // Measured once and then lowered by hand for each load started below.
  std::uint64_t room = room_left(run.budget, bytes_in_flight(g));
  for (const WorldCellId key : g.district_plan) {
    if (g.district_loading.size() >= run.load_limit) return;
    if (g.districts.contains(key) || g.district_loading.contains(key) || waiting_for_retry(g, key, now_s)) continue;
    const world::DistrictAsset& entry = world::entry_or_stop(g.district_catalog, key);
    const std::uint64_t cost = district_cost(entry);
    // Skips rather than stops: with room for 100 and costs of 60, 50 and 40, the first and third
    // start.
    if (cost > room) continue;
    room -= cost;
    g.district_loading.emplace(key, w.server.load<world::CityMesh>(entry.asset));
  }
}

}  // namespace

// Returns the smallest squared gap from the district's square to the focus, the point ahead, the
// midpoint between them and any travel target. A district along the path therefore counts as near
// before the focus gets there.
float interest_distance(WorldCellId key, fw::Vec3 focus, fw::Vec3 ahead, const std::optional<fw::Vec3>& travel_target,
                        float d) {
  const fw::Vec3 mid = midpoint(focus, ahead);
  float best = world::squared_square_gap(key, d, focus.x, focus.z);
  best = fw::fmin(best, world::squared_square_gap(key, d, mid.x, mid.z));
  best = fw::fmin(best, world::squared_square_gap(key, d, ahead.x, ahead.z));
  if (travel_target) best = fw::fmin(best, world::squared_square_gap(key, d, travel_target->x, travel_target->z));
  return best;
}

// Returns false, with nothing touched, while the gate is shut. Starting loads comes last so that
// it sees the slots and bytes freed by the earlier steps, and colliders follow polling so that a
// district placed in this run can get its collider in the same run.
bool stream_districts_run(DistrictStreamingWorld& w, const DistrictStreamingInputs& in) {
  if (!gate_open(w.ground, in)) return false;
  const PlanRun run = plan_districts(w.ground, in.plan);
  if (run.planned) drop_unplanned(w);
  cancel_for_priority(w.ground, run, in.plan.now_s);
  poll_loads(w, in.plan.now_s);
  update_colliders(w, run, in.plan.focus);
  start_loads(w, run, in.plan.now_s);
  return true;
}

void stream_districts(fw::Commands commands, fw::ResMut<world::CityGround> ground, fw::Res<ViewFocus> focus,
                      fw::Res<fw::Time<fw::Real>> clock, fw::Option<fw::Res<graphics::SceneGraphics>> graphics,
                      fw::Option<fw::Res<world::CityTravel>> travel, fw::Res<uploads::StartupGate> gate,
                      fw::Res<fw::AssetServer> server, fw::ResMut<fw::Assets<world::CityMesh>> city_meshes,
                      fw::ResMut<fw::Assets<fw::Mesh>> meshes, fw::ResMut<uploads::StreamMeshBudget> upload_budget,
                      fw::ResMut<world::CitySurfaces> surfaces,
                      fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                      fw::Query<fw::Entity, fw::With<physics::bridge::ColliderHandleComponent>> collider_handles) {
  DistrictStreamingInputs in;
  in.plan.focus = focus->focus;
  in.plan.focus_velocity = focus->focus_velocity;
  in.plan.travel_target = world::travel_target(travel ? &**travel : nullptr);
  // Without scene graphics the plan falls back to a range of 500 and quality level 1.
  in.plan.view_range = graphics ? (*graphics)->effective.view_range : std::uint16_t{500};
  in.plan.quality_level = graphics ? static_cast<std::uint8_t>((*graphics)->tier) : std::uint8_t{1};
  in.plan.now_s = clock->elapsed_secs_f64();
  in.startup_ready = gate->ready();
  // Cheap bail-out before any store is marked written.
  if (!ground->spawn_ready) return;
  DistrictStreamingWorld w{district_stores(commands, ground, *server, city_meshes, meshes, upload_budget, surfaces,
                                           materials, StoreMarks::Marked),
                           // Registered once the bridge gave the entity its collider handle.
                           [&collider_handles](fw::Entity e) { return collider_handles.contains(e); }};
  stream_districts_run(w, in);
}

}  // namespace kelvo::game::districts
