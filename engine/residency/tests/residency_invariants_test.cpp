// Randomized checks: the ledger against a plain reference of its rules, the
// cell index against brute force, and the invariants after every call.

#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "kelvo/engine/residency/world_cell_spatial.hpp"
#include "kelvo/engine/residency/world_residency.hpp"
#include "residency_probe.hpp"

namespace kelvo::engine::residency {
namespace {

using CellSet = std::set<WorldCellId>;
using AssetSet = std::set<AssetId>;

// Drives the ledger with random registrations, plans and commits, and compares each plan or
// refusal with a slow reference computed from ordered sets. The reference fills this struct, and
// expect_same_plan compares it field by field with the real plan. Scenario makes the calls from a
// seeded generator, takes a snapshot before each step and checks the ledger's invariants
// afterwards. A second test builds random spatial indexes and compares their queries with a scan
// over all cells.
struct ReferencePlan {
  std::vector<WorldCellId> load_cells, evict_cells, resident, held, target;
  std::vector<AssetId> load_assets, unload_assets;
  ResidencyBytes resident_bytes;
  std::uint64_t required_asset_visits = 0;
};

// An asset shared by several cells appears once. An unregistered cell adds nothing, because
// cell_assets returns an empty span for it.
AssetSet assets_of(const WorldResidency& ledger, const CellSet& cells) {
  AssetSet out;
  for (const WorldCellId cell : cells) {
    for (const AssetId id : ledger.cell_assets(cell)) out.insert(id);
  }
  return out;
}

// Each id must be registered, since the optional cost is dereferenced unchecked. Taking a set
// means a shared asset is charged once.
ResidencyBytes cost_of(const WorldResidency& ledger, const AssetSet& assets) {
  ResidencyBytes total;
  for (const AssetId id : assets) {
    const ResidencyBytes cost = *ledger.asset_cost(id);
    total.geometry += cost.geometry;
    total.textures += cost.textures;
  }
  return total;
}

// Keeps the ascending order of a, so the result compares directly with the plan's lists: {1, 2, 3}
// minus {2} gives {1, 3}.
template <class T>
std::vector<T> minus(const std::set<T>& a, const std::set<T>& b) {
  std::vector<T> out;
  for (const T& v : a) {
    if (!b.contains(v)) out.push_back(v);
  }
  return out;
}

// The planning rules written as directly as possible over ordered sets and
// maps, reading the ledger only through its public view.
fw::Expected<ReferencePlan, ResidencyError> reference_plan(const WorldResidency& ledger,
                                                           const ResidencyRequest& request,
                                                           std::uint64_t work_budget) {
  using K = ResidencyErrorKind;
  // The limits are written as numbers here, so a changed constant in the library shows up as a
  // mismatch instead of moving both sides.
  if (work_budget > 33554432) return fw::unexpected(ResidencyError::plain(K::InvalidWorkBudget));
  for (const auto* list : {&request.wanted, &request.retained, &request.additional, &request.evict}) {
    // Sizes are taken before the lists become sets, so duplicates count.
    if (list->size() > 4096) return fw::unexpected(ResidencyError::plain(K::RequestBound));
  }
  CellSet target(request.wanted.begin(), request.wanted.end());
  CellSet held(request.retained.begin(), request.retained.end());
  held.insert(request.additional.begin(), request.additional.end());
  // Held is retained plus additional, and target is wanted plus held, so a held cell is also a
  // target.
  target.insert(held.begin(), held.end());
  const CellSet old_resident(ledger.resident().begin(), ledger.resident().end());
  // A cell that is both resident and targeted counts twice. With A resident holding 3 assets, and
  // A and B targeted with B holding 2, the sum is 3 + 3 + 2 = 8 and the work is 16 * 8 = 128.
  std::uint64_t sum = 0;
  for (const WorldCellId cell : old_resident) sum += ledger.cell_assets(cell).size();
  for (const WorldCellId cell : target) {
    // An unknown target cell is reported ahead of the work budget, and the set order makes it the
    // lowest such cell.
    if (!ledger.has_cell(cell)) return fw::unexpected(ResidencyError::unknown_cell(cell));
    sum += ledger.cell_assets(cell).size();
  }
  if (16 * sum > work_budget) return fw::unexpected(ResidencyError::work_budget(16 * sum, work_budget));
  const CellSet eviction(request.evict.begin(), request.evict.end());
  // Eviction cells add nothing to the work sum and are checked only once it has passed.
  for (const WorldCellId cell : eviction) {
    if (!ledger.has_cell(cell)) return fw::unexpected(ResidencyError::unknown_cell(cell));
    if (target.contains(cell)) return fw::unexpected(ResidencyError::conflicting_eviction(cell));
  }
  const ResidencyBytes required = cost_of(ledger, assets_of(ledger, target));
  // Target cells are never dropped, so if they alone do not fit, no eviction can help.
  if (!fits(required, ledger.budget())) {
    return fw::unexpected(ResidencyError::over_budget(required, ledger.budget()));
  }
  CellSet resident = target;
  std::vector<std::pair<std::uint64_t, WorldCellId>> candidates;
  for (const WorldCellId cell : old_resident) {
    if (eviction.contains(cell)) continue;
    resident.insert(cell);
    // Only resident cells that are neither targeted nor asked out may be dropped to make room.
    if (!target.contains(cell)) candidates.push_back({*ledger.stamp(cell), cell});
  }
  // Oldest stamp first. Cells of one commit's target share a stamp, so the cell id settles those
  // ties.
  std::sort(candidates.begin(), candidates.end());
  for (const auto& [stamp, cell] : candidates) {
    // The cost is recomputed after each drop because a shared asset frees nothing until its last
    // cell goes. With a budget of 100, a target of 60 and two unshared candidates of 30, the total
    // is 120; dropping the older leaves 90 and the newer stays. If all candidates go, only the
    // target remains, which is known to fit.
    if (fits(cost_of(ledger, assets_of(ledger, resident)), ledger.budget())) break;
    resident.erase(cell);
  }
  // Assets are compared as unions over cells, so an evicted cell's asset is not unloaded while
  // another resident cell uses it.
  const AssetSet old_assets = assets_of(ledger, old_resident);
  const AssetSet new_assets = assets_of(ledger, resident);
  ReferencePlan plan;
  plan.load_cells = minus(resident, old_resident);
  plan.evict_cells = minus(old_resident, resident);
  plan.load_assets = minus(new_assets, old_assets);
  plan.unload_assets = minus(old_assets, new_assets);
  plan.resident.assign(resident.begin(), resident.end());
  plan.held.assign(held.begin(), held.end());
  plan.target.assign(target.begin(), target.end());
  plan.resident_bytes = cost_of(ledger, new_assets);
  plan.required_asset_visits = 16 * sum;
  return plan;
}

// The ASSERT macros return from this helper only, so the caller has to test for a fatal failure
// itself.
void expect_invariants(const WorldResidency& ledger) {
  const std::vector<WorldCellId> resident = cells_of(ledger.resident());
  // The predicate matches a neighbouring pair that is not strictly ascending, so it catches
  // duplicates as well as disorder.
  ASSERT_TRUE(std::adjacent_find(resident.begin(), resident.end(),
                                 [](WorldCellId a, WorldCellId b) { return !(a < b); }) == resident.end());
  const std::vector<WorldCellId> held = cells_of(ledger.held());
  ASSERT_TRUE(std::adjacent_find(held.begin(), held.end(),
                                 [](WorldCellId a, WorldCellId b) { return !(a < b); }) == held.end());
  for (const WorldCellId cell : resident) {
    ASSERT_TRUE(ledger.has_cell(cell));
    ASSERT_TRUE(ledger.stamp(cell).has_value());
    ASSERT_LE(*ledger.stamp(cell), ledger.revision());
  }
  // Covers the non-resident cells too: a stamp must exist exactly when the cell is resident.
  for (const WorldCellId cell : ledger.registered_cells()) {
    ASSERT_EQ(ledger.stamp(cell).has_value(), ledger.is_resident(cell));
  }
  const CellSet set(resident.begin(), resident.end());
  // The ledger's stored total must equal one recomputed from the distinct assets of its resident
  // cells.
  ASSERT_EQ(ledger.resident_bytes(), cost_of(ledger, assets_of(ledger, set)));
  ASSERT_TRUE(fits(ledger.resident_bytes(), ledger.budget()));
}

void expect_same_plan(const ResidencyPlan& plan, const ReferencePlan& reference) {
  EXPECT_EQ(cells_of(plan.load_cells()), reference.load_cells);
  EXPECT_EQ(cells_of(plan.evict_cells()), reference.evict_cells);
  EXPECT_EQ(ids_of(plan.load_assets()), reference.load_assets);
  EXPECT_EQ(ids_of(plan.unload_assets()), reference.unload_assets);
  EXPECT_EQ(cells_of(plan.resident()), reference.resident);
  EXPECT_EQ(cells_of(plan.held()), reference.held);
  EXPECT_EQ(cells_of(plan.target()), reference.target);
  EXPECT_EQ(plan.resident_bytes(), reference.resident_bytes);
  EXPECT_EQ(plan.required_asset_visits(), reference.required_asset_visits);
}

// Every random choice comes from one generator, so the order of draws is part of the scenario:
// adding or moving a draw changes all the steps after it.
class Scenario {
public:
  explicit Scenario(std::uint64_t seed) : rng_(seed) {}

