// Ground streaming over the streaming simulator: throttling, start-up,
// regions and priorities, placement budgets, making room, retries,
// acknowledgements and the ledger, a randomized plan against a brute-force
// scorer, and whole runs along scripted paths with per-frame checks.

#include "kelvo/game/world/ground_streaming.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "fw/app/main_schedule.hpp"
#include "fw/math/float.hpp"
#include "kelvo/game/streaming_testing/stream_sim.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/game/world/world_build.hpp"

namespace kelvo::game::world {
namespace {

using streaming_testing::CellRange;
using streaming_testing::CityOptions;
using streaming_testing::FocusPath;
using streaming_testing::StreamSim;
using streaming_testing::SyntheticCity;

// Adds stream_ground alone. The districts, details and acknowledgements these tests need are
// therefore written in or sent by the test itself.
void add_ground(StreamSim& sim) {
  sim.app().add_systems(fw::Update{}, fw::system("kelvo::world::stream_ground", &stream_ground));
}

// Must spell the name as the synthetic city's catalog does, since delays, failures and request
// counts are looked up by it. Cell (2, -1) gives "cell_2_-1.ksp".
std::string cell_asset(WorldCellId c) { return "cell_" + std::to_string(c.x) + "_" + std::to_string(c.z) + ".ksp"; }

// A 9 x 9 grid around the start cell (0, -1).
SyntheticCity start_city(const CityOptions& o = {}) { return SyntheticCity::grid({-4, -5, 4, 3}, {}, o); }

TEST(GroundStreaming, look_ahead_radii_and_limits_by_tier) {
  // The vertical speed of 7 neither raises the point nor counts towards the limit of 75. If it
  // counted, x would come out near 174.6 instead of 175.
  const fw::Vec3 ahead = ground_look_ahead({10, 2, 5}, {100, 7, 0});
  EXPECT_FLOAT_EQ(ahead.x, 175.0f);  // 75 x 2.2 ahead
  EXPECT_EQ(ahead.y, 2.0f);
  EXPECT_EQ(ahead.z, 5.0f);
  EXPECT_EQ(ground_look_ahead({0, 0, 0}, {30, 0, -40}), (fw::Vec3{66, 0, -88}));  // 50 u/s: not limited
  struct Case {
    std::uint8_t tier;
    double radius;
    std::size_t placements;
    std::uint64_t budget;
  };
  const Case cases[] = {{0, 58, 1, 1048576}, {1, 91, 2, 3145728}, {2, 91, 3, 8388608}, {3, 119, 3, 8388608}};
  for (const Case& c : cases) {
    EXPECT_EQ(ground_interest_radius(c.tier), c.radius);
    EXPECT_EQ(ground_placements_per_frame(c.tier), c.placements);
    EXPECT_EQ(ground_placement_budget(c.tier, 8388608), c.budget);
  }
  // The second argument caps the tier's own figure: tier 1 would allow 3 MiB, but 1000 bytes is
  // less and wins.
  EXPECT_EQ(ground_placement_budget(1, 1000), 1000u);
}

TEST(GroundStreaming, regions_follow_the_travel_target) {
  struct Case {
    const char* what;
    std::optional<fw::Vec3> target;
    bool target_is_anchor;
    std::vector<std::array<double, 3>> want;  // x, z, radius
  };
  const Case cases[] = {
      {"no target: focus, midpoint, look-ahead", std::nullopt, false,
       {{0, 0, 119}, {82.5, 0, 0.73 * 119}, {165, 0, 0.61 * 119}}},
      {"target in the grid", fw::Vec3{96, 0, 96}, true, {{0, 0, 119}, {96, 96, 119}}},
      {"target outside the grid: the focus alone", fw::Vec3{9600, 0, 96}, false, {{0, 0, 119}}},
  };
  for (const Case& c : cases) {
    // Tier 3 reaches 119 units. The speed of 100 is limited to 75, so the look-ahead point lies at
    // 75 x 2.2 = 165 and the midpoint at 82.5. Any travel target, even one outside the grid,
    // replaces both of these regions although the focus is still moving.
    const GroundPlanInputs in{{0, 0, 0}, {100, 0, 0}, c.target, 3, false};
    const auto regions = ground_regions(in, c.target_is_anchor);
    ASSERT_EQ(regions.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      EXPECT_NEAR(regions[i].min.x, c.want[i][0], 1e-4) << c.what;
      EXPECT_NEAR(regions[i].min.z, c.want[i][1], 1e-4) << c.what;
      EXPECT_EQ(regions[i].min, regions[i].max);
      EXPECT_NEAR(regions[i].enter_radius, c.want[i][2], 1e-9) << c.what;
      // Cells are kept 36 units beyond the distance at which they enter, here 155 against 119, so
      // that a focus hovering at the edge does not drop and reload them.
      EXPECT_EQ(regions[i].keep_radius, regions[i].enter_radius + 36.0);
    }
  }
}

// Lower keys rank first. The anchor cell and the focus cell have fixed negative keys that put them
// ahead of whatever is ranked by distance, and the anchor's is the lower of the two. Here (0, 0)
// is both, and the anchor's key wins.
TEST(GroundStreaming, priority_keys_and_their_order) {
  GroundPriority p;
  p.focus_x = 10;
  p.focus_z = 10;
  p.mid_x = 30;
  p.mid_z = 10;
  p.ahead_x = 200;
  p.ahead_z = 10;
  p.anchor = {0, 0};
  p.focus_cell = {0, 0};
  EXPECT_EQ(ground_cell_priority(p, {0, 0}), -100000000.0f);
  // (2, 0): centre (120, 24); 110² + 14² to the focus, 90² + 14² to the
  // midpoint, 80² + 14² to the look-ahead point.
  EXPECT_EQ(ground_cell_priority(p, {2, 0}), 0.58f * (80.0f * 80.0f + 14.0f * 14.0f));
  p.target = fw::Vec3{120, 0, 24};
  // The target sits exactly on the centre of (2, 0), so its distance is zero and no other term can
  // be lower.
  EXPECT_EQ(ground_cell_priority(p, {2, 0}), 0.0f);
  p.anchor = {2, 0};
  EXPECT_EQ(ground_cell_priority(p, {2, 0}), -100000000.0f);
  // With the anchor moved to (2, 0), cell (0, 0) is still the focus cell and takes second rank.
  // The same order shows in a plan made while travelling: target cell first, focus cell next.
  EXPECT_EQ(ground_cell_priority(p, {0, 0}), -10000000.0f);
  // A NaN focus leaves the weighted distance; NaN everywhere stays NaN.
  p.target.reset();
  // Moves both special cells out of the way. Otherwise (2, 0), the anchor until now, would answer
  // with its fixed key and the NaN distances would never be reached.
  p.anchor = p.focus_cell = {99, 99};
  p.focus_x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ground_cell_priority(p, {2, 0}), 0.58f * (80.0f * 80.0f + 14.0f * 14.0f));
  p.mid_x = p.ahead_x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(ground_cell_priority(p, {2, 0})));

