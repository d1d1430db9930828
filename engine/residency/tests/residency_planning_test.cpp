/*
 * Drives the ledger's two-step protocol: plan a request against a ledger, then commit the plan.
 * The first tests fix the order of request errors, the byte budget and the work estimate; later
 * ones cover which resident cells are evicted and what a commit changes or refuses. A typical test
 * describes assets and cells in a Catalog, turns it into a ledger with build, moves it forward
 * with plan_and_commit and then inspects one more plan. Stamps come from committed revisions, so
 * the order of commits in a test decides which cells count as old.
 */
#include <functional>

#include <gtest/gtest.h>

#include "kelvo/engine/residency/world_residency.hpp"
#include "residency_probe.hpp"

namespace kelvo::engine::residency {
namespace {

// One GiB for each of the two parts, far above what the tiny asset costs add up to, so only the
// work budget can refuse a request in a test that uses it.
constexpr ResidencyBudget AMPLE{1u << 30, 1u << 30};

// A ledger whose cells each need the listed assets; asset costs are given
// per id. Registration order: all assets, then all cells.
struct Catalog {
  // Costs are written {geometry, textures}. Ids stay raw integers here so that the tables can be
  // brace-initialised; build wraps them in AssetId.
  std::vector<std::pair<std::uint64_t, ResidencyBytes>> assets;
  std::vector<std::pair<WorldCellId, std::vector<std::uint64_t>>> cells;
};

// Returns a value, so it has to use EXPECT: a fatal ASSERT needs a function returning void. A
// failed registration is therefore reported, but the ledger is still returned and the test goes on
// with it.
WorldResidency build(ResidencyBudget budget, const Catalog& catalog) {
  WorldResidency ledger = make_ledger(budget);
  for (const auto& [id, cost] : catalog.assets) {
    EXPECT_TRUE(ledger.register_asset(AssetId{id}, cost).has_value());
  }
  for (const auto& [cell, ids] : catalog.cells) {
    std::vector<AssetId> list;
    for (const std::uint64_t id : ids) list.push_back(AssetId{id});
    EXPECT_TRUE(ledger.register_cell(cell, std::move(list)).has_value());
  }
  return ledger;
}

// Returns void because the ASSERT macros need it. A failure leaves only this helper, and the
// calling test carries on with the ledger as it stands. The message after << is evaluated only
// when the check fails, so error() is not called on a plan that succeeded.
void plan_and_commit(WorldResidency& ledger, ResidencyRequest request) {
  auto plan = ledger.plan(std::move(request));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_TRUE(ledger.commit_plan(std::move(*plan)).has_value());
}

// Keeps the order of the values, so comparing with ids_of checks the order of an asset list as
// well as its content.
std::vector<AssetId> ids(std::initializer_list<std::uint64_t> values) {
  std::vector<AssetId> out;
  for (const std::uint64_t v : values) out.push_back(AssetId{v});
  return out;
}

TEST(ResidencyPlanning, empty_request_on_new_ledger_plans_nothing_even_with_zero_work) {
  // One byte per part is enough because nothing is resident and nothing is asked for. The estimate
  // is 0 visits, and 0 fits a work budget of 0.
  const WorldResidency ledger = make_ledger({1, 1});
  auto plan = ledger.plan_with_budget({}, 0);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_TRUE(plan->load_cells().empty());
  EXPECT_TRUE(plan->evict_cells().empty());
  EXPECT_TRUE(plan->load_assets().empty());
  EXPECT_TRUE(plan->unload_assets().empty());
  EXPECT_TRUE(plan->resident().empty());
  EXPECT_EQ(plan->resident_bytes(), (ResidencyBytes{0, 0}));
  EXPECT_EQ(plan->required_asset_visits(), 0u);
  EXPECT_EQ(plan->catalog(), ledger.catalog());
  EXPECT_EQ(plan->revision(), 0u);
}

// Each rejected case breaks the rule it names, and several break a later rule as well, so the
// reported error shows which check runs first: work budget, list sizes, unknown targets, eviction
// cells, then the work estimate.
TEST(ResidencyPlanning, request_errors_in_step_order) {
  const Catalog catalog{.assets = {{1, {10, 0}}, {2, {10, 0}}},
                        .cells = {{{0, 0}, {1}}, {{0, 1}, {2}}, {{5, 5}, {1, 2}}}};
  const WorldResidency ledger = build({100, 1}, catalog);
  // Both lists repeat one registered cell. The size limit thus counts entries as given, not
  // distinct cells: 4097 copies of (0, 0) are refused, while 4096 copies in three lists at once
  // are accepted.
  const std::vector<WorldCellId> oversized(MAX_REQUEST_CELLS + 1, WorldCellId{0, 0});
  const std::vector<WorldCellId> full(MAX_REQUEST_CELLS, WorldCellId{0, 0});

  struct Case {
    const char* name;
    ResidencyRequest request;
    std::uint64_t work_budget;
    std::string error;  // empty when accepted
  };
  // Targets from all lists are judged together by cell order: with (9, 9) wanted and (-3, 4)
  // additional, the error names (-3, 4) although its list comes second. The last two cases sit on
  // either side of the work estimate. Cell (5, 5) needs two assets and is estimated at 32 visits,
  // so 31 is refused and 32 passes. An eviction of a cell that is not resident adds no work and
  // passes with a budget of 0.
  const std::vector<Case> cases = {
      {"work budget one over, lists oversized", {.wanted = oversized}, MAX_WORK_BUDGET + 1, "InvalidWorkBudget"},
      {"largest work budget", {.wanted = {{0, 0}}}, MAX_WORK_BUDGET, ""},
      {"4097 wanted", {.wanted = oversized}, MAX_WORK_BUDGET, "RequestBound"},
      {"4097 retained", {.retained = oversized}, MAX_WORK_BUDGET, "RequestBound"},
      {"4097 additional", {.additional = oversized}, MAX_WORK_BUDGET, "RequestBound"},
      {"4097 evict", {.evict = oversized}, MAX_WORK_BUDGET, "RequestBound"},
      {"4096 in every list", {.wanted = full, .retained = full, .additional = full}, MAX_WORK_BUDGET, ""},
      {"unknown wanted before a conflict",
       {.wanted = {{0, 0}, {9, 9}}, .evict = {{0, 0}}}, MAX_WORK_BUDGET,
       "UnknownCell(WorldCellId { x: 9, z: 9 })"},
      {"smallest unknown target cell",
       {.wanted = {{9, 9}}, .additional = {{-3, 4}}}, MAX_WORK_BUDGET,
       "UnknownCell(WorldCellId { x: -3, z: 4 })"},
      {"wanted and evicted", {.wanted = {{0, 1}}, .evict = {{0, 1}}}, MAX_WORK_BUDGET,
       "ConflictingEviction(WorldCellId { x: 0, z: 1 })"},
      {"retained and evicted", {.retained = {{0, 1}}, .evict = {{0, 1}}}, MAX_WORK_BUDGET,
       "ConflictingEviction(WorldCellId { x: 0, z: 1 })"},
      {"additional and evicted", {.additional = {{0, 0}}, .evict = {{0, 0}}}, MAX_WORK_BUDGET,
       "ConflictingEviction(WorldCellId { x: 0, z: 0 })"},
      // Both tests are made per eviction cell, smallest first.
      {"unknown evicted before a later conflict",
       {.wanted = {{0, 1}}, .evict = {{0, 1}, {-1, 0}}}, MAX_WORK_BUDGET,
       "UnknownCell(WorldCellId { x: -1, z: 0 })"},
      {"conflict before a later unknown evicted",
       {.wanted = {{0, 0}}, .evict = {{0, 0}, {7, 0}}}, MAX_WORK_BUDGET,
       "ConflictingEviction(WorldCellId { x: 0, z: 0 })"},
      {"evict only, not resident", {.evict = {{0, 0}}}, 0, ""},
      {"work estimate one over", {.wanted = {{5, 5}}}, 31,
       "WorkBudget { required_asset_visits: 32, budget: 31 }"},
      {"work estimate equal", {.wanted = {{5, 5}}}, 32, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so that a change to the ledger is blamed on the request that made
    // it. Accepted plans are covered too: planning alone must leave the ledger as it was until a
    // commit.
    const LedgerSnapshot before = LedgerSnapshot::of(ledger);
    auto plan = ledger.plan_with_budget(c.request, c.work_budget);
    EXPECT_EQ(LedgerSnapshot::of(ledger), before);
    if (c.error.empty()) {
      EXPECT_TRUE(plan.has_value()) << plan.error();
    } else {
      ASSERT_FALSE(plan.has_value());
      // Comparing the printed text checks the kind and its payload at once, for example which cell
      // was reported or both numbers of a work error.
      EXPECT_EQ(to_string(plan.error()), c.error);
    }
  }
  // A registered cell only named in evict and not resident changes nothing.
  auto quiet = ledger.plan(ResidencyRequest{.evict = {{0, 0}, {0, 1}}});
  ASSERT_TRUE(quiet.has_value());
  EXPECT_TRUE(quiet->resident().empty());
  EXPECT_TRUE(quiet->evict_cells().empty());
  EXPECT_TRUE(quiet->unload_assets().empty());
}

TEST(ResidencyPlanning, byte_budget_holds_per_part_and_accepts_equality) {
  // No cell is resident here, so eviction cannot make room and the wanted cells must fit by
  // themselves. The sums are 60 + 40 = 100 geometry, then 60 + 40 + 1 = 101 geometry with 5
  // textures, then 1 geometry with 5 + 6 = 11 textures. The last is refused although 99 bytes of
  // geometry are left: spare room in one part does not help the other.
  const Catalog catalog{.assets = {{1, {60, 0}}, {2, {40, 0}}, {3, {1, 5}}, {4, {0, 6}}},
                        .cells = {{{0, 0}, {1}}, {{0, 1}, {2}}, {{1, 0}, {3}}, {{1, 1}, {4}}}};
  const WorldResidency ledger = build({100, 10}, catalog);
  struct Case {
    std::vector<WorldCellId> wanted;
    std::string error;
  };
  const Case cases[] = {
      {{{0, 0}, {0, 1}}, ""},  // geometry exactly 100
      {{{0, 0}, {0, 1}, {1, 0}},
       "OverBudget { required: ResidencyBytes { geometry: 101, textures: 5 }, "
       "budget: ResidencyBudget { geometry: 100, textures: 10 } }"},
      {{{1, 0}, {1, 1}},
       "OverBudget { required: ResidencyBytes { geometry: 1, textures: 11 }, "
       "budget: ResidencyBudget { geometry: 100, textures: 10 } }"},
  };
  for (const Case& c : cases) {
    auto plan = ledger.plan(ResidencyRequest{.wanted = c.wanted});
    if (c.error.empty()) {
      ASSERT_TRUE(plan.has_value()) << plan.error();
      // The constant belongs to the single accepted case; another accepted case would need its own
      // expected bytes in the table.
      EXPECT_EQ(plan->resident_bytes(), (ResidencyBytes{100, 0}));
    } else {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(to_string(plan.error()), c.error);
    }
  }
}

TEST(ResidencyPlanning, work_estimate_counts_resident_and_targeted_cells) {
  const Catalog catalog{.assets = {{1, {1, 0}}, {2, {1, 0}}, {3, {1, 0}}},
                        .cells = {{{0, 0}, {1, 2}}, {{0, 1}, {1, 2, 3}}, {{0, 2}, {3}}}};
  WorldResidency ledger = build(AMPLE, catalog);
  // Makes (0, 0) resident first, so that it enters the estimate twice below: once as a resident
  // cell and once as a target.
  plan_and_commit(ledger, {.wanted = {{0, 0}}});
  // Resident (0,0): 2; target (0,0) and (0,1): 2 + 3; evict (0,2) is free.
  const ResidencyRequest request{.wanted = {{0, 0}, {0, 1}}};
  // 2 + 2 + 3 = 7 asset references give 112 visits, which is 16 for each reference, the same rate
  // as 32 visits for a two-asset cell. Assets shared between cells are not merged in this
  // estimate, unlike in the byte sum.
  auto plan = ledger.plan_with_budget(request, 112);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->required_asset_visits(), 112u);
  // The added eviction of (0, 2) must leave the requirement at 112. If its asset were counted, the
  // error would carry a larger number.
  auto refused = ledger.plan_with_budget({.wanted = {{0, 0}, {0, 1}}, .evict = {{0, 2}}}, 111);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ResidencyError::work_budget(112, 111));
}

TEST(ResidencyPlanning, shared_assets_count_once) {
  const Catalog catalog{.assets = {{7, {50, 3}}, {8, {20, 0}}, {9, {5, 0}}},
                        .cells = {{{0, 0}, {7, 8}}, {{0, 1}, {7, 9}}}};
  const WorldResidency ledger = build({75, 3}, catalog);
  // (0, 1) is wanted twice and asset 7 is needed by both cells. Counting asset 7 per cell would
  // give 50 + 20 + 50 + 5 = 125 geometry and 6 textures, over the budget in both parts. The
  // results also come back in ascending order, whatever the order of the request.
  auto plan = ledger.plan(ResidencyRequest{.wanted = {{0, 1}, {0, 0}, {0, 1}}});
  ASSERT_TRUE(plan.has_value()) << plan.error();  // 50 + 20 + 5 = 75 fits exactly
  EXPECT_EQ(plan->resident_bytes(), (ResidencyBytes{75, 3}));
  EXPECT_EQ(ids_of(plan->load_assets()), ids({7, 8, 9}));
  EXPECT_EQ(cells_of(plan->load_cells()), (std::vector<WorldCellId>{{0, 0}, {0, 1}}));
}

TEST(ResidencyPlanning, oldest_stamp_is_evicted_until_the_budget_holds) {
  // A needs 60 bytes, B 30, C 40; the budget holds 100.
  const Catalog catalog{.assets = {{1, {60, 0}}, {2, {30, 0}}, {3, {40, 0}}},
                        .cells = {{{0, 0}, {1}}, {{0, 1}, {2}}, {{0, 2}, {3}}}};
  const WorldCellId A{0, 0}, B{0, 1}, C{0, 2};
  // The texture part of the budget plays no role here; only geometry forces an eviction.
  WorldResidency ledger = build({100, 1}, catalog);
  plan_and_commit(ledger, {.wanted = {A}});
  plan_and_commit(ledger, {.wanted = {B}});  // A stays: nothing forces it out
  // The eviction below is only meaningful if the two commits gave different stamps, so this is a
  // fatal precondition.
  ASSERT_LT(*ledger.stamp(A), *ledger.stamp(B));
  EXPECT_EQ(ledger.resident_bytes(), (ResidencyBytes{90, 0}));

  // All three cells would take 90 + 40 = 130 bytes. Dropping A leaves 70, and dropping B would
  // leave exactly 100 and fit as well, so it is the older stamp and not the better fit that picks
  // A. Eviction stops there: B stays resident although the request does not name it.
  auto plan = ledger.plan(ResidencyRequest{.wanted = {C}});
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(cells_of(plan->load_cells()), (std::vector<WorldCellId>{C}));
  EXPECT_EQ(cells_of(plan->evict_cells()), (std::vector<WorldCellId>{A}));
  EXPECT_EQ(cells_of(plan->resident()), (std::vector<WorldCellId>{B, C}));
  EXPECT_EQ(plan->resident_bytes(), (ResidencyBytes{70, 0}));
  EXPECT_EQ(ids_of(plan->load_assets()), ids({3}));
  EXPECT_EQ(ids_of(plan->unload_assets()), ids({1}));
}

TEST(ResidencyPlanning, equal_stamps_evict_in_cell_order) {
  struct Case {
    std::vector<WorldCellId> resident;  // 10 bytes each, committed together: one stamp
    std::uint64_t fresh_bytes;          // the newly wanted cell's cost
    std::vector<WorldCellId> evicted;
  };
  // Cells compare by x first and then z, so (-1, 5) goes before (0, -1) and (0, -1) before (0, 0).
  // In the third case 30 resident bytes plus 20 new ones exceed the budget of 30 by 20, so the two
  // smallest cells leave. In the last case the new cell needs the whole budget and all three go.
  const Case cases[] = {
      {{{0, 0}, {0, -1}}, 10, {{0, -1}}},
      {{{0, 0}, {0, -1}, {-1, 5}}, 10, {{-1, 5}}},
      {{{0, 0}, {0, -1}, {-1, 5}}, 20, {{-1, 5}, {0, -1}}},
      {{{3, 3}, {-4, 0}, {2, 9}}, 30, {{-4, 0}, {2, 9}, {3, 3}}},
  };
  const WorldCellId fresh{100, 100};
  for (const Case& c : cases) {
    Catalog catalog;
    std::uint64_t id = 1;
    // Each cell gets an asset of its own, so evicting one frees its full 10 bytes and the number
    // of evictions follows directly from fresh_bytes.
    for (const WorldCellId cell : c.resident) {
      catalog.assets.push_back({id, {10, 0}});
      catalog.cells.push_back({cell, {id}});
      ++id;
    }
    catalog.assets.push_back({id, {c.fresh_bytes, 0}});
    catalog.cells.push_back({fresh, {id}});
    // The budget holds the resident cells exactly.
    WorldResidency ledger = build({10 * c.resident.size(), 1}, catalog);
    // One commit for all of them is what makes the stamps equal; separate commits would let age
    // decide instead of cell order.
    plan_and_commit(ledger, {.wanted = c.resident});
    auto plan = ledger.plan(ResidencyRequest{.wanted = {fresh}});
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(cells_of(plan->evict_cells()), c.evicted);
  }
}

TEST(ResidencyPlanning, older_stamp_goes_before_smaller_cell) {
  const Catalog catalog{.assets = {{1, {10, 0}}, {2, {10, 0}}, {3, {10, 0}}},
                        .cells = {{{5, 5}, {1}}, {{-5, -5}, {2}}, {{0, 0}, {3}}}};
  // Room for two of the three 10-byte cells, so the last request forces out exactly one. (-5, -5)
  // would be first in cell order, but (5, 5) was committed earlier and goes.
  WorldResidency ledger = build({20, 1}, catalog);
  plan_and_commit(ledger, {.wanted = {{5, 5}}});
  plan_and_commit(ledger, {.wanted = {{-5, -5}}});
  auto plan = ledger.plan(ResidencyRequest{.wanted = {{0, 0}}});
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(cells_of(plan->evict_cells()), (std::vector<WorldCellId>{{5, 5}}));
}

TEST(ResidencyPlanning, evicting_a_cell_frees_only_assets_no_one_else_needs) {
  // A needs {shared, a}; C needs {shared, c}. Dropping A frees only a.
  const Catalog catalog{.assets = {{1, {50, 0}}, {2, {30, 0}}, {3, {30, 0}}},
                        .cells = {{{0, 0}, {1, 2}}, {{0, 1}, {1, 3}}}};
  WorldResidency ledger = build({100, 1}, catalog);
  plan_and_commit(ledger, {.wanted = {{0, 0}}});
  // Keeping both cells would need 50 + 30 + 30 = 110 bytes. Evicting (0, 0) frees only its 30-byte
  // asset 2 and leaves 80. Asset 1 stays loaded throughout, so it appears in neither the load list
  // nor the unload list.
  auto plan = ledger.plan(ResidencyRequest{.wanted = {{0, 1}}});
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(cells_of(plan->evict_cells()), (std::vector<WorldCellId>{{0, 0}}));
  EXPECT_EQ(plan->resident_bytes(), (ResidencyBytes{80, 0}));
  EXPECT_EQ(ids_of(plan->load_assets()), ids({3}));
  EXPECT_EQ(ids_of(plan->unload_assets()), ids({2}));
}

TEST(ResidencyPlanning, unrequested_cells_stay_while_the_budget_allows_and_keep_their_stamp) {
  const Catalog catalog{.assets = {{1, {10, 0}}, {2, {10, 0}}, {3, {10, 0}}},
                        .cells = {{{0, 0}, {1}}, {{0, 1}, {2}}, {{0, 2}, {3}}}};
  // Holds all three cells exactly, so no later step is forced to evict and each change of
  // residency comes from the request.
  WorldResidency ledger = build({30, 1}, catalog);
  plan_and_commit(ledger, {.wanted = {{0, 0}}});
  const std::uint64_t stamp = *ledger.stamp({0, 0});
  // (0, 2) is only listed as retained and was not resident before, yet it is loaded and stamped
  // with the new revision just like the wanted cell. The difference shows in held(), which lists
  // the retained cell but not the wanted one. (0, 0) is not named and keeps its old stamp, so it
  // ages.
  plan_and_commit(ledger, {.wanted = {{0, 1}}, .retained = {{0, 2}}});
  EXPECT_TRUE(ledger.is_resident({0, 0}));
  EXPECT_EQ(ledger.stamp({0, 0}), stamp);
  EXPECT_EQ(ledger.stamp({0, 1}), ledger.revision());
  EXPECT_EQ(ledger.stamp({0, 2}), ledger.revision());
  EXPECT_EQ(cells_of(ledger.held()), (std::vector<WorldCellId>{{0, 2}}));
  EXPECT_EQ(ledger.resident_bytes(), (ResidencyBytes{30, 0}));

  // Named in evict, it goes even though the budget would allow it.
  plan_and_commit(ledger, {.evict = {{0, 0}}});
  EXPECT_FALSE(ledger.is_resident({0, 0}));
  EXPECT_EQ(ledger.stamp({0, 0}), std::nullopt);
  EXPECT_TRUE(ledger.held().empty());
  EXPECT_EQ(ledger.resident_bytes(), (ResidencyBytes{20, 0}));
}

TEST(ResidencyPlanning, commit_refuses_stale_and_foreign_plans) {
  const Catalog catalog{.assets = {{1, {10, 0}}}, .cells = {{{0, 0}, {1}}}};
  WorldResidency ledger = build({100, 1}, catalog);
  WorldResidency other = build({100, 1}, catalog);
  // Ledgers built by the same steps reach the same revision, so a revision number alone cannot
  // tell whose plan it is.
  ASSERT_EQ(ledger.revision(), other.revision());
  const ResidencyRequest request{.wanted = {{0, 0}}};

  struct Case {
    const char* name;
    // Runs after the plan is made and before it is committed. It returns void so that ASSERT can
    // be used inside, and such a failure leaves only the callback.
    std::function<void(WorldResidency&, ResidencyPlan&)> between;
    const char* error;
  };
  // The cases share one ledger and build on each other. After the second case (0, 0) is resident,
  // so the sibling plan in the third case loads nothing, and committing it still makes the waiting
  // plan stale. The third callback captures request by reference, which holds because request
  // outlives the table.
  const std::vector<Case> cases = {
      {"registration in between",
       [](WorldResidency& l, ResidencyPlan&) { ASSERT_TRUE(l.register_asset(AssetId{99}, {1, 0}).has_value()); },
       "StalePlan"},
      {"same plan twice",
       [](WorldResidency& l, ResidencyPlan& p) { ASSERT_TRUE(l.commit_plan(p).has_value()); }, "StalePlan"},
      {"sibling plan committed first",
       [&request](WorldResidency& l, ResidencyPlan&) { plan_and_commit(l, request); }, "StalePlan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = ledger.plan(request);
    ASSERT_TRUE(plan.has_value());
    c.between(ledger, *plan);
    // Taken after the intervening step, since that step is meant to change the ledger; only the
    // refused commit must leave no trace.
    const LedgerSnapshot before = LedgerSnapshot::of(ledger);
    EXPECT_EQ(to_string(ledger.commit_plan(std::move(*plan)).error()), c.error);
    EXPECT_EQ(LedgerSnapshot::of(ledger), before);
  }

  // Equal revisions do not make a plan of another ledger acceptable.
  WorldResidency twin = build({100, 1}, catalog);
  WorldResidency sibling = build({100, 1}, catalog);
  auto foreign = twin.plan(request);
  ASSERT_TRUE(foreign.has_value());
  ASSERT_EQ(foreign->revision(), sibling.revision());
  const LedgerSnapshot before = LedgerSnapshot::of(sibling);
  EXPECT_EQ(to_string(sibling.commit_plan(*foreign).error()), "ForeignPlan");
  EXPECT_EQ(LedgerSnapshot::of(sibling), before);
  // Being refused by one ledger does not use a plan up: the ledger that made it still accepts it.
  EXPECT_TRUE(twin.commit_plan(std::move(*foreign)).has_value());
}

TEST(ResidencyPlanning, commit_adopts_the_plan) {
  const Catalog catalog{.assets = {{1, {10, 1}}, {2, {10, 0}}},
                        .cells = {{{0, 0}, {1}}, {{0, 1}, {1, 2}}, {{1, 0}, {2}}}};
  WorldResidency ledger = build({100, 1}, catalog);
  auto plan = ledger.plan(ResidencyRequest{.wanted = {{0, 0}}, .additional = {{1, 0}}});
  ASSERT_TRUE(plan.has_value());
  // Copied out before the commit, because the plan is moved from there and must not be read
  // afterwards.
  const std::vector<WorldCellId> resident = cells_of(plan->resident());
  const ResidencyBytes bytes = plan->resident_bytes();
  const std::uint64_t revision = ledger.revision();
  ASSERT_TRUE(ledger.commit_plan(std::move(*plan)).has_value());
  EXPECT_EQ(ledger.revision(), revision + 1);
  EXPECT_EQ(cells_of(ledger.resident()), resident);
  EXPECT_EQ(ledger.resident_bytes(), bytes);
  EXPECT_EQ(ledger.resident_bytes(), (ResidencyBytes{20, 1}));
  // Only the additional cell is held; the wanted cell (0, 0) is resident without being in this
  // list.
  EXPECT_EQ(cells_of(ledger.held()), (std::vector<WorldCellId>{{1, 0}}));
  EXPECT_EQ(ledger.stamp({0, 0}), revision + 1);
  // Assets 1 and 2 are both loaded now, which is all that (0, 1) needs. It is still not resident:
  // residency follows the cells of the request, not the assets that happen to be present.
  EXPECT_EQ(ledger.stamp({0, 1}), std::nullopt);
}

}  // namespace
}  // namespace kelvo::engine::residency
