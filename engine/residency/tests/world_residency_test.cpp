/*
 * Checks a residency ledger from the outside: which inputs it refuses, which fault it reports
 * first when several apply, and that a refused call leaves it as it was. Assets are registered
 * before the cells that list them, and a request is turned into a plan that is then handed back to
 * be committed. Two things carry most of the checks: the revision, which rises by one per accepted
 * registration, and whole-ledger snapshots compared across refused calls. Ledger identities come
 * from a counter shared across tests, so they are compared with each other and not with fixed
 * numbers.
 */
#include "kelvo/engine/residency/world_residency.hpp"

#include <atomic>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../src/catalog_counter.hpp"
#include "residency_probe.hpp"

namespace kelvo::engine::residency {
namespace {

// 16 * 2^30 bytes, the largest value accepted for either part of a budget or of an asset cost. The
// cases use it and the value one above it to hit both sides of the limit.
constexpr std::uint64_t GIB16 = 17179869184ull;
// Marks exhaustion for both the identity counter and the revision: one more step would wrap to 0.
constexpr std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();

// Both parts must lie in 1 to GIB16, each judged alone, so {0, 1} fails although its second part
// is fine.
TEST(WorldResidency, create_checks_each_budget_part) {
  struct Case {
    ResidencyBudget budget;
    bool ok;
  };
  const Case cases[] = {
      {{0, 1}, false},          {{1, 0}, false},        {{GIB16 + 1, 1}, false},
      {{1, GIB16 + 1}, false},  {{1, 1}, true},         {{GIB16, GIB16}, true},
      {{134217728, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.budget));
    auto ledger = WorldResidency::create(c.budget);
    // A mismatch has to end the test here, because the branches below read the value or the error
    // according to c.ok and one of the two would not exist.
    ASSERT_EQ(ledger.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(ledger->budget(), c.budget);
      EXPECT_EQ(ledger->revision(), 0u);
      EXPECT_EQ(ledger->resident_bytes(), (ResidencyBytes{0, 0}));
      EXPECT_EQ(ledger->resident_count(), 0u);
      // 0 is what a moved-from ledger reports, so a live one must not have it.
      EXPECT_NE(ledger->catalog(), 0u);
    } else {
      EXPECT_EQ(to_string(ledger.error()), "InvalidBudget");
    }
  }
}

// The refused create in between must not use up a number: if first gets 5, second gets 6 and not
// 7. This holds only while nothing else in the process creates a ledger between the two.
TEST(WorldResidency, catalog_identities_are_consecutive_and_failures_use_none) {
  const WorldResidency first = make_ledger({1, 1});
  ASSERT_FALSE(WorldResidency::create({0, 1}).has_value());
  const WorldResidency second = make_ledger({1, 1});
  EXPECT_EQ(second.catalog(), first.catalog() + 1);
}

// Uses local counters, so reaching the end of the range does not spend the identities that real
// ledgers draw from.
TEST(WorldResidency, catalog_counter_starts_at_one_and_stops_at_all_ones) {
  std::atomic<std::uint64_t> fresh{1};
  EXPECT_EQ(detail::take_catalog_identity(fresh), 1u);
  EXPECT_EQ(detail::take_catalog_identity(fresh), 2u);
  EXPECT_EQ(fresh.load(), 3u);

  // A spent counter must stay where it is. If it still stepped on a refused call, it would wrap to
  // 0 and then hand out old identities again.
  std::atomic<std::uint64_t> spent{ALL_ONES};
  EXPECT_EQ(detail::take_catalog_identity(spent), std::nullopt);
  EXPECT_EQ(spent.load(), ALL_ONES);
  // ALL_ONES - 1 is the last identity given out. Taking it leaves the counter at ALL_ONES, which
  // is itself not handed out, so the next call returns nothing.
  std::atomic<std::uint64_t> last{ALL_ONES - 1};
  EXPECT_EQ(detail::take_catalog_identity(last), ALL_ONES - 1);
  EXPECT_EQ(detail::take_catalog_identity(last), std::nullopt);
}

TEST(WorldResidency, ledgers_created_on_many_threads_never_share_an_identity) {
  constexpr int THREADS = 8;
  constexpr int PER_THREAD = 200;
  // Sized before the threads start, so the outer vector does not reallocate under them. Each
  // thread appends only to its own element, which is why no lock is needed.
  std::vector<std::vector<std::uint64_t>> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        // The ledger is a temporary that dies with this statement, so the test also covers
        // identities not being reissued once their ledger is gone.
        seen[t].push_back(WorldResidency::create({1, 1}).value().catalog());
      }
    });
  }
  // The lists may be read only after the joins, which make the threads' writes visible here.
  for (std::thread& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& list : seen) all.insert(list.begin(), list.end());
  // The set drops repeats, so it reaches 8 * 200 = 1600 entries only if no identity was handed out
  // twice.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
  EXPECT_EQ(all.count(0), 0u);
}