  // Equal keys: by x, then z; the focus cell first.
  GroundPriority still;
  // All three points lie on the centre of (0, 0), so its four side neighbours are 48 units away
  // with equal keys and only the tie-break orders them. (1, 1) is farther, at twice the squared
  // distance, and comes last.
  still.focus_x = still.mid_x = still.ahead_x = 24;
  still.focus_z = still.mid_z = still.ahead_z = 24;
  still.anchor = still.focus_cell = {0, 0};
  std::vector<WorldCellId> cells{{1, 0}, {0, 1}, {0, 0}, {0, -1}, {-1, 0}, {1, 1}};
  sort_by_ground_priority(cells, still);
  EXPECT_EQ(cells, (std::vector<WorldCellId>{{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}, {1, 1}}));
}

TEST(GroundStreaming, load_outcomes_and_startable_cells) {
  using O = GroundLoadOutcome;
  struct Case {
    bool failed, planned, present;
    O want;
  };
  // A failure is reported whether or not the cell is still planned. Without one, a load ends only
  // when it is present and no longer planned; a planned cell that is present is kept, and so is an
  // unplanned one that is not present yet.
  const Case cases[] = {{true, true, true, O::Failed},     {true, false, false, O::Failed},
                        {false, true, true, O::Keep},      {false, true, false, O::Keep},
                        {false, false, true, O::Finished}, {false, false, false, O::Keep}};
  for (const Case& c : cases) EXPECT_EQ(ground_load_outcome(c.failed, c.planned, c.present), c.want);
  CityGround g;
  // A default GroundCell is not uploaded, yet its presence in the map is enough to stop a second
  // load.
  g.ground_cells[{1, 1}] = GroundCell{};
  g.ground_retry[{2, 2}] = 5.0;
  EXPECT_FALSE(ground_cell_startable(g, {1, 1}, 0.0));
  EXPECT_FALSE(ground_cell_startable(g, {2, 2}, 4.9));
  // The retry time is inclusive: a load may start at exactly 5.0.
  EXPECT_TRUE(ground_cell_startable(g, {2, 2}, 5.0));
  EXPECT_TRUE(ground_cell_startable(g, {3, 3}, 0.0));
}

