// District admission against budgets and counts, and the draining filters
// of the per-cell and per-frontage maps.

#include "kelvo/game/districts/admission.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/testing/fatal.hpp"

namespace kelvo::game::districts {
namespace {

// The detail sizes default to zero, which the detail admission treats as having no detail to load.
DistrictAsset district(int x, int z, std::uint64_t bytes, std::uint64_t upload, std::uint64_t detail = 0,
                       std::uint64_t detail_upload = 0) {
  DistrictAsset d;
  d.cell = {x, z};
  d.asset = "d.ksp";
  d.bytes = bytes;
  d.upload_bytes = upload;
  d.detail_bytes = detail;
  d.detail_upload_bytes = detail_upload;
  return d;
}

// The fixed 7 fills the second member of each candidate; the expected results do not depend on it.
std::vector<DistrictCandidate> keys(std::initializer_list<WorldCellId> ks) {
  std::vector<DistrictCandidate> out;
  for (WorldCellId k : ks) out.push_back({k, 7});
  return out;
}

// A district costs the larger of its two sizes, and one that does not fit is passed over without
// ending the walk. In the first case 60 is taken, 50 would make 110 and is skipped, and 40 lands
// exactly on 100.
TEST(Admission, within_budget_is_greedy_and_skips_what_does_not_fit) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> costs;  // bytes, upload bytes
    std::uint64_t total, limit;
    std::vector<int> admitted;
    std::uint64_t total_after;
  };
  // In the last case the sum would wrap to 0 in 64 bits and seem to fit, so the expected result is
  // an unchanged total.
  const Case cases[] = {
      {"60, 50, 40 in 100", {{60, 0}, {50, 0}, {0, 40}}, 0, 100, {0, 2}, 100},
      {"one alone above the limit", {{10, 300}, {20, 5}}, 0, 100, {1}, 20},
      {"a running total carried in", {{30, 0}, {10, 0}}, 65, 100, {0}, 95},
      {"exactly at the limit", {{50, 50}, {1, 0}}, 50, 100, {0}, 100},
      {"nothing fits a zero limit", {{1, 0}}, 0, 0, {}, 0},
      {"a zero cost always fits", {{0, 0}}, 100, 100, {0}, 100},
      {"no wrap near the top", {{2, 0}}, ~0ull - 1, ~0ull, {}, ~0ull - 1},
  };
  for (const Case& c : cases) {
    DistrictMap map;
    std::vector<DistrictCandidate> candidates;
    for (std::size_t i = 0; i < c.costs.size(); ++i) {
      // Keys fall as `i` grows, 10, 9, 8, so candidate order is the reverse of map order and a
      // result taken in map order would fail.
      const WorldCellId k{static_cast<std::int32_t>(10 - i), 3};
      map.emplace(k, district(k.x, k.z, c.costs[i].first, c.costs[i].second));
      candidates.push_back({k, 0});
    }
    std::uint64_t total = c.total;
    const auto admitted = admit_within_budget(candidates, map, total, c.limit);
    std::vector<WorldCellId> want;
    for (int i : c.admitted) want.push_back(candidates[i].key);
    EXPECT_EQ(admitted, want) << c.what;
    EXPECT_EQ(total, c.total_after) << c.what;
  }
}

// Here the budget counts down as details are admitted, whereas the total in the test above counts
// up.
TEST(Admission, details_are_counted_and_skip_empty_and_oversized_meshes) {
  DistrictMap map;
  const std::uint64_t detail_costs[] = {0, 10, 10, 10, 3};
  for (int i = 0; i < 5; ++i) map.emplace(WorldCellId{i, 0}, district(i, 0, 1, 1, detail_costs[i], i == 2 ? 4 : 0));
  std::uint64_t budget = 100;
  // (0, 0) costs nothing and takes no slot. The next two cost 10 each, which fills the count of 2
  // and leaves 80, so (3, 0) is not reached although it would fit.
  EXPECT_EQ(admit_details(keys({{0, 0}, {1, 0}, {2, 0}, {3, 0}}), map, budget, 2),
            (std::vector<WorldCellId>{{1, 0}, {2, 0}}));
  EXPECT_EQ(budget, 80u);
  // Two of 10 and 3 with 5 left: only the second fits.
  budget = 5;
  EXPECT_EQ(admit_details(keys({{1, 0}, {4, 0}}), map, budget, 4), (std::vector<WorldCellId>{{4, 0}}));
  EXPECT_EQ(budget, 2u);
  // The larger of the two detail sizes counts.
  map[{2, 0}].detail_upload_bytes = 50;
  // The 10 detail bytes alone would fit into 40, but the upload size of 50 does not.
  budget = 40;
  EXPECT_TRUE(admit_details(keys({{2, 0}}), map, budget, 1).empty());
}

