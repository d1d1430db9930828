/*
 * Checks the district planner with hand-worked cases, then against a brute-force scorer on random
 * input. The plan tests build a catalog, call plan_districts and read both the returned PlanRun
 * and what the call left in the CityGround: the ordered plan, the anchor, the recorded inputs and
 * the next plan time. That state carries over between calls on one ground, so a test that walks
 * through steps depends on their order, and a case that must start clean builds its own ground.
 * Radius, load limits, look-ahead, probes, score and square gaps are also checked alone, with
 * values on both sides of their limits.
 */
#include "kelvo/game/districts/district_plan.hpp"

#include "reference_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "fw/math/float.hpp"
#include "kelvo/game/world/square_gap.hpp"
#include "fw/testing/fatal.hpp"

namespace kelvo::game::districts {
namespace {

// The gap tests pass this as the side of a square, and the random test aims at its multiples as
// district edges. The distances worked out by hand below hold for a side of 320.
constexpr float D = 320.0f;
constexpr std::uint64_t MIB = 1ull << 20;

// A district weighs the larger of its two sizes, so with the default upload of 0 the file size
// alone decides.
world::DistrictAsset asset(int x, int z, std::uint64_t bytes, std::uint64_t upload = 0) {
  world::DistrictAsset a;
  a.cell = {x, z};
  a.asset = "district-" + std::to_string(x) + "-" + std::to_string(z) + ".ksp";
  a.bytes = bytes;
  a.upload_bytes = upload;
  return a;
}

// Districts -r..r on both axes, each of `bytes`.
world::CityGround grid(int r, std::uint64_t bytes = 1000) {
  // The square has no holes: r = 3 gives 7 x 7 = 49 districts. Tests that need a gap erase keys
  // afterwards.
  world::CityGround g;
  for (int x = -r; x <= r; ++x)
    for (int z = -r; z <= r; ++z) g.district_catalog[{x, z}] = asset(x, z, bytes);
  return g;
}

// The default view range of 250 gives a radius of 150, less than the 160 from a district's centre
// to its edge. Seen from a centre, no neighbour is in reach unless a test passes a larger range.
// Level 3 gives three loads and 38 MiB.
PlanInputs at(float x, float z, std::uint16_t view_range = 250, fw::Vec3 velocity = {}) {
  return PlanInputs{.focus = {x, 0.0f, z}, .focus_velocity = velocity, .travel_target = {}, .view_range = view_range, .quality_level = 3};
}

using Keys = std::vector<WorldCellId>;

// The expected radius is the range less 100, held between 150 and 675: 500 gives 400, 250 and 775
// land exactly on the two bounds, and 0 and 65535 show that neither end wraps.
TEST(DistrictPlan, view_radius_and_load_limits_follow_the_settings) {
  const struct {
    std::uint16_t range;
    float radius;
  } radii[] = {{800, 675.0f}, {775, 675.0f}, {500, 400.0f}, {250, 150.0f}, {200, 150.0f}, {0, 150.0f}, {65535, 675.0f}};
  for (const auto& c : radii) EXPECT_EQ(view_radius(c.range), c.radius) << c.range;

  // Levels above 2 share the limits of level 2, so an out-of-range 200 still yields three loads
  // and 38 MiB.
  const struct {
    std::uint8_t level;
    std::size_t loads;
    std::uint64_t budget;
  } limits[] = {{0, 1, 16 * MIB}, {1, 2, 26 * MIB}, {2, 3, 38 * MIB}, {3, 3, 38 * MIB}, {200, 3, 38 * MIB}};
  for (const auto& c : limits) {
    EXPECT_EQ(load_limits(c.level).loads, c.loads) << int{c.level};
    EXPECT_EQ(load_limits(c.level).budget, c.budget) << int{c.level};
  }
}

TEST(DistrictPlan, look_ahead_is_three_point_six_seconds_capped_at_sixty) {
  const struct {
    fw::Vec3 velocity;
    fw::Vec3 ahead;
    std::size_t probes;  // focus only, or focus, midpoint and look-ahead
  } cases[] = {
      {{30, 0, 0}, {118, 5, 20}, 3},          // 108 units ahead
      {{100, 0, 0}, {226, 5, 20}, 3},         // capped: 216 ahead
      {{0, -9, -60}, {10, 5, -196}, 3},       // vertical speed ignored, 60 exactly is not capped
      {{5, 0, 0}, {28, 5, 20}, 1},            // 18 units ahead: no moving probes
      {{0, 0, 0}, {10, 5, 20}, 1},
  };
  // Look-ahead is 3.6 times the horizontal velocity, with the speed cut to 60 first: 30 gives 108,
  // and 100 gives 60 * 3.6 = 216. The height stays that of the focus, which is why y is compared
  // with 5 in each case.
  for (const auto& c : cases) {
    const fw::Vec3 ahead = look_ahead_point({10, 5, 20}, c.velocity);
    EXPECT_FLOAT_EQ(ahead.x, c.ahead.x);
    EXPECT_EQ(ahead.y, 5.0f);
    EXPECT_FLOAT_EQ(ahead.z, c.ahead.z);
    EXPECT_EQ(plan_probes({10, 5, 20}, ahead, std::nullopt, 400.0f).size(), c.probes);
  }
  // Probes come in a fixed order of focus, midpoint, look-ahead and travel target, and the checks
  // below index them by it. The midpoint of a 108 unit look-ahead is at 54. The lowest score is
  // planned first, so the more negative bias of the target puts its surroundings ahead of the
  // moving probes. The view radius of 400 goes to the target here, while the focus shrinks to 105.
  const auto probes = plan_probes({0, 0, 0}, {108, 0, 0}, fw::Vec3{900, 0, 900}, 400.0f);
  ASSERT_EQ(probes.size(), 4u);
  EXPECT_EQ(probes[0].radius, 105.0f);  // focus during a travel
  EXPECT_EQ(probes[1].at.x, 54.0f);
  EXPECT_EQ(probes[1].radius, 85.0f);
  EXPECT_EQ(probes[1].bias, -25000.0f);
  EXPECT_EQ(probes[2].radius, 100.0f);
  EXPECT_EQ(probes[2].bias, -20000.0f);
  EXPECT_EQ(probes[3].radius, 400.0f);
  EXPECT_EQ(probes[3].bias, -60000.0f);
  EXPECT_EQ(plan_probes({0, 0, 0}, {0, 0, 0}, std::nullopt, 150.0f)[0].radius, 150.0f);
}

TEST(DistrictPlan, standing_still_plans_the_focus_district_then_the_districts_in_reach) {
  world::CityGround g = grid(3);
  // From (300, 160) the districts above and below are 160 away, just beyond the radius, so the
  // plan ends after two entries.
  const PlanRun run = plan_districts(g, at(300, 160));  // V = 150
  EXPECT_TRUE(run.planned);
  EXPECT_EQ(g.district_plan, (Keys{{0, 0}, {1, 0}}));  // (1, 0) is 20 away, every other one above 150
  EXPECT_FALSE(run.anchor);

  // Equal scores: by x, then z.
  world::CityGround h = grid(3);
  // From the centre the four side neighbours are equally far, 160 each, so nothing but the tie
  // rule can order them.
  plan_districts(h, at(160, 160, 500));  // V = 400, focus at the centre
  ASSERT_GE(h.district_plan.size(), 5u);
  EXPECT_EQ(Keys(h.district_plan.begin(), h.district_plan.begin() + 5),
            (Keys{{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}}));
}

// The moving cases compare the time to each edge: from x = 310 and z = 300 at speed 10 on both
// axes, x = 320 is met after 1 second and z = 320 after 2, so (1, 0) wins. Equal times give the
// diagonal. The standing cases use the distance to the nearest edge, which must be below 3, so 317
// gives none and 318 gives (1, 0).
TEST(DistrictPlan, anchor_is_the_district_the_path_crosses_into_first) {
  const struct {
    const char* what;
    fw::Vec3 focus;
    fw::Vec3 velocity;
    std::optional<WorldCellId> anchor;
  } cases[] = {
      {"crossing x first", {310, 0, 300}, {10, 0, 10}, WorldCellId{1, 0}},
      {"crossing z first", {300, 0, 310}, {10, 0, 10}, WorldCellId{0, 1}},
      {"both at once: the diagonal neighbour", {310, 0, 310}, {10, 0, 10}, WorldCellId{1, 1}},
      {"heading -x", {5, 0, 160}, {-10, 0, 0}, WorldCellId{-1, 0}},
      {"2 units from the +x edge, standing", {318, 0, 160}, {}, WorldCellId{1, 0}},
      {"2.5 units from the -z edge", {160, 0, 2.5f}, {}, WorldCellId{0, -1}},
      {"3 units from the edge: none", {317, 0, 160}, {}, std::nullopt},
      {"near a corner: the first of equals", {318, 0, 318}, {}, WorldCellId{1, 0}},
      {"the nearer edge wins", {319, 0, 318}, {}, WorldCellId{1, 0}},
      {"the nearer edge wins, z", {318, 0, 319}, {}, WorldCellId{0, 1}},
  };
  for (const auto& c : cases) {
    world::CityGround g = grid(3);
    const PlanRun run = plan_districts(g, PlanInputs{.focus = c.focus, .focus_velocity = c.velocity, .travel_target = {}, .view_range = 500});
    EXPECT_EQ(run.anchor, c.anchor) << c.what;
    EXPECT_EQ(g.district_anchor.valid, c.anchor.has_value()) << c.what;
    EXPECT_EQ(g.district_anchor.focus, (WorldCellId{0, 0})) << c.what;
    if (c.anchor) {
      EXPECT_EQ(g.district_plan.at(0), (WorldCellId{0, 0})) << c.what;
      EXPECT_EQ(g.district_plan.at(1), *c.anchor) << c.what;
    }
  }

  // A step district outside the catalog does not count: the edge rule decides.
  const PlanInputs corner{.focus = {318, 0, 318}, .focus_velocity = {10, 0, 10}, .travel_target = {}, .view_range = 500};
  // The path from this corner meets both edges at once, so it first asks for (1, 1). With that
  // gone the edge rule sees two edges 2 units away and takes x before z, falling through to the
  // next one as the catalog loses them.
  const struct {
    Keys missing;
    std::optional<WorldCellId> anchor;
  } gaps[] = {{{}, WorldCellId{1, 1}},
              {{{1, 1}}, WorldCellId{1, 0}},
              {{{1, 1}, {1, 0}}, WorldCellId{0, 1}},
              {{{1, 1}, {1, 0}, {0, 1}}, std::nullopt}};
  for (const auto& c : gaps) {
    world::CityGround g = grid(3);
    for (const WorldCellId& k : c.missing) g.district_catalog.erase(k);
    EXPECT_EQ(plan_districts(g, corner).anchor, c.anchor) << c.missing.size();
  }
}

TEST(DistrictPlan, a_cached_anchor_holds_within_twelve_units_in_the_same_focus_district) {
  world::CityGround g = grid(3);
  EXPECT_EQ(plan_districts(g, at(318, 160)).anchor, (WorldCellId{1, 0}));
  const struct {
    float x;
    std::optional<WorldCellId> anchor;
  } walk[] = {{315, WorldCellId{1, 0}}, {308, WorldCellId{1, 0}}, {307.9f, std::nullopt}, {315, std::nullopt}};
  for (const auto& step : walk) EXPECT_EQ(plan_districts(g, at(step.x, 160)).anchor, step.anchor) << step.x;

  // Another focus district drops the cached anchor.
  world::CityGround h = grid(3);
  plan_districts(h, at(318, 160));
  // x = -3 lies in district (-1, 0), exactly 3 units from the edge, so no new anchor forms that
  // could hide the dropped one.
  EXPECT_EQ(plan_districts(h, at(-3, 160)).anchor, std::nullopt);

  // A travel clears it.
  world::CityGround t = grid(3);
  plan_districts(t, at(318, 160));
  // The position is unchanged, so the travel target alone must account for the lost anchor. The
  // later call at 315 would have kept a cached anchor, which shows that the travel cleared the
  // cache and did not just hide it for one call.
  PlanInputs travel = at(318, 160);
  travel.travel_target = fw::Vec3{900, 0, 900};
  EXPECT_EQ(plan_districts(t, travel).anchor, std::nullopt);
  EXPECT_FALSE(t.district_anchor.valid);
  EXPECT_EQ(plan_districts(t, at(315, 160)).anchor, std::nullopt);
}

TEST(DistrictPlan, budget_grows_to_hold_the_focus_and_anchor_districts) {
  world::CityGround g = grid(3, 10 * MIB);
  PlanInputs in = at(318, 160);
  in.quality_level = 0;
  // Level 0 allows 16 MiB, but focus and anchor need 10 + 10 = 20. The budget is raised to that
  // sum so the pair can be planned together, while the load limit stays 1.
  const PlanRun run = plan_districts(g, in);
  EXPECT_EQ(run.load_limit, 1u);
  EXPECT_EQ(run.budget, 20 * MIB);
  EXPECT_EQ(g.district_plan, (Keys{{0, 0}, {1, 0}}));
  EXPECT_EQ(g.district_plan_inputs.budget, 20 * MIB);

  // Without an anchor the level's budget stands; upload bytes count when larger.
  world::CityGround h = grid(3, 10 * MIB);
  h.district_catalog[{0, 0}].upload_bytes = 12 * MIB;
  // The centre is too far from the edges for an anchor. The focus district now weighs 12 MiB, the
  // larger of 10 and 12, and still fits in 16.
  in.focus = {160, 0, 160};
  EXPECT_EQ(plan_districts(h, in).budget, 16 * MIB);
  EXPECT_EQ(h.district_plan, (Keys{{0, 0}}));
}

TEST(DistrictPlan, a_district_larger_than_the_budget_never_enters_the_plan) {
  world::CityGround g = grid(3);
  // 40 MiB exceeds the 38 of level 3. At x = 300 there is no anchor to raise the budget, and being
  // the focus earns no exception, so its neighbour leads the plan.
  g.district_catalog[{0, 0}].bytes = 40 * MIB;  // the focus district
  plan_districts(g, at(300, 160));
  EXPECT_EQ(g.district_plan, (Keys{{1, 0}}));
}

TEST(DistrictPlan, travel_target_district_comes_first_wherever_it_lies) {
  world::CityGround g = grid(8);
  PlanInputs in = at(160, 160, 400);
  // Coordinates divide by 320 and round down: -2400 / 320 = -7.5 gives -8, and 2500 / 320 = 7.8
  // gives 7. That is far outside the radius of 300 around the focus.
  in.travel_target = fw::Vec3{-2400, 3, 2500};  // district (-8, 7)
  const PlanRun run = plan_districts(g, in);
  ASSERT_FALSE(g.district_plan.empty());
  EXPECT_EQ(g.district_plan[0], (WorldCellId{-8, 7}));
  EXPECT_EQ(g.district_plan[1], (WorldCellId{0, 0}));
  EXPECT_EQ(g.district_plan_inputs.travelling, 1u);
  EXPECT_FALSE(run.anchor);
  // Districts around the target (bias -60000) before those around the focus.
  EXPECT_EQ(g.district_plan[2].x <= -6, true);

  // A target outside the catalog is not planned.
  world::CityGround h = grid(2);
  plan_districts(h, in);
  EXPECT_EQ(h.district_plan.at(0), (WorldCellId{0, 0}));
}

TEST(DistrictPlan, placed_districts_gain_four_hundred) {
  world::CityGround g = grid(3);
  plan_districts(g, at(160, 160, 500));
  EXPECT_EQ(g.district_plan[1], (WorldCellId{-1, 0}));
  world::CityGround h = grid(3);
  // Without this entry (-1, 0) would win the four-way tie. Being placed lowers the score of (1, 0)
  // by 400, which moves it to the front and keeps an already placed district from losing to an
  // equal one.
  h.districts[{1, 0}] = world::DistrictCell{};
  plan_districts(h, at(160, 160, 500));
  EXPECT_EQ(h.district_plan[1], (WorldCellId{1, 0}));
  const ScoreContext c{.focus_district = {0, 0}, .travel_district = {}, .anchor = {}};
  const Probe p{{160, 0, 160}, 400, 0};
  EXPECT_EQ(district_score(c, {1, 0}, p, 0.0f, false) - district_score(c, {1, 0}, p, 0.0f, true), 400.0f);
}

TEST(DistrictPlan, re_plans_at_once_on_changed_inputs_else_after_the_interval_and_a_move) {
  struct Step {
    const char* what;
    double now;
    fw::Vec3 focus;
    fw::Vec3 velocity;
    std::uint16_t range;
    bool planned;
  };
  // Movement is measured from the last plan made, not from the last call. The step to 102 passes
  // because the last plan was made at 100, though the call before was at 101.9. Likewise a speed
  // of 3.4 puts the look-ahead 3.4 * 3.6 = 12.24 from that of the last plan, while the step
  // before, at 10.8, had made none.
  const Step steps[] = {
      {"first run", 0.0, {100, 0, 100}, {}, 500, true},
      {"standing, interval passed", 5.0, {100, 0, 100}, {}, 500, false},
      {"1.9 units after the interval", 5.1, {101.9f, 0, 100}, {}, 500, false},
      {"2 units after the interval", 5.2, {102, 0, 100}, {}, 500, true},
      {"moved 5 within the interval", 5.25, {107, 0, 100}, {}, 500, false},
      {"into another district within the interval", 5.26, {330, 0, 100}, {}, 500, true},
      {"view range changed", 5.27, {330, 0, 100}, {}, 600, true},
      {"look-ahead moved 11 after the interval", 6.0, {330, 0, 100}, {3.0f, 0, 0}, 600, false},
      {"look-ahead moved 12 after the interval", 7.0, {330, 0, 100}, {3.4f, 0, 0}, 600, true},
  };
  world::CityGround g = grid(4);
  for (const Step& s : steps) {
    const PlanRun run = plan_districts(
        g, PlanInputs{.focus = s.focus, .focus_velocity = s.velocity, .travel_target = {}, .view_range = s.range, .now_s = s.now});
    EXPECT_EQ(run.planned, s.planned) << s.what;
    // The next time counts from the call that planned. A step that makes no plan leaves it alone,
    // so waiting long does not build up extra plans.
    if (s.planned) { EXPECT_EQ(g.next_district_plan_at, s.now + 0.12) << s.what; }
  }
}

// ---- against a brute-force scorer over every district ----

TEST(DistrictPlan, random_plans_equal_a_brute_force_scorer_over_every_district) {
  // The seed is fixed, so a failing round can be run again by its number. Each round starts from a
  // fresh ground, which is why a plan is required every time.
  std::mt19937 rng(0x5eed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * unit(rng); };
  int with_anchor = 0, with_travel = 0, moving = 0;
  for (int round = 0; round < 600; ++round) {
    // About a fifth of the keys are left out so that gaps in the catalog are met as well, and
    // about a fifth of the rest count as placed so the placed bonus takes part.
    world::CityGround g;
    for (int x = -7; x <= 7; ++x)
      for (int z = -7; z <= 7; ++z)
        if (unit(rng) < 0.8f)
          g.district_catalog[{x, z}] =
              asset(x, z, static_cast<std::uint64_t>(uniform(0.2f, 6.0f) * MIB), static_cast<std::uint64_t>(uniform(0, 6.0f) * MIB));
    for (const auto& [key, e] : g.district_catalog)
      if (unit(rng) < 0.2f) g.districts[key] = world::DistrictCell{};
    PlanInputs in;
    // Often on a district edge or corner, where the anchor rules act.
    const bool edge = unit(rng) < 0.4f;
    // An edge round picks a multiple of 320 and shifts it by up to 3 units, which keeps the focus
    // inside the range where a standing focus can gain an anchor.
    in.focus = {edge ? std::round(uniform(-7, 7)) * D + uniform(-3, 3) : uniform(-2600, 2600), uniform(-5, 50),
                edge ? std::round(uniform(-7, 7)) * D + uniform(-3, 3) : uniform(-2600, 2600)};
    if (unit(rng) < 0.7f) in.focus_velocity = {uniform(-110, 110), uniform(-5, 5), uniform(-110, 110)};
    if (unit(rng) < 0.3f) in.travel_target = fw::Vec3{uniform(-2600, 2600), 0, uniform(-2600, 2600)};
    in.view_range = static_cast<std::uint16_t>(uniform(0, 1000));
    in.quality_level = static_cast<std::uint8_t>(uniform(0, 3.99f));
    const PlanRun run = plan_districts(g, in);
    ASSERT_TRUE(run.planned);
    EXPECT_EQ(g.district_plan, testing::reference_plan(g, in, run)) << "round " << round;
    with_anchor += run.anchor.has_value();
    with_travel += in.travel_target.has_value();
    // A travel without movement gives two probes, focus and target, so three or more means that
    // midpoint and look-ahead were present.
    moving += plan_probes(in.focus, run.ahead, in.travel_target, run.view_radius).size() >= 3;
  }
  // The rounds reach every kind of probe.
  EXPECT_GT(with_anchor, 60);
  EXPECT_GT(with_travel, 60);
  EXPECT_GT(moving, 200);
}

TEST(DistrictPlan, a_planned_key_missing_from_the_catalog_stops) {
  world::CityGround g = grid(2);
  g.district_catalog.erase({1, 0});
  // The focus at 318 is 2 units from the edge, so this cached anchor is kept without a new search.
  // A search would have skipped (1, 0) as it is not in the catalog, so the entry has to be planted
  // by hand to reach the failing lookup.
  g.district_anchor = {true, {0, 0}, {1, 0}};  // a kept anchor the catalog does not hold
  EXPECT_FATAL(plan_districts(g, at(318, 160)), "no entry found for key");
}

TEST(SquareGap, is_zero_inside_and_nan_stays_nan) {
  EXPECT_EQ(world::squared_square_gap({0, 0}, D, 10, 300), 0.0f);
  // The point is 20 units left of the square that starts at x = 320, and 20 * 20 = 400. Outside a
  // corner both axes add up: 3 * 3 + 2 * 2 = 13. square_gap gives the plain distance instead.
  EXPECT_EQ(world::squared_square_gap({1, 0}, D, 300, 160), 400.0f);
  EXPECT_EQ(world::squared_square_gap({1, 1}, D, 317, 318), 13.0f);
  EXPECT_EQ(world::square_gap({-1, 0}, D, 3, 100), 3.0f);
  EXPECT_TRUE(std::isnan(world::squared_square_gap({0, 0}, D, NAN, 0)));
}

}  // namespace
}  // namespace kelvo::game::districts