TEST(GroundStreaming, start_up_plans_four_cells_then_the_whole_reach) {
  StreamSim sim(start_city());
  add_ground(sim);
  sim.set_focus(START_POINT);
  sim.step();
  const auto& g = sim.ground();
  ASSERT_EQ(g.planned_cells.size(), 4u);
  EXPECT_EQ(g.planned_cells[0], (WorldCellId{0, -1}));  // the start cell
  // Four cells are planned but only three loads run at once, so the fourth waits for a free slot.
  EXPECT_EQ(g.ground_loading.size(), 3u);
  // The base ground and the start cell placed and acknowledged: the start
  // point is ready.
  sim.auto_acknowledge(true);
  ASSERT_TRUE(sim.run_until([&] { return sim.ground().spawn_ready; }, 30));
  EXPECT_TRUE(sim.ground().ground_uploaded);
  EXPECT_FALSE(sim.ground().ground_root.has_value());
  EXPECT_EQ(sim.ground().ground_cells.size(), 4u);
  sim.set_startup_stage(uploads::STARTUP_READY);
  // The step is longer than the 0.12 s plan interval, so a new plan is certain to be due and to
  // see the new start-up stage. After a shorter step the four-cell plan could still be standing.
  sim.step(0.2);
  EXPECT_GT(sim.ground().planned_cells.size(), 20u);
}

TEST(GroundStreaming, the_plan_waits_for_the_interval_unless_the_anchor_cell_changes) {
  StreamSim sim(start_city());
  add_ground(sim);
  sim.set_startup_stage(uploads::STARTUP_READY);
  sim.set_focus({10, 0, 10});
  sim.step();
  const double first = sim.ground().next_plan_at;
  EXPECT_DOUBLE_EQ(first, sim.now() + 0.12);
  // Standing still, within the cell: no new plan before 0.12 s.
  sim.set_focus({20, 0, 30});
  // Two steps reach 0.10 s, still short of 0.12; the third reaches 0.15 and plans. The next time
  // is counted from the frame that planned, not from the moment the plan fell due.
  sim.step(0.05);
  sim.step(0.05);
  EXPECT_EQ(sim.ground().next_plan_at, first);
  sim.step(0.05);
  EXPECT_DOUBLE_EQ(sim.ground().next_plan_at, sim.now() + 0.12);
  // Into the next cell: at once.
  const double second = sim.ground().next_plan_at;
  // Cells are 48 units wide, so x = 50 is in cell 1 while the earlier x = 20 was in cell 0. Only
  // 0.01 s has passed, so the interval cannot be what triggers this plan.
  sim.set_focus({50, 0, 30});
  sim.step(0.01);
  EXPECT_DOUBLE_EQ(sim.ground().next_plan_at, sim.now() + 0.12);
  EXPECT_NE(sim.ground().next_plan_at, second);
  EXPECT_EQ(sim.ground().last_anchor_cell, (WorldCellId{1, 0}));
  // A new travel target also plans at once; the target cell becomes the anchor.
  sim.set_travel(fw::Vec3{-150, 0, 100});
  sim.step(0.01);
  // Cell numbers round down: -150 / 48 = -3.125 gives -4, and 100 / 48 = 2.08 gives 2.
  EXPECT_EQ(sim.ground().last_anchor_cell, (WorldCellId{-4, 2}));
  EXPECT_EQ(sim.ground().planned_cells.front(), (WorldCellId{-4, 2}));
  EXPECT_EQ(sim.ground().planned_cells[1], (WorldCellId{1, 0}));
}