TEST(Admission, a_missing_key_stops_unless_never_looked_at) {
  DistrictMap map;
  map.emplace(WorldCellId{0, 0}, district(0, 0, 1, 1, 5, 5));
  std::uint64_t total = 0;
  // The valid first key shows that the lookup stops at the missing one while walking the list, not
  // just on its first entry.
  EXPECT_FATAL(admit_within_budget(keys({{0, 0}, {9, 9}}), map, total, 100), "no entry found for key");
  std::uint64_t budget = 100;
  EXPECT_FATAL(admit_details(keys({{9, 9}}), map, budget, 1), "no entry found for key");
  // A count of zero looks nothing up; a count reached stops before the key.
  EXPECT_TRUE(admit_details(keys({{9, 9}}), map, budget, 0).empty());
  // (0, 0) costs 5 and fills the count of 1, so the missing (9, 9) is never looked up.
  EXPECT_EQ(admit_details(keys({{0, 0}, {9, 9}}), map, budget, 1), (std::vector<WorldCellId>{{0, 0}}));
}

// The rules restated plainly, for random lists.
std::vector<WorldCellId> reference_within(const std::vector<DistrictCandidate>& c, const DistrictMap& m,
                                          std::uint64_t& total, std::uint64_t limit) {
  std::vector<WorldCellId> out;
  for (const auto& k : c) {
    const DistrictAsset& d = m.at(k.key);
    // Summing in 128 bits means the reference cannot wrap, whatever the total and the limit are.
    const unsigned __int128 sum = static_cast<unsigned __int128>(total) + std::max(d.bytes, d.upload_bytes);
    if (sum <= limit) {
      total = static_cast<std::uint64_t>(sum);
      out.push_back(k.key);
    }
  }
  return out;
}
std::vector<WorldCellId> reference_details(const std::vector<DistrictCandidate>& c, const DistrictMap& m,
                                           std::uint64_t& budget, std::size_t n) {
  std::vector<WorldCellId> out;
  for (const auto& k : c) {
    // The count is tested before the lookup, the order the missing-key test above relies on.
    if (out.size() >= n) break;
    const DistrictAsset& d = m.at(k.key);
    const std::uint64_t cost = std::max(d.detail_bytes, d.detail_upload_bytes);
    // A zero cost is turned away here, while `reference_within` admits it as long as the total is
    // within the limit.
    if (cost != 0 && cost <= budget) {
      budget -= cost;
      out.push_back(k.key);
    }
  }
  return out;
}

TEST(Admission, random_lists_match_the_reference) {
  // The fixed seed gives the same number sequence on each run, so a failing round can be
  // reproduced.
  std::mt19937_64 rng(27);
  for (int round = 0; round < 300; ++round) {
    DistrictMap map;
    std::vector<DistrictCandidate> candidates;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      // Up to 39 candidates fall on 121 possible cells, so keys repeat. The map then keeps the
      // last costs drawn, while the list holds the key twice and the reference charges it twice.
      const WorldCellId k{static_cast<std::int32_t>(rng() % 11) - 5, static_cast<std::int32_t>(rng() % 11) - 5};
      // At least one cost in four is zero, so the differing treatment of zero in the two functions
      // gets exercised.
      auto cost = [&] { return rng() % 4 == 0 ? 0 : rng() % 64; };
      map.insert_or_assign(k, district(k.x, k.z, cost(), cost(), cost(), cost()));
      // The random second member would expose a result that depends on it.
      candidates.push_back({k, static_cast<std::uint32_t>(rng())});
    }
    // The start can lie above the limit, for example 90 against 40; then nothing is admitted, not
    // even at zero cost.
    const std::uint64_t limit = rng() % 400, start = rng() % 100;
    std::uint64_t total = start, want_total = start;
    EXPECT_EQ(admit_within_budget(candidates, map, total, limit), reference_within(candidates, map, want_total, limit));
    EXPECT_EQ(total, want_total);
    const std::size_t count = rng() % 6;
    // Each side works on its own copy of the budget, so the amounts left can be compared as well
    // as the lists.
    std::uint64_t budget = rng() % 200, want_budget = budget;
    EXPECT_EQ(admit_details(candidates, map, budget, count), reference_details(candidates, map, want_budget, count));
    EXPECT_EQ(budget, want_budget);
  }
}

// Runs `fn(commands)` as a system and applies its commands.
template <class F>
void with_commands(fw::World& world, F fn) {
  fw::run_system_once(world, fw::system("test", [&](fw::Commands commands) { fn(commands); }));
}