// Unlike a budget, a cost may have one zero part, but not two. The ledger's budget is {1, 1} while
// a cost of {GIB16, GIB16} is accepted, so registration does not compare costs with the budget.
TEST(WorldResidency, register_asset_checks_cost_and_identity) {
  struct Case {
    ResidencyBytes cost;
    const char* error;  // nullptr when accepted
  };
  const Case cases[] = {
      {{0, 0}, "InvalidAsset"}, {{0, 1}, nullptr},       {{1, 0}, nullptr},
      {{GIB16, GIB16}, nullptr}, {{GIB16 + 1, 0}, "InvalidAsset"}, {{0, GIB16 + 1}, "InvalidAsset"},
  };
  WorldResidency ledger = make_ledger({1, 1});
  // Advances after refused cases too, so ids match case positions: 1 is the refused {0, 0} and 2
  // the accepted {0, 1}. The duplicate check after the loop relies on id 2 being registered.
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.cost));
    const std::uint64_t before = ledger.revision();
    const auto result = ledger.register_asset(AssetId{id}, c.cost);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(ledger.revision(), before + 1);
      EXPECT_EQ(ledger.asset_cost(AssetId{id}), c.cost);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(to_string(result.error()), c.error);
      EXPECT_EQ(ledger.revision(), before);
      EXPECT_EQ(ledger.asset_cost(AssetId{id}), std::nullopt);
    }
    ++id;
  }
  // A known id is refused before its cost is looked at.
  const auto again = ledger.register_asset(AssetId{2}, {0, 0});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), ResidencyError::duplicate_asset(AssetId{2}));
  EXPECT_EQ(to_string(again.error()), "DuplicateAsset(2)");
}

// Ids 0 to MAX_ASSETS - 1 fill the table, so 7 is a known id and MAX_ASSETS the first unknown one.
// Id 0 is an ordinary asset id.
TEST(WorldResidency, full_asset_table_reports_duplicates_before_the_bound) {
  WorldResidency ledger = make_ledger({1, 1});
  for (std::uint64_t id = 0; id < MAX_ASSETS; ++id) {
    ASSERT_TRUE(ledger.register_asset(AssetId{id}, {1, 0}).has_value());
  }
  EXPECT_EQ(ledger.revision(), MAX_ASSETS);
  const LedgerSnapshot before = LedgerSnapshot::of(ledger);
  EXPECT_EQ(ledger.register_asset(AssetId{7}, {1, 0}).error(),
            ResidencyError::duplicate_asset(AssetId{7}));
  EXPECT_EQ(to_string(ledger.register_asset(AssetId{MAX_ASSETS}, {1, 0}).error()), "CatalogBound");
  // The bound comes before the cost check.
  EXPECT_EQ(to_string(ledger.register_asset(AssetId{MAX_ASSETS}, {0, 0}).error()), "CatalogBound");
  EXPECT_EQ(LedgerSnapshot::of(ledger), before);
}

