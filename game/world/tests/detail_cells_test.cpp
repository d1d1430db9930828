// Detail-cell residency over the streaming simulator: the reach by quality,
// the hysteresis band, the budget, calm placement, retries and pruning.

#include "kelvo/game/world/detail_cells.hpp"

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/streaming_testing/stream_sim.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"

namespace kelvo::game::world {
namespace {

using streaming_testing::CityOptions;
using streaming_testing::FocusPath;
using streaming_testing::StreamSim;
using streaming_testing::SyntheticCity;

void add_chain(StreamSim& sim) {
  sim.app().add_systems(fw::Update{}, fw::chain(fw::system("kelvo::world::stream_ground", &stream_ground),
                                                fw::system("kelvo::world::stream_detail_cells", &stream_detail_cells)));
}

std::string detail_asset(WorldCellId c) { return "detail_" + std::to_string(c.x) + "_" + std::to_string(c.z) + ".ksp"; }

TEST(DetailCells, reach_by_tier_pressure_and_device) {
  struct Case {
    std::uint8_t tier, selection;
    float pressure;
    bool low_end;
    float radius;
  };
  const Case cases[] = {
      {0, 0, 1.0f, false, 0},   {1, 1, 1.0f, false, 35},  {2, 2, 1.0f, false, 59},  {3, 3, 1.0f, false, 83},
      {3, 4, 1.0f, false, 83},  {3, 4, 0.5f, false, 59},  {2, 4, 0.5f, false, 35},  {1, 4, 0.5f, false, 0},
      {3, 3, 0.5f, false, 83},  {3, 3, 1.0f, true, 0},    {3, 4, 0.74f, false, 59}, {3, 4, 0.75f, false, 83},
  };
  for (const Case& c : cases) {
    StreamQuality q;
    q.tier = c.tier;
    q.selection = c.selection;
    q.pressure_scale = c.pressure;
    q.low_end = c.low_end;
    EXPECT_EQ(detail_cell_radius(q), c.radius) << int(c.tier) << " " << int(c.selection) << " " << c.pressure;
  }
}

TEST(DetailCells, square_gaps) {
  // Inside the square: 0; 40 units east of cell (0, 0)'s square.
  EXPECT_EQ(ground_cell_square_gap_sq({0, 0}, 48.0, 10, 30), 0.0f);
  EXPECT_EQ(ground_cell_square_gap_sq({0, 0}, 48.0, 88, 30), 1600.0f);
  EXPECT_EQ(ground_cell_square_gap_sq({0, 0}, 48.0, 51, -4), 9.0f + 16.0f);
}

// A ready simulator with the ground placed and acknowledged around (24, 24).
struct Ready {
  explicit Ready(engine::QualityProfile tier = engine::QualityProfile::Balanced, CityOptions o = {})
      : sim(SyntheticCity::grid({-6, -6, 6, 6}, {}, o), {.tier = tier}) {
    add_chain(sim);
    sim.auto_acknowledge(true);
    sim.set_startup_stage(uploads::STARTUP_READY);
    sim.set_focus({24, 0, 24});
  }
  // Long enough for every load near the focus to finish and be placed.
  void settle() { sim.run(240); }
  StreamSim sim;
};

TEST(DetailCells, the_hysteresis_band_of_a_cell_forty_units_away) {
  // R = 35 (tier 1): 40 units from the square is beyond R, within R + 8 and R + 16.
  Ready r;
  r.settle();
  auto& g = r.sim.ground();
  ASSERT_TRUE(g.detail_cells.contains({0, 0}));
  const WorldCellId far{2, 0};  // square from 96; focus at x 56 is 40 away
  r.sim.set_focus({56, 0, 24});
  r.settle();
  EXPECT_FALSE(r.sim.ground().detail_cells.contains(far));
  EXPECT_EQ(r.sim.assets().request_count(detail_asset(far)), 0u);
  // Placed at 20 units, it stays at 40.
  r.sim.set_focus({76, 0, 24});
  r.settle();
  ASSERT_TRUE(r.sim.ground().detail_cells.contains(far));
  r.sim.set_focus({56, 0, 24});
  r.sim.run(5);
  EXPECT_TRUE(r.sim.ground().detail_cells.contains(far));
  // Beyond 51 it goes.
  r.sim.set_focus({44, 0, 24});
  r.sim.run(2);
  EXPECT_FALSE(r.sim.ground().detail_cells.contains(far));
  // A pending load at 40 is kept; at 44 it is given up.
  r.sim.assets().set_delay(detail_asset(far), 1.0);
  r.sim.set_focus({76, 0, 24});
  ASSERT_TRUE(r.sim.run_until([&] { return r.sim.ground().detail_cell_load.has_value() &&
                                           r.sim.ground().detail_cell_load->first == far; }, 300));
  r.sim.set_focus({56, 0, 24});
  r.sim.step();
  ASSERT_TRUE(r.sim.ground().detail_cell_load.has_value());
  r.sim.set_focus({52, 0, 24});
  r.sim.step();
  EXPECT_FALSE(r.sim.ground().detail_cell_load.has_value() && r.sim.ground().detail_cell_load->first == far);
}

TEST(DetailCells, budget_and_order_follow_the_ground_plan) {
  CityOptions o;
  o.cell_detail_bytes = 12 << 20;  // two fit in 32 MiB, a third does not
  Ready r(engine::QualityProfile::Ultra, o);
  r.settle();
  const auto& g = r.sim.ground();
  EXPECT_EQ(g.detail_cells.size(), 2u);
  // The first two cells of the plan that have their ground acknowledged.
  EXPECT_TRUE(g.detail_cells.contains(g.planned_cells[0]));
  EXPECT_TRUE(g.detail_cells.contains(g.planned_cells[1]));
}

TEST(DetailCells, no_request_for_ground_not_yet_acknowledged_and_none_while_not_calm) {
  Ready r;
  r.sim.auto_acknowledge(false);
  r.sim.run(60);
  EXPECT_TRUE(r.sim.ground().detail_cells.empty());
  EXPECT_FALSE(r.sim.ground().detail_cell_load.has_value());
  EXPECT_FALSE(r.sim.ground().ground_cells.empty());
  r.sim.acknowledge_awaiting();
  r.sim.step();
  ASSERT_TRUE(r.sim.ground().detail_cell_load.has_value());
  const WorldCellId pending = r.sim.ground().detail_cell_load->first;
  // Loaded while a ground load is in flight: kept pending, placed when calm.
  auto& g = r.sim.ground();
  const WorldCellId reload = g.planned_cells.back();
  ASSERT_NE(reload, pending);
  r.sim.assets().set_delay("cell_" + std::to_string(reload.x) + "_" + std::to_string(reload.z) + ".ksp", 0.5);
  g.ground_cells.erase(reload);
  r.sim.step();
  ASSERT_FALSE(r.sim.ground().ground_loading.empty());
  r.sim.run(10);
  EXPECT_TRUE(r.sim.ground().detail_cell_load.has_value());
  EXPECT_TRUE(r.sim.ground().detail_cells.empty());
  // The focus at 20 units per second is not calm either.
  r.sim.set_focus({24, 0, 24}, {20, 0, 0});
  ASSERT_TRUE(r.sim.run_until([&] { return r.sim.ground().ground_loading.empty(); }, 60));
  r.sim.run(3);
  EXPECT_TRUE(r.sim.ground().detail_cells.empty());
  r.sim.set_focus({24, 0, 24}, {19, 0, 0});
  r.sim.step();
  EXPECT_EQ(r.sim.ground().detail_cells.size(), 1u);
  EXPECT_TRUE(r.sim.ground().detail_cells.contains(pending));
  // A travel job short of its ready stage holds the next placement.
  r.sim.acknowledge_awaiting();
  r.sim.set_travel_job_stage(2);
  r.sim.run(30);
  EXPECT_EQ(r.sim.ground().detail_cells.size(), 1u);
  r.sim.set_travel_job_stage(4);
  r.sim.run(30);
  EXPECT_GT(r.sim.ground().detail_cells.size(), 1u);
}

TEST(DetailCells, a_failed_load_waits_four_seconds) {
  Ready r;
  r.sim.assets().set_failing(detail_asset({0, 0}), true);
  r.sim.run_until([&] { return r.sim.ground().detail_cell_retry.contains({0, 0}); }, 300);
  const double failed_at = r.sim.now();
  EXPECT_DOUBLE_EQ(r.sim.ground().detail_cell_retry.at({0, 0}), failed_at + 4.0);
  // Other cells go on meanwhile.
  r.sim.run(60);
  EXPECT_FALSE(r.sim.ground().detail_cells.empty());
  EXPECT_EQ(r.sim.assets().request_count(detail_asset({0, 0})), 1u);
  r.sim.run_until([&] { return r.sim.assets().request_count(detail_asset({0, 0})) == 2; }, 600);
  EXPECT_GE(r.sim.now(), failed_at + 4.0);
}

TEST(DetailCells, tier_zero_or_a_low_end_device_drops_everything) {
  for (bool device : {false, true}) {
    Ready r(engine::QualityProfile::Ultra);
    r.settle();
    ASSERT_FALSE(r.sim.ground().detail_cells.empty());
    const fw::Entity placed = r.sim.ground().detail_cells.begin()->second;
    r.sim.assets().set_delay(detail_asset({2, 2}), 5.0);
    r.sim.set_focus({120, 0, 120});
    r.sim.run_until([&] { return r.sim.ground().detail_cell_load.has_value(); }, 300);
    if (device) r.sim.set_low_end_device(true);
    else r.sim.set_tier(engine::QualityProfile::Eco);
    r.sim.step();
    EXPECT_TRUE(r.sim.ground().detail_cells.empty());
    EXPECT_FALSE(r.sim.ground().detail_cell_load.has_value());
    EXPECT_FALSE(r.sim.world().is_alive(placed));
    r.sim.run(60);
    EXPECT_TRUE(r.sim.ground().detail_cells.empty());
  }
}

TEST(DetailCells, a_placed_detail_without_its_catalog_entry_stops) {
  Ready r;
  r.settle();
  auto& g = r.sim.ground();
  ASSERT_FALSE(g.detail_cells.empty());
  const WorldCellId cell = g.detail_cells.begin()->first;
  g.ground_catalog.at(cell).detail.reset();
  EXPECT_FATAL(r.sim.step(), "called `Option::unwrap()` on a `None` value");
  g.ground_catalog.erase(cell);
  EXPECT_FATAL(r.sim.step(), "no entry found for key");
}

// Every frame of a drive: one load at most, the placed details within
// their budget and keep band, the pending load within its band.
TEST(DetailCells, scripted_drive_keeps_the_bands_and_the_budget) {
  CityOptions o;
  o.cell_detail_bytes = 5 << 20;
  StreamSim sim(SyntheticCity::grid({-10, -10, 10, 10}, {}, o), {.tier = engine::QualityProfile::Ultra});
  add_chain(sim);
  sim.auto_acknowledge(true);
  sim.set_startup_stage(uploads::STARTUP_READY);
  sim.follow(FocusPath{{{0, {0, 0, 0}}, {8, {150, 0, 0}}, {10, {150, 0, 0}}, {18, {150, 0, 150}}}});
  std::size_t most = 0;
  sim.on_frame([&](StreamSim& s) {
    const CityGround& g = s.ground();
    const fw::Vec3 f = s.world().resource<ViewFocus>().focus;
    std::uint64_t cost = 0;
    for (const auto& [cell, e] : g.detail_cells) {
      EXPECT_LE(ground_cell_square_gap_sq(cell, 48.0, f.x, f.z), 99.0f * 99.0f);
      EXPECT_TRUE(g.ground_cells.contains(cell));
      cost += detail_cell_cost(g.ground_catalog.at(cell));
    }
    EXPECT_LE(cost, DETAIL_CELL_BUDGET);
    if (g.detail_cell_load) { EXPECT_LE(ground_cell_square_gap_sq(g.detail_cell_load->first, 48.0, f.x, f.z), 91.0f * 91.0f); }
    most = std::max(most, g.detail_cells.size());
  });
  sim.run(20 * 60);
  EXPECT_GE(most, 4u);
}

}  // namespace
}  // namespace kelvo::game::world