// Places cells that are already loaded with the given catalog sizes.
struct PlacementCase {
  const char* what;
  engine::QualityProfile tier;
  std::uint64_t cell_bytes;
  std::size_t per_frame;
};

TEST(GroundStreaming, placement_count_and_bytes_per_frame) {
  // A further cell is placed only while the frame's sum stays within the tier's budget: 2 + 2 MiB
  // is over tier 1's 3 MiB, and 5 + 5 is over tier 3's 8. The first cell of a frame goes whatever
  // its size, or a 3 MiB cell could never be placed under tier 0's 1 MiB.
  const PlacementCase cases[] = {
      {"tier 0: one a frame", engine::QualityProfile::Eco, 100000, 1},
      {"tier 1: two of 1 MiB", engine::QualityProfile::Balanced, 1 << 20, 2},
      {"tier 1: 2 MiB cells exceed 3 MiB as a pair", engine::QualityProfile::Balanced, 2 << 20, 1},
      {"tier 0: a cell larger than the budget goes alone", engine::QualityProfile::Eco, 3 << 20, 1},
      {"tier 3: three", engine::QualityProfile::Ultra, 1 << 20, 3},
      {"tier 3: 5 MiB cells one at a time", engine::QualityProfile::Ultra, 5 << 20, 1},
  };
  for (const PlacementCase& c : cases) {
    CityOptions o;
    o.cell_bytes = c.cell_bytes;  // the upload bytes are half: the file bytes count
    StreamSim sim(start_city(o), {.tier = c.tier});
    add_ground(sim);
    sim.set_startup_stage(uploads::STARTUP_READY);
    sim.set_focus({24, 0, 24});
    sim.step();
    const std::size_t loading = sim.ground().ground_loading.size();
    // Three loads must be under way, so that a smaller number placed next frame comes from the
    // limits and not from a lack of cells.
    ASSERT_EQ(loading, 3u) << c.what;
    // The loads finish in the next frame's asset step, the placement follows.
    sim.step();
    EXPECT_EQ(sim.ground().ground_cells.size(), c.per_frame) << c.what;
    // Nothing is acknowledged in this test, so each placed cell has its parts but still carries
    // the AwaitingUpload mark.
    for (const auto& [cell, placed] : sim.ground().ground_cells) {
      EXPECT_FALSE(placed.uploaded);
      EXPECT_FALSE(placed.parts.empty());
      EXPECT_TRUE(sim.world().get<AwaitingUpload>(placed.entity)) << c.what;
    }
  }
}

TEST(GroundStreaming, a_better_cell_takes_the_slot_of_the_lowest_ranked_load) {
  StreamSim sim(start_city());
  add_ground(sim);
  sim.set_startup_stage(uploads::STARTUP_READY);
  // No load can finish during the test, so a slot changes hands only by a load being given up.
  for (const auto& c : sim.city().cells) sim.assets().set_delay(c.base.asset, 100.0);
  sim.set_focus({24, 0, 24});
  sim.step();
  auto plan = sim.ground().planned_cells;
  ASSERT_GE(plan.size(), 5u);
  EXPECT_EQ(sim.ground().ground_loading.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sim.ground().ground_loading.contains(plan[i]));
  // The best planned cell is not loading: the last-ranked load goes and the
  // best starts in the same run.
  auto& g = sim.ground();
  // Swaps the first-ranked load for the fifth by hand, leaving ranks 1, 2 and 4 loading (counted
  // from 0). All three slots stay taken, so rank 0 can start only if rank 4 is given up.
  g.ground_loading.erase(plan[0]);
  g.ground_loading.emplace(plan[4], sim.world().resource<fw::AssetServer>().load<CityMesh>(fw::AssetPath(cell_asset(plan[4]))));
  sim.step();
  EXPECT_EQ(sim.ground().ground_loading.size(), 3u);
  EXPECT_TRUE(sim.ground().ground_loading.contains(plan[0]));
  EXPECT_FALSE(sim.ground().ground_loading.contains(plan[4]));
  // When the best cell is itself loading, nothing is given up.
  const auto before = sim.ground().ground_loading;
  sim.step();
  EXPECT_EQ(sim.ground().ground_loading.size(), before.size());
  for (const auto& [cell, handle] : before) EXPECT_TRUE(sim.ground().ground_loading.contains(cell));
}

