/*
 * Checks how detail meshes are put on top of streamed districts, first through the plain functions
 * and then through a simulated city. The early tests call the tier, choice and calm functions on
 * hand-built CityGround values, where distances and costs can be worked out by hand. The later
 * ones use the `Details` fixture, which runs ground, district and detail streaming as one chain
 * and steps it frame by frame. They control asset delays, failures, focus and quality through the
 * simulation and read the outcome from the maps in CityGround and from request counts.
 */
#include "kelvo/game/districts/detail_districts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/districts/district_streaming.hpp"
#include "kelvo/game/streaming_testing/stream_sim.hpp"
#include "kelvo/game/world/ground_streaming.hpp"

namespace kelvo::game::districts {
namespace {

// The world build wants a ground grid: one cell far from every district.
constexpr streaming_testing::CellRange FAR_GROUND_CELL{-60, -60, -60, -60};

using streaming_testing::CellRange;
using streaming_testing::CityOptions;
using streaming_testing::SimOptions;
using streaming_testing::StreamSim;
using streaming_testing::SyntheticCity;
using Keys = std::vector<WorldCellId>;
constexpr std::uint64_t MIB = 1ull << 20;

// Request counts, delays and failures are looked up by this name, so it has to match the detail
// file names of the synthetic city exactly.
std::string detail_file(WorldCellId k) {
  return "district-detail-" + std::to_string(k.x) + "_" + std::to_string(k.z) + ".ksp";
}
std::string district_file(WorldCellId k) { return "district-" + std::to_string(k.x) + "_" + std::to_string(k.z) + ".ksp"; }

// In these tests a selection of 4 stands for automatic quality and 3 for a chosen tier; a pressure
// of 1.0 means none.
world::StreamQuality quality(std::uint8_t tier, std::uint8_t selection = 3, float pressure = 1.0f, bool low_end = false) {
  world::StreamQuality q;
  q.tier = tier;
  q.selection = selection;
  q.pressure_scale = pressure;
  q.low_end = low_end;
  return q;
}

TEST(DetailDistricts, tier_follows_quality_pressure_and_device) {
  const std::optional<DetailTier> off;
  // The members are the byte budget, the largest number of details and the reach. Pressure lowers
  // the tier by one step, and does so for automatic selection alone; a low-end device turns
  // details off even at tier 3.
  const DetailTier small{1 * MIB, 2, 46}, medium{2 * MIB, 3, 104}, large{4 * MIB, 5, 185};
  const struct {
    const char* what;
    world::StreamQuality q;
    std::optional<DetailTier> tier;
  } cases[] = {
      {"tier 0", quality(0), off},
      {"tier 1", quality(1), small},
      {"tier 2", quality(2), medium},
      {"tier 3", quality(3), large},
      {"low-end device at tier 3", quality(3, 3, 1.0f, true), off},
      {"automatic, no pressure", quality(3, 4, 1.0f), large},
      {"automatic under pressure, tier 3", quality(3, 4, 0.5f), medium},
      {"automatic under pressure, tier 2", quality(2, 4, 0.5f), small},
      {"automatic under pressure, tier 1", quality(1, 4, 0.5f), off},
      {"chosen tier under pressure", quality(3, 3, 0.5f), large},
  };
  for (const auto& c : cases) EXPECT_EQ(detail_tier(c.q), c.tier) << c.what;
}

// Districts on a row, (k, 0) for k = 0..n-1, placed and uploaded.
world::CityGround row(int n, std::uint64_t detail_bytes = 100000) {
  world::CityGround g;
  for (int x = 0; x < n; ++x) {
    world::DistrictAsset a;
    a.cell = {x, 0};
    a.asset = district_file({x, 0});
    a.detail_asset = detail_file({x, 0});
    // At the default of 100000 bytes, five details stay below 1 MiB, so the budget decides nothing
    // unless a test raises the size.
    a.detail_bytes = detail_bytes;
    g.district_catalog[{x, 0}] = a;
    world::DistrictCell cell;
    cell.uploaded = true;
    g.districts[{x, 0}] = cell;
  }
  return g;
}

TEST(DetailDistricts, choice_keeps_reach_budget_and_count) {
  const DetailTier large{4 * MIB, 5, 185};
  {
    // Districts are 320 wide, so (k, 0) begins at x = 320 k. From x = 300, (1, 0) is 20 away and
    // (2, 0) is 340 away, against a reach of 185.
    world::CityGround g = row(3);
    EXPECT_EQ(choose_detail_districts(g, {300, 0, 160}, large), (Keys{{0, 0}, {1, 0}}));  // (2, 0) at 340
  }
  {
    // Placed details reach 25 further.
    world::CityGround g = row(3);
    EXPECT_EQ(choose_detail_districts(g, {130, 0, 160}, large), (Keys{{0, 0}}));  // (1, 0) at 190
    // An entry in the map is enough to count as placed. The reach for it grows to 210, so 190 now
    // qualifies, and a focus hovering near the edge does not make the detail come and go.
    g.detail_districts[{1, 0}] = {};
    EXPECT_EQ(choose_detail_districts(g, {130, 0, 160}, large), (Keys{{0, 0}, {1, 0}}));
    EXPECT_EQ(choose_detail_districts(g, {109, 0, 160}, large), (Keys{{0, 0}}));  // 211: beyond 210
  }
  {
    // Not uploaded, no detail asset, zero cost: never chosen.
    world::CityGround g = row(4);
    g.districts.at({0, 0}).uploaded = false;
    g.district_catalog.at({1, 0}).detail_asset.reset();
    g.district_catalog.at({2, 0}).detail_bytes = 0;
    // The focus lies inside (2, 0), whose detail costs nothing, and (1, 0) is 160 away but has no
    // asset. The choice falls on (3, 0), also 160 away.
    EXPECT_EQ(choose_detail_districts(g, {800, 0, 160}, large), (Keys{{3, 0}}));
  }
  {
    // Over what is left of the budget: skipped, the next one still fits.
    world::CityGround g = row(3, MIB);
    g.district_catalog.at({0, 0}).detail_bytes = 2 * MIB;
    g.district_catalog.at({1, 0}).detail_upload_bytes = 3 * MIB;
    // (1, 0) at 0 takes 3 MiB; (0, 0) and (2, 0) at 160: (0, 0) needs 2, (2, 0) 1.
    EXPECT_EQ(choose_detail_districts(g, {480, 0, 160}, large), (Keys{{1, 0}, {2, 0}}));
    // The count: two of four near a corner, equals by x.
    world::CityGround h;
    for (int x = 0; x <= 1; ++x)
      for (int z = 0; z <= 1; ++z) {
        h.district_catalog[{x, z}] = row(1).district_catalog.at({0, 0});
        h.districts[{x, z}].uploaded = true;
      }
    // (0, 0) holds the focus. (1, 0) and (0, 1) are both 2 away and compete for the second slot,
    // which goes to the smaller x.
    EXPECT_EQ(choose_detail_districts(h, {318, 0, 318}, DetailTier{MIB, 2, 46}), (Keys{{0, 0}, {0, 1}}));
  }
  {
    // At most five; equals by x.
    world::CityGround g;
    for (int x = -2; x <= 2; ++x)
      for (int z = -2; z <= 2; ++z) {
        g.district_catalog[{x, z}] = row(1).district_catalog.at({0, 0});
        g.districts[{x, z}].uploaded = true;
      }
    // The four side neighbours are 160 away and come ordered by x, then z. The diagonal ones are
    // about 226 away, beyond the reach.
    EXPECT_EQ(choose_detail_districts(g, {160, 0, 160}, large), (Keys{{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}}));
  }
  {
    world::CityGround g = row(2);
    g.district_catalog.erase({1, 0});
    // (1, 0) is placed but no longer in the catalog. The choice stops on it although it is 320
    // away and could not be chosen.
    EXPECT_FATAL(choose_detail_districts(g, {0, 0, 0}, large), "no entry found for key");
  }
}

TEST(DetailDistricts, calm_needs_no_travel_no_district_load_and_a_slow_focus) {
  world::CityGround g;
  DetailDistrictInputs in;
  EXPECT_TRUE(calm(g, in));
  // Vertical speed does not count: with the 40 included the speed would be about 44, yet the focus
  // is calm at 19.
  in.focus_velocity = {19, 40, 0};
  EXPECT_TRUE(calm(g, in));
  // The horizontal speed is now about 19.01, just above the limit of 19, which itself still counts
  // as calm.
  in.focus_velocity = {19, 0, 0.5f};
  EXPECT_FALSE(calm(g, in));
  in.focus_velocity = {};
  in.travel_unsettled = true;
  EXPECT_FALSE(calm(g, in));
  in.travel_unsettled = false;
  // The entry alone matters here; its handle is empty.
  g.district_loading[{0, 0}] = {};
  EXPECT_FALSE(calm(g, in));
}

// The district city with the three district systems of the chain.
struct Details {
  StreamSim sim;
  explicit Details(CellRange districts, SimOptions options = {})
      : sim(SyntheticCity::grid(FAR_GROUND_CELL, districts, CityOptions{.district_bytes = MIB}), no_ground(options)) {
    // The chain lets detail streaming see the districts as the same frame's district step left
    // them, which the test on waiting for district loads depends on.
    sim.app().add_systems(fw::Update{},
                          fw::chain(fw::system("kelvo::world::stream_ground", &world::stream_ground),
                                    fw::system("kelvo::districts::stream_districts", &stream_districts),
                                    fw::system("kelvo::districts::stream_detail_districts", &stream_detail_districts)));
    // District streaming returns early without this flag, so no district would ever load.
    sim.ground().spawn_ready = true;
    sim.set_startup_stage(4);
    sim.set_focus({160, 0, 160});
    sim.auto_acknowledge(true);
  }
  static SimOptions no_ground(SimOptions o) {
    o.request_ground = false;
    return o;
  }
  world::CityGround& g() { return sim.ground(); }
  std::size_t requests(WorldCellId k) { return sim.assets().request_count(detail_file(k)); }
  // Five is the count of the largest detail tier. The exact size test also keeps `all_of` from
  // passing on an empty map.
  bool settle() {
    return sim.run_until([&] {
      const auto& placed = g().detail_districts;
      return placed.size() == 5 && std::all_of(placed.begin(), placed.end(), [](const auto& e) { return e.second.uploaded; });
    });
  }
};

TEST(DetailDistricts, detail_goes_on_the_nearest_uploaded_districts_and_shows_once_uploaded) {
  Details d({-1, -1, 1, 1});
  // The check runs on each frame, so a detail that shows too early is caught even if the final
  // state is right.
  d.sim.on_frame([&](StreamSim& s) {
    const world::CityGround& g = s.ground();
    for (const auto& [k, detail] : g.detail_districts) {
      // A detail only on an uploaded district, hidden until its own upload.
      EXPECT_TRUE(g.districts.at(k).uploaded);
      const auto* v = s.world().get<fw::Visibility>(detail.entity);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, detail.uploaded ? fw::Visibility::Inherited : fw::Visibility::Hidden) << s.frame();
    }
  });
  ASSERT_TRUE(d.settle());
  // A count of exactly one also shows that no detail was requested again while its load or upload
  // was under way.
  for (const WorldCellId k : Keys{{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}}) EXPECT_EQ(d.requests(k), 1u);
  EXPECT_EQ(d.requests({1, 1}), 0u);  // 226 away: beyond 185
}

TEST(DetailDistricts, tier_off_drops_every_detail_and_the_pending_load) {
  const struct {
    const char* what;
    std::function<void(StreamSim&)> apply;
  } cases[] = {
      {"tier 0", [](StreamSim& s) { s.set_tier(engine::QualityProfile::Eco); }},
      {"low-end device", [](StreamSim& s) { s.set_low_end_device(true); }},
      {"automatic under pressure at tier 1",
       [](StreamSim& s) {
         s.set_automatic(engine::QualityProfile::Balanced);
         s.set_pressure_steps(2);
       }},
  };
  for (const auto& c : cases) {
    Details d({-2, -1, 2, 1});
    ASSERT_TRUE(d.settle()) << c.what;
    // Move so a sixth district wants detail and its load waits.
    d.sim.assets().set_delay(detail_file({2, 0}), 50.0);
    d.sim.set_focus({700, 0, 160});
    ASSERT_TRUE(d.sim.run_until([&] { return d.g().detail_district_load.has_value(); })) << c.what;
    // The roots are noted before the change, as the map that names them is expected to be empty
    // afterwards.
    std::vector<fw::Entity> roots;
    for (const auto& [k, detail] : d.g().detail_districts) roots.push_back(detail.entity);
    ASSERT_FALSE(roots.empty());
    c.apply(d.sim);
    // A single step has to be enough to remove the placed details and the pending load.
    d.sim.step();
    EXPECT_TRUE(d.g().detail_districts.empty()) << c.what;
    EXPECT_FALSE(d.g().detail_district_load) << c.what;
    for (fw::Entity e : roots) EXPECT_FALSE(d.sim.world().is_alive(e)) << c.what;
  }
}

TEST(DetailDistricts, a_loaded_detail_waits_for_the_district_loads_then_places_in_the_first_calm_run) {
  Details d({-2, -2, 2, 2});
  d.sim.set_view_range(300);  // V = 200: the centre and its four neighbours
  d.sim.assets().set_delay(detail_file({0, 0}), 1.0);
  ASSERT_TRUE(d.sim.run_until([&] { return d.g().detail_district_load.has_value(); }));
  // One detail loads at a time, and the first is for the district that holds the focus.
  EXPECT_EQ(d.g().detail_district_load->first, (WorldCellId{0, 0}));
  // A wider view starts district loads; one stays in flight for 2 s.
  d.sim.assets().set_delay(district_file({1, 1}), 2.0);
  d.sim.set_view_range(500);
  d.sim.run(90);  // 1.5 s: the detail mesh is there
  const auto& store = d.sim.world().resource<fw::Assets<world::CityMesh>>();
  ASSERT_TRUE(d.g().detail_district_load);
  // The mesh is in the store and still unplaced, so it is the running district load that holds it
  // back, not its own.
  EXPECT_NE(store.get(d.g().detail_district_load->second.id()), nullptr);
  EXPECT_FALSE(d.g().district_loading.empty());
  EXPECT_TRUE(d.g().detail_districts.empty());
  ASSERT_TRUE(d.sim.run_until([&] { return d.g().district_loading.empty(); }));
  // Checked without another step: the frame that ends the last district load must already place
  // the detail.
  EXPECT_TRUE(d.g().detail_districts.contains({0, 0}));
}

TEST(DetailDistricts, a_fast_focus_or_a_travel_starts_no_detail_load) {
  Details fast({-1, -1, 1, 1});
  fast.sim.set_focus({160, 0, 160}, {20, 0, 0});
  fast.sim.run(120);
  // Districts keep streaming at this speed; it is just the detail that waits.
  EXPECT_FALSE(fast.g().districts.empty());
  EXPECT_TRUE(fast.g().detail_districts.empty());
  EXPECT_EQ(fast.requests({0, 0}), 0u);
  // At exactly 19 the focus is calm again, and the request must follow within three frames.
  fast.sim.set_focus({160, 0, 160}, {19, 0, 0});
  fast.sim.run(3);
  EXPECT_EQ(fast.requests({0, 0}), 1u);

  Details job({-1, -1, 1, 1});
  // Stage 2 counts as an unsettled travel and stage 4 as a settled one, with the focus at rest
  // throughout.
  job.sim.set_travel_job_stage(2);
  job.sim.run(120);
  EXPECT_EQ(job.requests({0, 0}), 0u);
  job.sim.set_travel_job_stage(4);
  job.sim.run(3);
  EXPECT_EQ(job.requests({0, 0}), 1u);
}

TEST(DetailDistricts, a_failed_detail_waits_four_seconds_and_its_retry_is_cleared_by_the_next_start) {
  Details d({-1, -1, 1, 1});
  d.sim.assets().set_failing(detail_file({0, 0}), true);
  ASSERT_TRUE(d.sim.run_until([&] { return d.g().detail_district_retry.contains({0, 0}); }));
  // The map stores the time of the next try, four seconds after the failure, so the failure time
  // is found by subtracting.
  const double failed_at = d.g().detail_district_retry.at({0, 0}) - 4.0;
  // The other four districts still get their details while the failed one waits.
  ASSERT_TRUE(d.sim.run_until([&] { return d.g().detail_districts.size() == 4; }));
  // Stops just short of the four seconds to show that no second request goes out early.
  d.sim.run_until([&] { return d.sim.now() >= failed_at + 3.95; });
  EXPECT_EQ(d.requests({0, 0}), 1u);
  EXPECT_TRUE(d.g().detail_district_retry.contains({0, 0}));
  d.sim.assets().set_failing(detail_file({0, 0}), false);
  ASSERT_TRUE(d.sim.run_until([&] { return d.requests({0, 0}) == 2; }));
  EXPECT_GE(d.sim.now(), failed_at + 4.0);
  // Checked in the frame that made the second request, so starting the load is what clears the
  // entry, not its success.
  EXPECT_FALSE(d.g().detail_district_retry.contains({0, 0}));
  ASSERT_TRUE(d.sim.run_until([&] { return d.g().detail_districts.contains({0, 0}); }));
}

}  // namespace
}  // namespace kelvo::game::districts