// The order is duplicate cell, too many ids, no ids, then unknown asset. Each case that breaks two
// rules shows which one wins.
TEST(WorldResidency, register_cell_checks_in_order) {
  WorldResidency ledger = make_ledger({1, 1});
  // More than 257 assets are needed so that the list ids(1, 257) is wholly known and can fail only
  // on its length.
  for (std::uint64_t id = 1; id <= 300; ++id) {
    ASSERT_TRUE(ledger.register_asset(AssetId{id}, {1, 0}).has_value());
  }
  // Builds consecutive ids: ids(100, 257) runs from 100 to 356, of which 301 to 356 are not
  // registered.
  auto ids = [](std::uint64_t from, std::uint64_t count) {
    std::vector<AssetId> out;
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(AssetId{from + i});
    return out;
  };
  ASSERT_TRUE(ledger.register_cell({1, -2}, {AssetId{1}}).has_value());

  struct Case {
    const char* name;
    WorldCellId cell;
    std::vector<AssetId> assets;
    std::string error;  // empty when accepted
  };
  // Cell {2, 0} is reused by the refused cases and accepted later, which works only if a refusal
  // leaves no trace of the cell. The cases therefore depend on their order.
  const std::vector<Case> cases = {
      {"duplicate before empty", {1, -2}, {}, "DuplicateCell(WorldCellId { x: 1, z: -2 })"},
      {"duplicate before unknown", {1, -2}, {AssetId{999}}, "DuplicateCell(WorldCellId { x: 1, z: -2 })"},
      {"257 ids", {2, 0}, ids(1, 257), "CatalogBound"},
      {"257 ids, some unknown", {2, 0}, ids(100, 257), "CatalogBound"},
      {"no ids", {2, 0}, {}, "EmptyCell"},
      {"first unknown in list order", {2, 0}, {AssetId{1}, AssetId{9999}, AssetId{8888}}, "UnknownAsset(9999)"},
      {"256 ids", {2, 0}, ids(1, 256), ""},
      {"repeats", {3, 0}, {AssetId{5}, AssetId{5}, AssetId{7}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LedgerSnapshot before = LedgerSnapshot::of(ledger);
    const auto result = ledger.register_cell(c.cell, c.assets);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(ledger.revision(), before.revision + 1);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(to_string(result.error()), c.error);
      EXPECT_EQ(LedgerSnapshot::of(ledger), before);
    }
  }
  EXPECT_EQ(ledger.cell_assets({2, 0}).size(), 256u);
  // Repeated ids are stored once, so the list 5, 5, 7 comes back as 5, 7.
  EXPECT_EQ(ids_of(ledger.cell_assets({3, 0})), (std::vector<AssetId>{AssetId{5}, AssetId{7}}));
  // Asking for a cell that was never registered gives an empty list, not an error.
  EXPECT_TRUE(ledger.cell_assets({9, 9}).empty());
}

TEST(WorldResidency, full_cell_table_reports_duplicates_before_the_bound) {
  WorldResidency ledger = make_ledger({1, 1});
  ASSERT_TRUE(ledger.register_asset(AssetId{1}, {1, 0}).has_value());
  // Quotient and remainder by 64 give each i its own cell: 0 is {-32, -32}, 1 is {-32, -31} and 65
  // is {-31, -31}.
  for (int i = 0; i < static_cast<int>(MAX_CELLS); ++i) {
    ASSERT_TRUE(ledger.register_cell({i / 64 - 32, i % 64 - 32}, {AssetId{1}}).has_value());
  }
  const LedgerSnapshot before = LedgerSnapshot::of(ledger);
  EXPECT_EQ(ledger.register_cell({-32, -32}, {AssetId{1}}).error(),
            ResidencyError::duplicate_cell({-32, -32}));
  // The empty list would be a fault of its own, so this also places the bound before the empty
  // check.
  EXPECT_EQ(to_string(ledger.register_cell({100, 100}, {}).error()), "CatalogBound");
  EXPECT_EQ(LedgerSnapshot::of(ledger), before);
  // The registered cells come back ascending by x, then z.
  const std::vector<WorldCellId> cells = cells_of(ledger.registered_cells());
  EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end()));
  EXPECT_EQ(cells.front(), (WorldCellId{-32, -32}));
  EXPECT_EQ(cells[1], (WorldCellId{-32, -31}));
}

TEST(WorldResidency, spent_revision_refuses_registration_and_commit) {
  WorldResidency ledger = make_ledger({10, 10});
  ASSERT_TRUE(ledger.register_asset(AssetId{1}, {1, 0}).has_value());
  ASSERT_TRUE(ledger.register_cell({0, 0}, {AssetId{1}}).has_value());
  auto plan = ledger.plan(ResidencyRequest{.wanted = {{0, 0}}});
  ASSERT_TRUE(plan.has_value());
  // Set through the probe, since counting up to this value by registering is out of reach. The
  // plan above was made at the earlier revision and is now stale.
  WorldResidencyProbe::set_revision(ledger, ALL_ONES);
  const LedgerSnapshot before = LedgerSnapshot::of(ledger);

  // Identity faults still come first.
  EXPECT_EQ(to_string(ledger.register_asset(AssetId{1}, {1, 0}).error()), "DuplicateAsset(1)");
  EXPECT_EQ(to_string(ledger.register_asset(AssetId{2}, {1, 0}).error()), "RevisionExhausted");
  EXPECT_EQ(to_string(ledger.register_cell({0, 0}, {AssetId{1}}).error()),
            "DuplicateCell(WorldCellId { x: 0, z: 0 })");
  EXPECT_EQ(to_string(ledger.register_cell({1, 0}, {AssetId{1}}).error()), "RevisionExhausted");
  EXPECT_EQ(to_string(ledger.commit_plan(*plan).error()), "StalePlan");
  // Planning still works at the last revision. This plan is current, so it passes the staleness
  // check and the commit fails on the revision instead.
  auto current = ledger.plan(ResidencyRequest{.wanted = {{0, 0}}});
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(to_string(ledger.commit_plan(std::move(*current)).error()), "RevisionExhausted");
  EXPECT_EQ(LedgerSnapshot::of(ledger), before);
}