TEST(DrainingFilters, street_lights_keep_the_seven_by_seven_block) {
  fw::World world;
  std::map<WorldCellId, fw::Entity> cells;
  // A distance of 3 on both axes is still kept, while 4 on a single axis is enough to be dropped.
  const WorldCellId all[] = {{3, -3}, {-3, 3}, {4, 0}, {0, -4}, {0, 0}, {-4, -4}};
  for (WorldCellId k : all) cells.emplace(k, world.spawn_empty().id());
  // The entities are copied out first, because their map entries are gone once the filter has run.
  const auto far = cells.at({4, 0}), far2 = cells.at({0, -4}), far3 = cells.at({-4, -4});
  with_commands(world, [&](fw::Commands& c) { street_lights::drop_far_cells(cells, WorldCellId{0, 0}, c); });
  EXPECT_EQ(cells.size(), 3u);
  EXPECT_TRUE(cells.contains({3, -3}) && cells.contains({-3, 3}) && cells.contains({0, 0}));
  for (fw::Entity e : {far, far2, far3}) EXPECT_FALSE(world.is_alive(e));
  for (const auto& [k, e] : cells) EXPECT_TRUE(world.is_alive(e));
}

TEST(DrainingFilters, grass_drops_what_is_not_wanted_and_an_empty_set_drops_all) {
  fw::World world;
  std::map<WorldCellId, std::tuple<fw::Entity, std::uint32_t, std::uint32_t>> cells;
  for (int i = 0; i < 4; ++i) cells.emplace(WorldCellId{i, -i}, std::tuple{world.spawn_empty().id(), 1u, 2u});
  const fw::Entity second = std::get<0>(cells.at({1, -1}));
  with_commands(world, [&](fw::Commands& c) {
    // (1, -1) is the one cell missing from the wanted set. The set also names (9, 9), which has no
    // cell; it must neither fail nor add an entry, hence the size of 3 below.
    grass::drop_unwanted_cells(cells, std::set<WorldCellId>{{0, 0}, {2, -2}, {3, -3}, {9, 9}}, c);
  });
  EXPECT_EQ(cells.size(), 3u);
  EXPECT_FALSE(world.is_alive(second));
  // Collected before the second call empties the map, so that the despawns can still be checked.
  std::vector<fw::Entity> rest;
  for (const auto& [k, v] : cells) rest.push_back(std::get<0>(v));
  with_commands(world, [&](fw::Commands& c) { grass::drop_unwanted_cells(cells, std::set<WorldCellId>{}, c); });
  EXPECT_TRUE(cells.empty());
  for (fw::Entity e : rest) EXPECT_FALSE(world.is_alive(e));
}

TEST(DrainingFilters, frontages_release_their_mesh_and_image_or_are_handed_over_in_key_order) {
  fw::App app;
  app.add_plugins(fw::AssetPlugin{});
  fw::init_asset<fw::Mesh>(app);
  fw::init_asset<fw::Image>(app);
  fw::World& world = app.world();
  struct Frontage {
    fw::Entity entity;
    fw::Handle<fw::Mesh> mesh;
    fw::Handle<fw::Image> image;
  };
  std::map<std::uint32_t, Frontage> frontages;
  // References to both stores are taken directly, without marking them changed, and serve the
  // setup as well as the filter.
  auto& meshes = world.resource_mut<fw::Assets<fw::Mesh>>().bypass_change_detection();
  auto& images = world.resource_mut<fw::Assets<fw::Image>>().bypass_change_detection();
  for (std::uint32_t k : {5u, 1u, 9u}) frontages.emplace(k, Frontage{world.spawn_empty().id(), meshes.add(fw::Mesh{}), images.add({})});
  // The copy keeps the entity and both handles at hand after the filter has erased entry 9.
  const Frontage gone = frontages.at(9);
  // An image already removed elsewhere is simply not removed again.
  (void)images.remove(gone.image.id());
  with_commands(world, [&](fw::Commands& c) {
    venue_frontages::drop_unwanted(frontages, std::set<std::uint32_t>{1, 5}, c, meshes, images);
  });
  EXPECT_EQ(frontages.size(), 2u);
  EXPECT_FALSE(world.is_alive(gone.entity));
  EXPECT_FALSE(meshes.contains(gone.mesh.id()));
  EXPECT_TRUE(meshes.contains(frontages.at(1).mesh.id()));

  std::map<std::uint32_t, int> second{{4, 40}, {2, 20}, {7, 70}, {3, 30}};
  std::vector<std::pair<std::uint32_t, int>> taken;
  // Instead of despawning, this variant passes each unwanted key and value to the callback. The
  // wanted 3 stays behind, and the others arrive as 2, 4, 7 although they were listed as 4, 2, 7.
  venue_frontages::take_unwanted(second, std::set<std::uint32_t>{3},
                                 [&](std::uint32_t k, int v) { taken.emplace_back(k, v); });
  EXPECT_EQ(taken, (std::vector<std::pair<std::uint32_t, int>>{{2, 20}, {4, 40}, {7, 70}}));
  EXPECT_EQ(second, (std::map<std::uint32_t, int>{{3, 30}}));
}

}  // namespace
}  // namespace kelvo::game::districts
