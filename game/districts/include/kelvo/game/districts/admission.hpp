#pragma once
// Which districts load within a byte budget, and the draining filters that
// drop per-cell and per-frontage entries the callers no longer want.
//
// The admissions are greedy in the caller's order of preference and skip
// what does not fit, so a later, smaller district can still be admitted.
// A district's cost is the larger of its file bytes and its upload bytes
// (its detail mesh likewise).
//
// The filters work over whatever ordered map the caller keeps (cell keys or
// frontage keys) and visit entries in key order; they pull the removed
// entries out one at a time.
//
// Failure: a candidate key missing from the district map stops the program
// ("no entry found for key"); callers pass only keys taken from that map.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "fw/ecs/commands.hpp"
#include "kelvo/engine/residency/world_cell_id.hpp"
#include "kelvo/game/records/tile_catalog.hpp"

namespace kelvo::game::districts {

using engine::residency::WorldCellId;
using world::DistrictAsset;
using DistrictMap = std::map<WorldCellId, DistrictAsset>;

// A district in a caller's order of preference, with a value of the
// caller's that admission does not read (a plan's score, for instance).
struct DistrictCandidate {
  WorldCellId key;
  std::uint32_t value = 0;
  friend bool operator==(const DistrictCandidate&, const DistrictCandidate&) = default;
};

inline std::uint64_t district_cost(const DistrictAsset& d) { return std::max(d.bytes, d.upload_bytes); }
inline std::uint64_t detail_cost(const DistrictAsset& d) { return std::max(d.detail_bytes, d.detail_upload_bytes); }

// Admits each candidate whose cost keeps `running_total` at or below
// `limit`, adding it to the total; returns the admitted keys in candidate
// order.
std::vector<WorldCellId> admit_within_budget(std::vector<DistrictCandidate> candidates, const DistrictMap& districts,
                                             std::uint64_t& running_total, std::uint64_t limit);

// Admits at most `count` candidates with a detail mesh (cost above 0) whose
// detail cost fits what is left of `remaining`, taking it off; stops looking
// once `count` are admitted. A count of 0 looks nothing up.
std::vector<WorldCellId> admit_details(std::vector<DistrictCandidate> candidates, const DistrictMap& districts,
                                       std::uint64_t& remaining, std::size_t count);

// Removes, in key order, every entry for which `unwanted(key)` holds and
// hands each removed (key, value) to `take`.
template <class Map, class Unwanted, class Take>
void drain_where(Map& map, Unwanted&& unwanted, Take&& take) {
  for (auto it = map.begin(); it != map.end();) {
    if (!unwanted(it->first)) {
      ++it;
      continue;
    }
    auto node = map.extract(it++);
    take(std::move(node.key()), std::move(node.mapped()));
  }
}

// The entity a map value starts with: the value itself, or the first member
// of a pair or tuple.
template <class V>
fw::Entity leading_entity(const V& value) {
  if constexpr (std::is_same_v<V, fw::Entity>) {
    return value;
  } else {
    return std::get<0>(value);
  }
}

}  // namespace kelvo::game::districts

namespace kelvo::game::street_lights {

// Keeps the 7 x 7 block of cells around `centre`: every entry more than 3
// cells away on either axis is removed and its entity despawned.
template <class Map>
void drop_far_cells(Map& cells, engine::residency::WorldCellId centre, fw::Commands& commands) {
  districts::drain_where(
      cells,
      [&](const engine::residency::WorldCellId& k) {
        return std::llabs(static_cast<long long>(k.x) - centre.x) > 3 ||
               std::llabs(static_cast<long long>(k.z) - centre.z) > 3;
      },
      [&](const auto&, auto&& value) { commands.entity(districts::leading_entity(value)).despawn(); });
}

}  // namespace kelvo::game::street_lights

namespace kelvo::game::grass {

// Removes every entry whose key is not in `wanted` and despawns its entity.
template <class Map, class Set>
void drop_unwanted_cells(Map& cells, const Set& wanted, fw::Commands& commands) {
  districts::drain_where(
      cells, [&](const auto& k) { return !wanted.contains(k); },
      [&](const auto&, auto&& value) { commands.entity(districts::leading_entity(value)).despawn(); });
}

}  // namespace kelvo::game::grass

namespace kelvo::game::venue_frontages {

// Removes every entry whose key is not in `wanted`: its entity is
// despawned and its mesh and image leave their stores (one already gone is
// not removed again). Values hold `entity`, `mesh` and `image`.
template <class Map, class Set, class Meshes, class Images>
void drop_unwanted(Map& frontages, const Set& wanted, fw::Commands& commands, Meshes& meshes, Images& images) {
  districts::drain_where(
      frontages, [&](const auto& k) { return !wanted.contains(k); },
      [&](const auto&, auto&& value) {
        commands.entity(value.entity).despawn();
        (void)meshes.remove(value.mesh.id());
        (void)images.remove(value.image.id());
      });
}

// Removes every entry whose key is not in `wanted` and hands each removed
// (key, value) to `take`; nothing else happens to it.
template <class Map, class Set, class Take>
void take_unwanted(Map& frontages, const Set& wanted, Take&& take) {
  districts::drain_where(frontages, [&](const auto& k) { return !wanted.contains(k); }, std::forward<Take>(take));
}

}  // namespace kelvo::game::venue_frontages
