/*
 * Keeps a small set of detailed meshes placed near the focus, chosen from the districts already
 * uploaded. One run chooses the set, despawns what left it, settles the one pending load and, when
 * the focus is calm, starts the next. The state between runs lives in CityGround: the placed
 * details, a single load slot and the retry times. The slot must be settled before a new load
 * starts, because starting one fills it.
 */
#include "kelvo/game/districts/detail_districts.hpp"

#include <algorithm>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/core/unwrap.hpp"
#include "fw/math/float.hpp"
#include "kelvo/game/districts/admission.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/game/world/map_entry.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/game/world/square_gap.hpp"

namespace kelvo::game::districts {

namespace {

constexpr float PRESSURE_SCALE_LIMIT = 0.75f;
// Each tier gives a byte budget, the most districts at once and the reach in units from the focus.
constexpr DetailTier SMALL{1ull << 20, 2, 46.0f};   // 1 MiB
constexpr DetailTier MEDIUM{2ull << 20, 3, 104.0f};  // 2 MiB
constexpr DetailTier LARGE{4ull << 20, 5, 185.0f};   // 4 MiB

bool chosen_contains(const std::vector<WorldCellId>& chosen, WorldCellId key) {
  return std::find(chosen.begin(), chosen.end(), key) != chosen.end();
}

// 2.
void drop_unchosen(DetailDistrictWorld& w, const std::vector<WorldCellId>& chosen) {
  // The root is despawned in the same pass that erases its entry, since the entry is what holds
  // the entity.
  std::erase_if(w.ground.detail_districts, [&](const auto& entry) {
    if (chosen_contains(chosen, entry.first)) return false;
    w.commands.entity(entry.second.entity).despawn();
    return true;
  });
}

void place_detail(DetailDistrictWorld& w, WorldCellId key, const world::CityMesh& mesh) {
  const fw::Entity root = world::spawn_city_mesh_root(w.commands, mesh.parts);
  // Shown once the renderer has the whole mesh.
  w.commands.entity(root).insert(fw::Visibility::Hidden);
  world::prepare_city_mesh_parts(w.surfaces, w.commands, w.materials, mesh, root, impact_surfaces::AUTOMATIC_IMPACT);
  // Later runs read this entry as placed: it keeps the district from being loaded again and earns
  // it the keep bonus.
  w.ground.detail_districts[key] = world::DetailDistrict{root, false};
}

enum class PendingOutcome : std::uint8_t { EndRun, StartNext };

// 3. Takes the pending load and either keeps it, places it or lets it go.
PendingOutcome settle_pending(DetailDistrictWorld& w, const std::vector<WorldCellId>& chosen, bool is_calm,
                              double now_s) {
  world::CityGround& g = w.ground;
  if (!g.detail_district_load) return PendingOutcome::StartNext;
  // The slot is emptied first, so each early return leaves it free; only the fall-through at the
  // end puts the load back.
  auto [key, handle] = std::move(*g.detail_district_load);
  g.detail_district_load.reset();
  if (!chosen_contains(chosen, key)) return PendingOutcome::StartNext;
  if (w.server.get_load_state(handle.untyped_id()).is_failed()) {
    // Only this key has to wait; another chosen district can start loading in the same run.
    g.detail_district_retry[key] = now_s + DETAIL_RETRY_S;
    return PendingOutcome::StartNext;
  }
  // Placing waits for calm as well: until then even a finished mesh stays in the slot and is
  // looked at again next run.
  if (is_calm) {
    // Admission keeps its progress in admitted_parts, a cursor stored on the mesh, which is why
    // mutable access is needed. The untracked form keeps moving that cursor from counting as a
    // change of the mesh.
    world::CityMesh* mesh = w.city_meshes.get_mut_untracked(handle.id());
    if (mesh && uploads::admit_streamed_mesh(w.upload_budget, w.meshes, mesh->parts, mesh->part_upload_bytes,
                                             mesh->admitted_parts)) {
      place_detail(w, key, *mesh);
      return PendingOutcome::EndRun;
    }
  }
  g.detail_district_load.emplace(key, std::move(handle));
  return PendingOutcome::EndRun;
}

// 4.
void start_detail_load(DetailDistrictWorld& w, const std::vector<WorldCellId>& chosen, double now_s) {
  world::CityGround& g = w.ground;
  // Expired waits are removed first, so a key still in the map below is one whose retry time lies
  // ahead.
  std::erase_if(g.detail_district_retry, [now_s](const auto& entry) { return entry.second <= now_s; });
  for (const WorldCellId key : chosen) {
    if (g.detail_districts.contains(key) || g.detail_district_retry.contains(key)) continue;
    const world::DistrictAsset& entry = world::entry_or_stop(g.district_catalog, key);
    // Chosen districts all name a detail asset.
    if (!entry.detail_asset) fw::fatal(std::string(fw::UNWRAP_NONE));
    g.detail_district_load.emplace(key, w.server.load<world::CityMesh>(*entry.detail_asset));
    return;
  }
}

}  // namespace

std::optional<DetailTier> detail_tier(const world::StreamQuality& q) {
  if (q.low_end) return std::nullopt;
  // Under pressure an automatic selection drops one step: tier 3 gets MEDIUM, tier 2 gets SMALL
  // and tier 1 gets nothing. Other selections keep the normal size of their tier.
  if (q.selection == world::AUTOMATIC_SELECTION && q.pressure_scale < PRESSURE_SCALE_LIMIT) {
    switch (q.tier) {
      case 2: return SMALL;
      case 3: return MEDIUM;
      default: return std::nullopt;
    }
  }
  switch (q.tier) {
    case 0: return std::nullopt;
    case 1: return SMALL;
    case 2: return MEDIUM;
    case 3: return LARGE;
    default: return std::nullopt;
  }
}

std::vector<WorldCellId> choose_detail_districts(const world::CityGround& g, fw::Vec3 focus, const DetailTier& tier) {
  struct Scored {
    WorldCellId key;
    float score;
  };
  std::vector<Scored> scored;
  for (const auto& [key, cell] : g.districts) {
    if (!cell.uploaded) continue;
    if (!world::entry_or_stop(g.district_catalog, key).detail_asset) continue;
    const float gap = world::square_gap(key, g.district_cell_size, focus.x, focus.z);
    // A placed district may lie farther away by the bonus and is also scored nearer by it, so two
    // districts at similar gaps do not swap places from run to run.
    const float bonus = g.detail_districts.contains(key) ? DETAIL_KEEP_BONUS : 0.0f;
    // The negated form also turns away a NaN gap.
    if (!(tier.radius + bonus >= gap)) continue;
    scored.push_back({key, gap - bonus});
  }
  // The key settles equal scores, so the result does not depend on the map's iteration order.
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (const auto c = fw::total_cmp(a.score, b.score); c != 0) return c < 0;
    return a.key < b.key;
  });
  std::vector<DistrictCandidate> candidates;
  candidates.reserve(scored.size());
  for (const Scored& s : scored) candidates.push_back(DistrictCandidate{s.key, 0});
  std::uint64_t remaining = tier.budget;
  return admit_details(std::move(candidates), g.district_catalog, remaining, tier.count);
}