TEST(GroundStreaming, a_failed_cell_waits_two_seconds_and_only_while_planned) {
  StreamSim sim(start_city());
  add_ground(sim);
  sim.set_startup_stage(uploads::STARTUP_READY);
  sim.set_focus({24, 0, 24});
  const std::string name = cell_asset({0, 0});
  sim.assets().set_failing(name, true);
  // The first step sends the request; the second sees it fail and sets the retry time.
  sim.step();
  EXPECT_EQ(sim.assets().request_count(name), 1u);
  sim.step();
  const double failed_at = sim.now();
  ASSERT_TRUE(sim.ground().ground_retry.contains({0, 0}));
  EXPECT_DOUBLE_EQ(sim.ground().ground_retry.at({0, 0}), failed_at + 2.0);
  ASSERT_TRUE(sim.run_until([&] { return sim.assets().request_count(name) == 2; }, 400));
  EXPECT_GE(sim.now(), failed_at + 2.0);
  // The retry comes within a frame and a half of falling due, about 0.025 s, so it does not wait
  // out another 0.12 s plan interval.
  EXPECT_LT(sim.now(), failed_at + 2.0 + 1.5 / 60.0);
  // Failed again, then the focus leaves: no further request.
  sim.step();
  // Eight cells east is 384 units away, far beyond even tier 3's keep radius of 155. The 200
  // frames outlast the 2 s wait, so it is the plan that holds the request back and not the retry
  // time.
  sim.set_focus({24 + 48 * 8, 0, 24});
  sim.run(200);
  EXPECT_EQ(sim.assets().request_count(name), 2u);
  // The base ground mesh failing is recorded.
  auto city = start_city();
  // The catalog still names the ground mesh but its file is gone, so the load is requested in the
  // first step and has failed by the second.
  city.files.erase(city.ground_asset);
  StreamSim broken(city);
  add_ground(broken);
  broken.step();
  broken.step();
  EXPECT_TRUE(broken.ground().ground_failed);
  EXPECT_TRUE(broken.ground().spawn_area_failed());
  EXPECT_FALSE(broken.ground().ground_mesh.has_value());
}

TEST(GroundStreaming, acknowledgements_mark_each_kind_once_and_update_the_ledger) {
  StreamSim sim(start_city());
  add_ground(sim);
  sim.set_startup_stage(uploads::STARTUP_READY);
  sim.set_focus({24, 0, 24});
  sim.run(3);
  auto& g = sim.ground();
  ASSERT_FALSE(g.ground_cells.empty());
  // The ledger counts a cell from its placement, before any acknowledgement.
  EXPECT_EQ(g.residency->resident_count(), g.ground_cells.size());
  // Copies the entry, so the cell and its entity stay usable whatever the step below does to the
  // map.
  const auto [cell, placed] = *g.ground_cells.begin();
  // A district and a detail district placed by their own systems.
  const fw::Entity district = sim.world().spawn(AwaitingUpload{}).id();
  // Starts hidden, because the acknowledgement must also reveal a detail district, which the last
  // check looks for.
  const fw::Entity detail = sim.world().spawn(AwaitingUpload{}, fw::Visibility::Hidden).id();
  g.districts[{5, 5}].entity = district;
  g.detail_districts[{5, 5}] = DetailDistrict{detail, false};
  sim.acknowledge(placed.entity);
  sim.acknowledge(placed.entity);  // already uploaded the second time: ignored
  sim.acknowledge(district);
  sim.acknowledge(detail);
  sim.acknowledge(sim.world().spawn_empty().id());  // found nowhere: ignored
  sim.step();
  EXPECT_TRUE(sim.ground().ground_cells.at(cell).uploaded);
  EXPECT_FALSE(sim.world().get<AwaitingUpload>(placed.entity));
  EXPECT_TRUE(sim.ground().districts.at({5, 5}).uploaded);
  EXPECT_FALSE(sim.world().get<AwaitingUpload>(district));
  EXPECT_TRUE(sim.ground().detail_districts.at({5, 5}).uploaded);
  EXPECT_EQ(*sim.world().get<fw::Visibility>(detail), fw::Visibility::Inherited);
}