  WorldCellId random_cell(int reach) {
    std::uniform_int_distribution<int> d(-reach, reach);
    return {d(rng_), d(rng_)};
  }
  // Mostly registered cells, so that plans get past the identity checks.
  std::vector<WorldCellId> random_cells(const WorldResidency& ledger, int max_count) {
    const std::vector<WorldCellId> known = cells_of(ledger.registered_cells());
    std::vector<WorldCellId> out(pick(0, max_count));
    for (WorldCellId& cell : out) {
      // The empty test comes first because known.size() - 1 would wrap on an empty list. Stray
      // cells reach out to 5 while registered ones stop at 4, so some are certain to be unknown.
      cell = known.empty() || chance(0.05) ? random_cell(5) : known[pick(0, known.size() - 1)];
    }
    return out;
  }
  std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  void run(int steps) {
    WorldResidency ledger =
        make_ledger({pick(100, 300), chance(0.3) ? 1 : pick(20, 200)});
    // Has its own catalog identity and serves only as the wrong ledger for a plan.
    WorldResidency other = make_ledger({1000, 1000});
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE(step);
      const LedgerSnapshot before = LedgerSnapshot::of(ledger);
      const std::uint64_t roll = pick(0, 99);
      // Of 100 rolls, 12 register an asset, 12 register a cell and 76 make a plan.
      if (roll < 12) {
        const AssetId id{pick(1, 60)};
        const ResidencyBytes cost{pick(0, 80), chance(0.5) ? 0 : pick(0, 20)};
        check_registration(ledger, before, ledger.register_asset(id, cost));
      } else if (roll < 24) {
        std::vector<AssetId> ids(pick(0, 5));
        // Assets are registered with ids up to 60, so 61 to 64 are always unknown. The list may
        // also be empty or hold repeats, which reaches further registration rules.
        for (AssetId& id : ids) id = AssetId{pick(1, 64)};
        check_registration(ledger, before, ledger.register_cell(random_cell(4), ids));
      } else {
        ResidencyRequest request{.wanted = random_cells(ledger, 4),
                                 .retained = random_cells(ledger, 2),
                                 .additional = random_cells(ledger, 2),
                                 .evict = random_cells(ledger, 1)};
        if (chance(0.3)) {  // the city world's shape: evict what is resident and not wanted
          request.evict.clear();
          const CellSet wanted(request.wanted.begin(), request.wanted.end());
          for (const WorldCellId cell : ledger.resident()) {
            // Wanted cells are skipped because evicting one would be refused as a conflict.
            // Retained and additional are cleared next for the same reason, as they also belong to
            // the target.
            if (!wanted.contains(cell) && chance(0.7)) request.evict.push_back(cell);
          }
          request.retained.clear();
          request.additional.clear();
        }
        // One plan in five gets a tight work budget. At 200, twelve counted assets pass with 192
        // and thirteen fail with 208.
        const std::uint64_t work = chance(0.2) ? pick(0, 200) : MAX_WORK_BUDGET;
        const auto expected = reference_plan(ledger, request, work);
        auto plan = ledger.plan_with_budget(request, work);
        // Planning must leave the ledger untouched whether it succeeds or is refused.
        ASSERT_EQ(LedgerSnapshot::of(ledger), before);
        ASSERT_EQ(plan.has_value(), expected.has_value())
            << (plan ? std::string("plan") : to_string(plan.error()));
        if (!plan) {
          EXPECT_EQ(plan.error(), expected.error());
          ++refusals_[plan.error().kind];
          // Skipping the invariant check loses nothing, as the snapshot has just shown the ledger
          // to be unchanged.
          continue;
        }
        expect_same_plan(*plan, *expected);
        ++plans_;
        const CellSet asked_out(request.evict.begin(), request.evict.end());
        for (const WorldCellId cell : plan->evict_cells()) {
          // An evicted cell that the request did not name was dropped to fit the budget.
          if (!asked_out.contains(cell)) ++budget_evictions_;
        }
        // Fate 0 offers the plan to the wrong ledger, 1 commits it twice, 2 to 8 commit it once,
        // and 9 drops it.
        const std::uint64_t fate = pick(0, 9);
        if (fate == 0) {
          const LedgerSnapshot other_before = LedgerSnapshot::of(other);
          EXPECT_EQ(other.commit_plan(*plan).error().kind, ResidencyErrorKind::ForeignPlan);
          EXPECT_EQ(LedgerSnapshot::of(other), other_before);
        } else if (fate == 1) {
          // The copy commits first, so the original is out of date when offered next and must be
          // refused without any change.
          ResidencyPlan first = *plan;
          ASSERT_TRUE(ledger.commit_plan(std::move(first)).has_value());
          const LedgerSnapshot after = LedgerSnapshot::of(ledger);
          EXPECT_EQ(ledger.commit_plan(std::move(*plan)).error().kind, ResidencyErrorKind::StalePlan);
          EXPECT_EQ(LedgerSnapshot::of(ledger), after);
        } else if (fate < 9) {
          // The commit moves from the plan, so a copy is kept for the comparisons.
          const ResidencyPlan copy = *plan;
          ASSERT_TRUE(ledger.commit_plan(std::move(*plan)).has_value());
          EXPECT_EQ(ledger.revision(), before.revision + 1);
          EXPECT_EQ(cells_of(ledger.resident()), cells_of(copy.resident()));
          EXPECT_EQ(cells_of(ledger.held()), cells_of(copy.held()));
          EXPECT_EQ(ledger.resident_bytes(), copy.resident_bytes());
          // The whole target takes the new revision as its stamp, including cells that were
          // already resident, and this is what makes them the last to be dropped later.
          for (const WorldCellId cell : copy.target()) EXPECT_EQ(ledger.stamp(cell), ledger.revision());
          ++commits_;
        }
      }
      expect_invariants(ledger);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  // Read by the test after the run to prove that the random calls reached the interesting paths.
  // Commits made under fate 1 are not counted.
  int plans_ = 0;
  int commits_ = 0;
  int budget_evictions_ = 0;  // cells dropped to make room, not because the request said so
  std::map<ResidencyErrorKind, int> refusals_;

private:
  void check_registration(const WorldResidency& ledger, const LedgerSnapshot& before,
                          const fw::Expected<void, ResidencyError>& result) {
    // Success moves the revision by exactly one, and a refusal must leave the full snapshot equal.
    if (result) {
      EXPECT_EQ(ledger.revision(), before.revision + 1);
    } else {
      EXPECT_EQ(LedgerSnapshot::of(ledger), before) << result.error();
    }
  }

  std::mt19937_64 rng_;
};

TEST(ResidencyInvariants, random_calls_match_the_rules_and_keep_the_books) {
  int plans = 0, commits = 0, budget_evictions = 0;
  std::map<ResidencyErrorKind, int> refusals;
  // Forty seeds of 400 steps give 16000 calls, of which about three quarters are plans.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Scenario scenario(seed);
    scenario.run(400);
    if (HasFatalFailure()) return;
    plans += scenario.plans_;
    commits += scenario.commits_;
    budget_evictions += scenario.budget_evictions_;
    for (const auto& [kind, n] : scenario.refusals_) refusals[kind] += n;
  }
  // The scenario must exercise the paths, not just the refusals.
  EXPECT_GT(plans, 2000);
  EXPECT_GT(commits, 1500);
  EXPECT_GT(budget_evictions, 80) << plans << " plans, " << commits << " commits";
  using K = ResidencyErrorKind;
  for (const K kind : {K::UnknownCell, K::ConflictingEviction, K::WorkBudget, K::OverBudget}) {
    // A kind that never occurred reads as 0 from the map and so fails the check.
    EXPECT_GT(refusals[kind], 20) << kind_name(kind);
  }
}

TEST(ResidencyInvariants, random_queries_match_brute_force) {
  std::mt19937_64 rng(7);
  auto uniform = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::set<WorldCellId> used;
    std::vector<CellBounds> bounds;
    const int count = std::uniform_int_distribution<int>(1, 300)(rng);
    // Draws until there are enough distinct cells, since build refuses duplicates. The grid has 81
    // * 81 = 6561 cells, far above the 300 needed.
    while (static_cast<int>(bounds.size()) < count) {
      const WorldCellId cell{std::uniform_int_distribution<int>(-40, 40)(rng),
                             std::uniform_int_distribution<int>(-40, 40)(rng)};
      if (!used.insert(cell).second) continue;
      const double x = uniform(-100, 100), z = uniform(-100, 100);
      // Rectangles are placed independently of the cell ids, so they can overlap and the tree
      // cannot lean on id order.
      bounds.push_back({.bounds = {.min = {x, z}, .max = {x + uniform(0, 8), z + uniform(0, 8)}},
                        .cell = cell});
    }
    // The ledger knows every index cell and a few more; some are resident.
    WorldResidency ledger = make_ledger({1u << 30, 1});
    std::uint64_t id = 1;
    std::vector<WorldCellId> registered(used.begin(), used.end());
    // These lie beyond the -40 to 40 grid, so the index never holds them. When resident, they must
    // come back as retained and not as evicted.
    for (int extra = 0; extra < 5; ++extra) registered.push_back({1000 + extra, 0});
    std::vector<WorldCellId> resident;
    for (const WorldCellId cell : registered) {
      // Each cell gets its own one-byte asset, at most 305 bytes in total, so the budget never
      // forces a cell out.
      ASSERT_TRUE(ledger.register_asset(AssetId{id}, {1, 0}).has_value());
      ASSERT_TRUE(ledger.register_cell(cell, {AssetId{id}}).has_value());
      ++id;
      if (std::bernoulli_distribution(0.3)(rng)) resident.push_back(cell);
    }
    auto plan = ledger.plan(ResidencyRequest{.wanted = resident});
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(ledger.commit_plan(std::move(*plan)).has_value());

    CellSpatialIndex index = CellSpatialIndex::build(bounds).value();
    // With no interests, nothing is selected and every resident cell in the index is evicted.
    std::vector<CellInterest> interests(std::uniform_int_distribution<int>(0, 8)(rng));
    for (CellInterest& interest : interests) {
      const double x = uniform(-120, 120), z = uniform(-120, 120);
      // Half of the interests are single points, the rest squares.
      const double extent = std::bernoulli_distribution(0.5)(rng) ? 0.0 : uniform(0, 20);
      interest.min = {x, z};
      interest.max = {x + extent, z + extent};
      interest.enter_radius = uniform(0, 30);
      // Built on top of the enter radius, because an interest whose keep radius is smaller is
      // invalid.
      interest.keep_radius = interest.enter_radius + uniform(0, 36);
    }
    auto selection = index.query(ledger, interests, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
    ASSERT_TRUE(selection.has_value()) << selection.error();

    std::vector<WorldCellId> selected, evicted, retained;
    // The index lists its cells in ascending order, so selected needs no sort before the
    // comparison.
    for (const CellBounds& b : index.cells()) {
      const bool resident_cell = ledger.is_resident(b.cell);
      bool in = false;
      for (const CellInterest& interest : interests) {
        // A resident cell is held to the wider keep radius. With radii 10 and 20, a cell 15 away
        // stays if resident but is not newly selected.
        const double radius = resident_cell ? interest.keep_radius : interest.enter_radius;
        in = in || radius * radius >= squared_gap(b.bounds, {interest.min, interest.max});
      }
      if (in) selected.push_back(b.cell);
    }
    const std::set<WorldCellId> selected_set(selected.begin(), selected.end());
    retained = selected;
    for (const WorldCellId cell : ledger.resident()) {
      if (!index.contains(cell)) {
        retained.push_back(cell);
      } else if (!selected_set.contains(cell)) {
        evicted.push_back(cell);
      }
    }
    // Resident cells outside the index were appended at the end, while the query returns a merged,
    // ordered list.
    std::sort(retained.begin(), retained.end());
    EXPECT_EQ(selection->selected, selected);
    EXPECT_EQ(selection->retained, retained);
    EXPECT_EQ(selection->evicted, evicted);
    EXPECT_TRUE(selection->additional.empty());
    EXPECT_EQ(selection->selected_count, selected.size());
    EXPECT_EQ(selection->evicted_count, evicted.size());
    // The bound is worked out before the walk, and the work counted during it must not exceed that
    // figure.
    EXPECT_LE(selection->node_visits + selection->entry_tests, selection->visit_bound);
  }
}

}  // namespace
}  // namespace kelvo::engine::residency