bool calm(const world::CityGround& ground, const DetailDistrictInputs& in) {
  // Ordinary district loads go first: while one is in flight, details are neither loaded nor
  // placed.
  if (in.travel_unsettled || !ground.district_loading.empty()) return false;
  const float vx = in.focus_velocity.x;
  const float vz = in.focus_velocity.z;
  // Squared horizontal speed against a squared limit; vertical movement does not count.
  return !(vx * vx + vz * vz > CALM_SPEED_SQ);
}

void stream_detail_districts_run(DetailDistrictWorld& w, const DetailDistrictInputs& in) {
  std::vector<WorldCellId> chosen;
  // Without a tier or a start point the choice stays empty, which makes the steps below clear the
  // placed details and the pending load.
  if (const std::optional<DetailTier> tier = detail_tier(in.quality); tier && w.ground.spawn_ready) {
    chosen = choose_detail_districts(w.ground, in.focus, *tier);
  }
  drop_unchosen(w, chosen);
  const bool is_calm = calm(w.ground, in);
  // Both placing a detail and still waiting for one end the run, so a run places at most one.
  if (settle_pending(w, chosen, is_calm, in.now_s) == PendingOutcome::EndRun) return;
  if (is_calm) start_detail_load(w, chosen, in.now_s);
}

void stream_detail_districts(fw::Commands commands, fw::ResMut<world::CityGround> ground, fw::Res<ViewFocus> focus,
                             fw::Res<fw::Time<fw::Real>> clock,
                             fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                             fw::Option<fw::Res<engine::DeviceCapabilities>> device,
                             fw::Option<fw::Res<world::CityTravel>> travel, fw::Res<fw::AssetServer> server,
                             fw::ResMut<fw::Assets<world::CityMesh>> city_meshes,
                             fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                             fw::ResMut<uploads::StreamMeshBudget> upload_budget,
                             fw::ResMut<world::CitySurfaces> surfaces,
                             fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials) {
  // Before the start point nothing is chosen; with nothing placed, pending
  // or waiting for a retry there is then nothing to do.
  const world::CityGround& g = *ground;
  if (!g.spawn_ready && g.detail_districts.empty() && !g.detail_district_load && g.detail_district_retry.empty()) return;
  DetailDistrictInputs in;
  in.focus = focus->focus;
  in.focus_velocity = focus->focus_velocity;
  in.now_s = clock->elapsed_secs_f64();
  // A default controller supplies the quality inputs when the resource is absent.
  const engine::DynamicQualityController fallback;
  in.quality = world::stream_quality(controller ? **controller : fallback, device ? &**device : nullptr);
  in.travel_unsettled = world::travel_unsettled(travel ? &**travel : nullptr);
  DetailDistrictWorld w = district_stores(commands, ground, *server, city_meshes, meshes, upload_budget, surfaces,
                                          materials, StoreMarks::Marked);
  stream_detail_districts_run(w, in);
}

}  // namespace kelvo::game::districts