TEST(GroundStreaming, random_plans_match_the_brute_force_scorer) {
  std::mt19937 rng(2026);
  std::uniform_real_distribution<float> coord(-500.0f, 500.0f), speed(-140.0f, 140.0f), unit(0.0f, 1.0f);
  // No system is added and the simulator is never stepped: it only supplies the catalog of 400
  // cells and the ledger.
  StreamSim sim(SyntheticCity::grid({-10, -10, 9, 9}, {}));
  std::size_t compared = 0;
  for (int round = 0; round < 400; ++round) {
    CityGround& g = sim.ground();
    // A random resident set through the ledger.
    engine::residency::ResidencyRequest request;
    // Each catalog cell is either wanted or, if resident, evicted, so no unwanted cell carries
    // over from the round before. About 32 of the 400 are wanted each time. Residents matter
    // because cells already held have the wider keep radius.
    for (const auto& [cell, raw] : g.ground_catalog) {
      if (unit(rng) < 0.08f) request.wanted.push_back(cell);
      else if (g.residency->is_resident(cell)) request.evict.push_back(cell);
    }
    auto plan = g.residency->plan(std::move(request));
    ASSERT_TRUE(plan);
    ASSERT_TRUE(g.residency->commit_plan(std::move(plan).value()));
    GroundPlanInputs in;
    in.focus = {coord(rng), 0.0f, coord(rng)};
    in.velocity = unit(rng) < 0.3f ? fw::Vec3{} : fw::Vec3{speed(rng), 0.0f, speed(rng)};
    const float t = unit(rng);
    // A quarter of the rounds have a target in or near the grid, which spans -480 to 480. A tenth
    // stretch x up to 5000, mostly outside it, and the rest have no target.
    if (t < 0.25f) in.target = fw::Vec3{coord(rng), 1.0f, coord(rng)};
    else if (t < 0.35f) in.target = fw::Vec3{coord(rng) * 10.0f, 1.0f, coord(rng)};
    in.tier = static_cast<std::uint8_t>(rng() % 4);
    in.starting_up = unit(rng) < 0.25f;
    const auto want = streaming_testing::brute_force_ground_plan(g, in);
    const auto got = plan_ground_cells(g, in);
    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
    if (want) {
      EXPECT_EQ(*got, *want) << "round " << round;
      ++compared;
    }
  }
  // Rounds in which neither side yields a plan also agree, so this makes sure that most rounds
  // compared real plans.
  EXPECT_GT(compared, 300u);
}