TEST(WorldResidency, moved_from_ledger_refuses_everything) {
  WorldResidency ledger = make_ledger({10, 10});
  ASSERT_TRUE(ledger.register_asset(AssetId{1}, {1, 0}).has_value());
  ASSERT_TRUE(ledger.register_cell({0, 0}, {AssetId{1}}).has_value());
  const std::uint64_t catalog = ledger.catalog();
  auto plan = ledger.plan(ResidencyRequest{.wanted = {{0, 0}}});
  ASSERT_TRUE(plan.has_value());

  // The identity moves along with the contents. A plan is matched by that identity and not by the
  // ledger object, so the plan made before the move is foreign to the old object and still commits
  // on the new one.
  WorldResidency owner = std::move(ledger);
  EXPECT_EQ(owner.catalog(), catalog);
  EXPECT_EQ(owner.cell_count(), 1u);
  EXPECT_EQ(ledger.catalog(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(ledger.cell_count(), 0u);
  EXPECT_EQ(to_string(ledger.commit_plan(*plan).error()), "ForeignPlan");
  // A moved-from ledger refuses new assets with the same error as one whose revision is spent, so
  // it cannot be filled again by mistake.
  EXPECT_EQ(to_string(ledger.register_asset(AssetId{2}, {1, 0}).error()), "RevisionExhausted");
  EXPECT_TRUE(owner.commit_plan(std::move(*plan)).has_value());
  EXPECT_TRUE(owner.is_resident({0, 0}));
}

TEST(WorldResidency, errors_print_their_kind_and_payload) {
  struct Case {
    ResidencyError error;
    const char* printed;
  };
  using K = ResidencyErrorKind;
  // Includes the extremes of the id and coordinate types, to catch a narrowing or sign change in
  // the printing. The lowest int is written as a subtraction because 2147483648 does not fit in a
  // 32-bit int.
  const Case cases[] = {
      {ResidencyError::plain(K::InvalidBudget), "InvalidBudget"},
      {ResidencyError::plain(K::CatalogBound), "CatalogBound"},
      {ResidencyError::plain(K::InvalidAsset), "InvalidAsset"},
      {ResidencyError::duplicate_asset(AssetId{18446744073709551615ull}),
       "DuplicateAsset(18446744073709551615)"},
      {ResidencyError::duplicate_cell({-2147483647 - 1, 2147483647}),
       "DuplicateCell(WorldCellId { x: -2147483648, z: 2147483647 })"},
      {ResidencyError::unknown_asset(AssetId{9}), "UnknownAsset(9)"},
      {ResidencyError::unknown_cell({2, -1}), "UnknownCell(WorldCellId { x: 2, z: -1 })"},
      {ResidencyError::conflicting_eviction({0, 3}), "ConflictingEviction(WorldCellId { x: 0, z: 3 })"},
      {ResidencyError::plain(K::EmptyCell), "EmptyCell"},
      {ResidencyError::plain(K::RequestBound), "RequestBound"},
      {ResidencyError::plain(K::InvalidWorkBudget), "InvalidWorkBudget"},
      {ResidencyError::work_budget(32, 16), "WorkBudget { required_asset_visits: 32, budget: 16 }"},
      {ResidencyError::over_budget({130, 0}, {100, 1}),
       "OverBudget { required: ResidencyBytes { geometry: 130, textures: 0 }, "
       "budget: ResidencyBudget { geometry: 100, textures: 1 } }"},
      {ResidencyError::plain(K::StalePlan), "StalePlan"},
      {ResidencyError::plain(K::ForeignPlan), "ForeignPlan"},
      {ResidencyError::plain(K::RevisionExhausted), "RevisionExhausted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(c.error), c.printed);
    // The stream operator must give the same text as to_string, as the other tests stream errors
    // into their failure messages.
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.printed);
  }
}

}  // namespace
}  // namespace kelvo::engine::residency