// Frame by frame along a scripted path: loads in flight, plan sizes,
// placements within their count and byte limits, the ledger in step, and
// the start point ready once its cell is acknowledged.
TEST(GroundStreaming, scripted_paths_keep_every_frame_within_its_limits) {
  struct Case {
    const char* what;
    engine::QualityProfile tier;
    FocusPath path;
    std::uint64_t cell_bytes;
  };
  const Case cases[] = {
      {"walk east at tier 1", engine::QualityProfile::Balanced,
       FocusPath{{{0, START_POINT}, {4, {35 + 120, 0.9f, -22}}, {6, {35 + 120, 0.9f, 100}}}}, 1 << 20},
      {"drive at 100 u/s at tier 3", engine::QualityProfile::Ultra, FocusPath::line(START_POINT, {100, 0, 40}, 3.0),
       3 << 20},
      {"tier 0 diagonal", engine::QualityProfile::Eco, FocusPath::line(START_POINT, {-30, 0, 30}, 5.0), 600000},
  };
  for (const Case& c : cases) {
    CityOptions o;
    o.cell_bytes = c.cell_bytes;
    StreamSim sim(SyntheticCity::grid({-12, -12, 12, 12}, {}, o), {.tier = c.tier});
    add_ground(sim);
    sim.auto_acknowledge(true);
    // One slow cell and one that keeps failing, both close to the start, so that loads finish out
    // of order and retries happen while the limits are being checked.
    sim.assets().set_delay(cell_asset({1, 0}), 0.4);
    sim.assets().set_failing(cell_asset({2, -1}), true);
    const std::uint8_t tier = static_cast<std::uint8_t>(c.tier);
    std::map<WorldCellId, GroundCell> before;
    std::vector<double> failing_requests;
    // Set before the first frame, so the start-up frames are checked as well.
    sim.on_frame([&](StreamSim& s) {
      const CityGround& g = s.ground();
      EXPECT_LE(g.ground_loading.size(), 3u) << c.what;
      EXPECT_LE(g.planned_cells.size(), 128u) << c.what;
      if (!s.world().resource<uploads::StartupGate>().ready()) { EXPECT_LE(g.planned_cells.size(), 4u) << c.what; }
      std::size_t fresh = 0;
      std::uint64_t bytes = 0;
      for (const auto& [cell, placed] : g.ground_cells) {
        // A cell that drops out of the plan must be gone by the end of the same frame.
        EXPECT_TRUE(std::find(g.planned_cells.begin(), g.planned_cells.end(), cell) != g.planned_cells.end())
            << c.what;
        const auto old = before.find(cell);
        // A changed entity means that the cell was removed and placed again since the last frame,
        // which counts as a new placement.
        if (old == before.end() || old->second.entity != placed.entity) {
          ++fresh;
          bytes += std::max(g.ground_catalog.at(cell).base.bytes, g.ground_catalog.at(cell).base.upload_bytes);
        }
      }
      EXPECT_LE(fresh, ground_placements_per_frame(tier)) << c.what;
      // A single cell may exceed the budget, so the sum binds only from two on. With 3 MiB cells
      // at tier 3, two make 6 MiB and fit in 8, while three would make 9.
      if (fresh > 1) { EXPECT_LE(bytes, ground_placement_budget(tier, 8388608)) << c.what; }
      // The ledger follows the placed cells while they fit its 128 MiB.
      std::uint64_t resident = 0;
      for (const auto& [cell, placed] : g.ground_cells) resident += g.ground_catalog.at(cell).base.bytes;
      // With 3 MiB cells, 42 make 126 MiB and are compared; 43 make 129 and are not.
      if (resident <= TERRAIN_GEOMETRY_BUDGET) { EXPECT_EQ(g.residency->resident_count(), g.ground_cells.size()) << c.what; }
      // Must come last: the checks above compare this frame with the one before.
      before = g.ground_cells;
    });
    sim.set_focus(START_POINT);
    ASSERT_TRUE(sim.run_until([&] { return sim.ground().spawn_ready; }, 60)) << c.what;
    sim.set_startup_stage(uploads::STARTUP_READY);
    sim.follow(c.path);
    // The extra 120 frames give loads requested near the end of the path time to finish and be
    // placed.
    sim.run(static_cast<int>(c.path.keys.back().time * 60) + 120);
    // Standing at the end of the path, everything near the focus is placed.
    const fw::Vec3 end = c.path.keys.back().position;
    EXPECT_TRUE(sim.ground().ground_cells.contains(ground_cell_of(end.x, end.z, 48.0))) << c.what;
    EXPECT_TRUE(sim.ground().has_cell_at(end)) << c.what;
    // The failing cell, when asked for again, waited at least 2 s each time.
    std::vector<double> times;
    for (const auto& r : sim.assets().request_log())
      if (r.name == cell_asset({2, -1})) times.push_back(r.time);
    // Compares neighbouring requests, so none or a single one passes. The 1e-9 allows for rounding
    // in the summed frame times.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 2.0 - 1e-9) << c.what;
  }
}

}  // namespace
}  // namespace kelvo::game::world
