/*
 * Exercises the spatial index that chooses which cells should be resident near a set of interests.
 * The tests first check how the index is built: input validation, the split rule and the pre-order
 * tree over a reordered entry array. They then query it against a ledger and check the order of
 * errors, the enter and keep radii, the work counters and the output limit. A query reads the
 * ledger's resident cells but does not change them, while the index remembers which ledger catalog
 * it last checked, so index objects used for queries are not const.
 */
#include "kelvo/engine/residency/world_cell_spatial.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kelvo/engine/residency/world_residency.hpp"
#include "residency_probe.hpp"

namespace kelvo::engine::residency {
namespace {

// Both values must be rejected wherever a coordinate or radius is read. NaN compares false with
// everything, so a test such as min > max alone would let it through.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The city world's squares: cell (x, z) covers [x*size, (x+1)*size] on both axes.
CellBounds square(WorldCellId cell, double size = 1.0) {
  return {.bounds = {.min = {cell.x * size, cell.z * size}, .max = {(cell.x + 1) * size, (cell.z + 1) * size}},
          .cell = cell};
}

CellBounds rect(WorldCellId cell, double min_x, double min_z, double max_x, double max_z) {
  return {.bounds = {.min = {min_x, min_z}, .max = {max_x, max_z}}, .cell = cell};
}

// Walks x outside and z inside, so the result is already in ascending cell order: grid(2, 2) gives
// (0, 0), (0, 1), (1, 0), (1, 1). Tests rely on this when they compare a sorted query result with
// a grid directly.
std::vector<WorldCellId> grid(int width, int depth, int x0 = 0, int z0 = 0) {
  std::vector<WorldCellId> out;
  for (int x = 0; x < width; ++x) {
    for (int z = 0; z < depth; ++z) out.push_back({x0 + x, z0 + z});
  }
  return out;
}

std::vector<CellBounds> squares(const std::vector<WorldCellId>& cells) {
  std::vector<CellBounds> out;
  for (const WorldCellId cell : cells) out.push_back(square(cell));
  return out;
}

// Returns a value and so cannot use ASSERT. It is meant for input that must be accepted; tests of
// refused input call CellSpatialIndex::build themselves.
CellSpatialIndex build_index(std::vector<CellBounds> cells) {
  auto index = CellSpatialIndex::build(std::move(cells));
  if (!index) ADD_FAILURE() << index.error();
  return std::move(index).value();
}

// A ledger registering `cells` (one asset each) with `resident` committed.
WorldResidency ledger_with(const std::vector<WorldCellId>& cells,
                           const std::vector<WorldCellId>& resident = {}) {
  // Each cell costs one byte of geometry, so even 4096 cells fit easily and no resident cell is
  // ever pushed out by the byte budget.
  WorldResidency ledger = make_ledger({1u << 30, 1});
  std::uint64_t id = 1;
  for (const WorldCellId cell : cells) {
    EXPECT_TRUE(ledger.register_asset(AssetId{id}, {1, 0}).has_value());
    EXPECT_TRUE(ledger.register_cell(cell, {AssetId{id}}).has_value());
    ++id;
  }
  // With no resident cells there is no commit at all, and the ledger is left with registrations
  // only.
  if (!resident.empty()) {
    auto plan = ledger.plan(ResidencyRequest{.wanted = resident});
    EXPECT_TRUE(plan.has_value()) << plan.error();
    EXPECT_TRUE(ledger.commit_plan(std::move(*plan)).has_value());
  }
  return ledger;
}

// A region without extent, so the distance to a cell is the distance from the point to the nearest
// part of its rectangle, and 0 when the point lies in it or on its edge.
CellInterest point(double x, double z, double enter, double keep) {
  return {.min = {x, z}, .max = {x, z}, .enter_radius = enter, .keep_radius = keep};
}

TEST(CellSpatialIndex, build_checks_count_regions_and_duplicates_in_input_order) {
  const double big = 1e12;
  // The next double above the limit, which makes this the tightest test that 1e12 is allowed and
  // anything larger is not.
  const double beyond = std::nextafter(1e12, INF);
  struct Case {
    const char* name;
    std::vector<CellBounds> cells;
    std::string error;  // empty when accepted
  };
  // Records are checked one after the other, and the first bad one decides. With (1, 2) twice
  // followed by a NaN record the duplicate is reported; with the NaN record between the two
  // copies, the region error comes first. The grid(64, 64) case holds 4096 cells, the largest
  // count accepted. A rectangle may shrink to a point, since min equal to max is not inverted.
  const std::vector<Case> cases = {
      {"no cells", {}, "CatalogBound"},
      {"4097 cells", squares(grid(64, 64)), ""},  // replaced below
      {"one cell", {square({0, 0})}, ""},
      {"a point", {rect({0, 0}, 3, 4, 3, 4)}, ""},
      {"coordinates at the limit", {rect({0, 0}, -big, -big, big, big)}, ""},
      {"x beyond the limit", {rect({0, 0}, 0, 0, beyond, 1)}, "InvalidRegion"},
      {"z beyond the negative limit", {rect({0, 0}, 0, -beyond, 1, 1)}, "InvalidRegion"},
      {"not a number", {rect({0, 0}, NaN, 0, 1, 1)}, "InvalidRegion"},
      {"infinity", {rect({0, 0}, 0, 0, 1, INF)}, "InvalidRegion"},
      {"min x above max x", {rect({0, 0}, 2, 0, 1, 1)}, "InvalidRegion"},
      {"min z above max z", {rect({0, 0}, 0, 2, 1, 1)}, "InvalidRegion"},
      {"duplicate", {square({1, 2}), square({3, 3}), square({1, 2})},
       "DuplicateCell(WorldCellId { x: 1, z: 2 })"},
      {"duplicate before an invalid record",
       {square({1, 2}), square({1, 2}), rect({5, 5}, NaN, 0, 0, 0)},
       "DuplicateCell(WorldCellId { x: 1, z: 2 })"},
      {"invalid record before a duplicate",
       {square({1, 2}), rect({5, 5}, NaN, 0, 0, 0), square({1, 2})}, "InvalidRegion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = CellSpatialIndex::build(c.cells);
    if (c.error.empty()) {
      ASSERT_TRUE(index.has_value()) << index.error();
      EXPECT_EQ(index->cell_count(), c.cells.size());
      // 0 means that no ledger has been checked yet; building the index does not need one.
      EXPECT_EQ(index->checked_catalog(), 0u);
    } else {
      ASSERT_FALSE(index.has_value());
      EXPECT_EQ(to_string(index.error()), c.error);
    }
  }
  // 4096 cells plus one. The extra cell (-1, -1) lies outside the grid and has a valid region, so
  // neither a duplicate nor a bad record can cause the error: only the count is left. An empty
  // list gives the same error kind.
  std::vector<CellBounds> too_many = squares(grid(64, 64));
  too_many.push_back(square({-1, -1}));
  EXPECT_EQ(to_string(CellSpatialIndex::build(too_many).error()), "CatalogBound");
}

TEST(CellSpatialIndex, leaves_hold_at_most_eight_and_split_at_the_middle) {
  struct Case {
    int cells;
    std::vector<std::pair<std::size_t, std::size_t>> leaves;  // ranges in pre-order
  };
  // A range of more than eight is cut at half its length, rounded down. Nine entries become 4 and
  // 5. Seventeen become 8 and 9; the first half is a leaf, and the second is cut again at 8 + 4 =
  // 12, giving [8, 12) and [12, 17).
  const Case cases[] = {
      {1, {{0, 1}}},
      {8, {{0, 8}}},
      {9, {{0, 4}, {4, 9}}},
      {17, {{0, 8}, {8, 12}, {12, 17}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    const CellSpatialIndex index = build_index(squares(grid(c.cells, 1)));
    std::vector<std::pair<std::size_t, std::size_t>> leaves;
    // Pre-order visits the left child before the right, so the collected leaf ranges come out from
    // left to right and can be compared without sorting.
    for (const CellIndexNode& node : index.nodes()) {
      if (node.is_leaf()) leaves.emplace_back(node.start, node.end);
    }
    EXPECT_EQ(leaves, c.leaves);
    EXPECT_EQ(index.nodes()[0].is_leaf(), c.cells <= 8);
  }
}

TEST(CellSpatialIndex, splits_the_longer_axis_by_centre_in_total_order) {
  // A row along z: the root splits along z, the left leaf holds the four
  // smallest z whatever the cell order says.
  std::vector<CellBounds> column;
  // The cell x falls from 100 to 92 while z rises, so ordering by cell would reverse the expected
  // entries. The union is 1 wide and 9 deep, which makes z the longer axis.
  for (int i = 0; i < 9; ++i) column.push_back(rect({100 - i, 0}, 0, i, 1, i + 1));
  const CellSpatialIndex by_z = build_index(column);
  std::vector<int> left_z;
  // The left leaf has 9 / 2 = 4 entries, so only the first four are examined.
  for (std::size_t i = 0; i < 4; ++i) left_z.push_back(static_cast<int>(by_z.entries()[i].bounds.min.z));
  EXPECT_EQ(left_z, (std::vector<int>{0, 1, 2, 3}));

  // Equal extents split along x; -0.0 sorts before +0.0 although its cell is larger.
  std::vector<CellBounds> row;
  row.push_back(rect({5, 0}, -0.0, 0, -0.0, 0));
  row.push_back(rect({1, 0}, 0.0, 0, 0.0, 0));
  // The last rectangle reaches x = 7 and each of these spans z from 0 to 7, so the union is 7 by 7
  // and the axes tie. Had z been chosen, the first two records would tie at centre 0 and (1, 0)
  // would come first by cell order.
  for (int i = 1; i <= 7; ++i) row.push_back(rect({-i, 0}, i, 0, i, 7));
  const CellSpatialIndex by_x = build_index(row);
  // An ordinary < treats -0.0 and 0.0 as equal and would fall back to cell order, putting (1, 0)
  // first. Only a total order of doubles gives this result.
  EXPECT_EQ(by_x.entries()[0].cell, (WorldCellId{5, 0}));
  EXPECT_EQ(by_x.entries()[1].cell, (WorldCellId{1, 0}));
  EXPECT_EQ(by_x.entries()[2].cell, (WorldCellId{-1, 0}));

  // Equal centres fall back to cell order.
  std::vector<CellBounds> stacked;
  // The cells are added in descending order, (9, 0) down to (1, 8), with identical rectangles.
  // Leaving ties in input order would therefore fail the check.
  for (int i = 0; i < 9; ++i) stacked.push_back(rect({9 - i, i}, 0, 0, 2, 1));
  const CellSpatialIndex tied = build_index(stacked);
  // Looks at the four entries of the left leaf, which must be in strictly ascending cell order.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_LT(tied.entries()[i - 1].cell, tied.entries()[i].cell);
}

TEST(CellSpatialIndex, tree_is_preorder_with_exact_unions) {
  // Negative offsets make the grid cross zero on both axes, and its 4096 cells are the largest
  // accepted catalog.
  std::vector<WorldCellId> cells = grid(64, 64, -32, -20);
  const CellSpatialIndex index = build_index(squares(cells));
  const auto nodes = index.nodes();
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0].start, 0u);
  EXPECT_EQ(nodes[0].end, 4096u);
  // Counts how often each entry falls in a leaf. Together with the final loop it shows that the
  // leaves split the entries without gaps or overlaps.
  std::vector<std::uint8_t> seen(index.entries().size(), 0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const CellIndexNode& node = nodes[i];
    ASSERT_LT(node.start, node.end);
    // Recomputes the union from the entries themselves, not from the child nodes, so an error in a
    // child cannot hide in its parent.
    GroundRect expected = index.entries()[node.start].bounds;
    for (std::size_t e = node.start; e < node.end; ++e) {
      const GroundRect& r = index.entries()[e].bounds;
      expected.min.x = std::min(expected.min.x, r.min.x);
      expected.min.z = std::min(expected.min.z, r.min.z);
      expected.max.x = std::max(expected.max.x, r.max.x);
      expected.max.z = std::max(expected.max.z, r.max.z);
    }
    // Exact equality is right here: a union only picks existing coordinates by min and max, so no
    // rounding can occur. A box that is too small would wrongly prune cells, and one that is too
    // large would cost needless visits.
    EXPECT_EQ(node.bounds, expected);
    if (node.is_leaf()) {
      EXPECT_LE(node.entry_count(), MAX_LEAF_ENTRIES);
      for (std::size_t e = node.start; e < node.end; ++e) ++seen[e];
    } else {
      EXPECT_GT(node.entry_count(), MAX_LEAF_ENTRIES);
      const CellIndexNode& left = nodes[node.children->left];
      // Children are indices into the node array. The left one is the next node, while the right
      // one follows the whole left subtree, so its index has to be stored.
      const CellIndexNode& right = nodes[node.children->right];
      EXPECT_EQ(node.children->left, i + 1);  // pre-order: the left subtree follows at once
      EXPECT_EQ(left.start, node.start);
      EXPECT_EQ(left.end, node.start + node.entry_count() / 2);
      EXPECT_EQ(right.start, left.end);
      EXPECT_EQ(right.end, node.end);
    }
  }
  for (const std::uint8_t count : seen) EXPECT_EQ(count, 1);
  // cells() is ordered by cell, whereas entries() is ordered by the splits of the tree; they are
  // separate views of the same records.
  EXPECT_TRUE(std::is_sorted(index.cells().begin(), index.cells().end(),
                             [](const CellBounds& a, const CellBounds& b) { return a.cell < b.cell; }));
}

TEST(CellSpatialIndex, query_checks_interests_then_limits_then_work) {
  const std::vector<WorldCellId> cells = grid(10, 10);
  // The first ten cells of the grid, (0, 0) to (0, 9). They supply the + 10 in the visit bound
  // below.
  const std::vector<WorldCellId> resident(cells.begin(), cells.begin() + 10);
  const WorldResidency ledger = ledger_with(cells, resident);
  CellSpatialIndex index = build_index(squares(cells));
  const CellInterest good = point(0, 0, 1, 2);
  const std::vector<CellInterest> two(2, good);
  const std::vector<CellInterest> sixty_five(65, good);

  struct Case {
    const char* name;
    std::vector<CellInterest> interests;
    std::size_t visit_budget;
    std::size_t output_budget;
    std::string error;  // empty when accepted
  };
  // Cases with two faults show the order: a bad interest is reported even when both limits are too
  // large as well. A radius of -0.0 passes because it is not less than zero, and keep may equal
  // 1e12 but not exceed it. The last two cases place the visit budget one below the bound and
  // exactly on it.
  const std::vector<Case> cases = {
      {"65 interests", sixty_five, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, "InvalidInterest"},
      {"enter radius -0.0", {point(0, 0, -0.0, 0)}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, ""},
      {"enter radius -1", {point(0, 0, -1, 2)}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, "InvalidInterest"},
      {"enter above keep", {point(0, 0, 3, 2)}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, "InvalidInterest"},
      {"keep above 1e12", {point(0, 0, 1, std::nextafter(1e12, INF))}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, "InvalidInterest"},
      {"keep at 1e12", {point(0, 0, 1, 1e12)}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, ""},
      {"enter not a number", {point(0, 0, NaN, 2)}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, "InvalidInterest"},
      {"keep not a number", {point(0, 0, 1, NaN)}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, "InvalidInterest"},
      {"keep infinite", {point(0, 0, 1, INF)}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, "InvalidInterest"},
      {"inverted region", {CellInterest{.min = {1, 0}, .max = {0, 0}, .enter_radius = 1, .keep_radius = 1}},
       MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET, "InvalidInterest"},
      {"bad interest and bad limits", {point(0, 0, -1, 2)}, MAX_VISIT_BUDGET + 1, MAX_OUTPUT_BUDGET + 1, "InvalidInterest"},
      {"visit budget one over", {good}, MAX_VISIT_BUDGET + 1, MAX_OUTPUT_BUDGET, "InvalidLimits"},
      {"output budget one over", {good}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET + 1, "InvalidLimits"},
      {"work bound one over", two, 409, MAX_OUTPUT_BUDGET, "VisitBudget { required: 410, budget: 409 }"},
      {"work bound equal", two, 410, MAX_OUTPUT_BUDGET, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto selection = index.query(ledger, c.interests, c.visit_budget, c.output_budget);
    if (c.error.empty()) {
      ASSERT_TRUE(selection.has_value()) << selection.error();
      // The bound is cells times (interests + 2) plus resident cells, known before the walk
      // starts. One interest gives 100 * 3 + 10 = 310, and two give 100 * 4 + 10 = 410.
      EXPECT_EQ(selection->visit_bound, 100 * (c.interests.size() + 2) + 10);
    } else {
      ASSERT_FALSE(selection.has_value());
      EXPECT_EQ(to_string(selection.error()), c.error);
    }
  }
}

TEST(CellSpatialIndex, largest_catalog_fits_the_largest_visit_budget) {
  const std::vector<WorldCellId> cells = grid(64, 64);
  // All 4096 cells are resident, which makes the last term of the bound as large as it can be for
  // this catalog.
  const WorldResidency ledger = ledger_with(cells, cells);
  CellSpatialIndex index = build_index(squares(cells));
  std::vector<CellInterest> interests;
  // 64 interests is the most a query accepts, as 65 are refused above. The points lie on the
  // diagonal of the grid, so many cells remain out of reach.
  for (int i = 0; i < 64; ++i) interests.push_back(point(i, i, 1, 3));
  auto selection = index.query(ledger, interests, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
  ASSERT_TRUE(selection.has_value()) << selection.error();
  // 4096 * (64 + 2) + 4096 = 274432, with each factor at its maximum.
  EXPECT_EQ(selection->visit_bound, 274432u);
  // Each resident cell ends up either retained or evicted, so the two lists together cover the
  // full catalog.
  EXPECT_EQ(selection->retained.size() + selection->evicted.size(), 4096u);
}

TEST(CellSpatialIndex, no_interests_evict_every_resident_index_cell) {
  const std::vector<WorldCellId> cells = grid(4, 4);
  std::vector<WorldCellId> all = cells;
  // Registered and resident, but not part of the index. The index has no bounds for these two
  // cells and so must not evict them: they come back as retained.
  all.push_back({-7, 0});
  all.push_back({9, -9});
  const WorldResidency ledger = ledger_with(all, {{0, 1}, {3, 3}, {-7, 0}, {9, -9}});
  CellSpatialIndex index = build_index(squares(cells));
  auto selection = index.query(ledger, {}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
  ASSERT_TRUE(selection.has_value()) << selection.error();
  EXPECT_TRUE(selection->selected.empty());
  EXPECT_EQ(selection->evicted, (std::vector<WorldCellId>{{0, 1}, {3, 3}}));
  EXPECT_EQ(selection->retained, (std::vector<WorldCellId>{{-7, 0}, {9, -9}}));
  EXPECT_TRUE(selection->additional.empty());
  EXPECT_EQ(selection->selected_count, 0u);
  EXPECT_EQ(selection->evicted_count, 2u);
  // The tree is walked per interest, so without interests not even the root is visited.
  EXPECT_EQ(selection->node_visits, 0u);
}

TEST(CellSpatialIndex, hysteresis_keeps_resident_cells_to_the_keep_radius) {
  // Cell (5, 0) covers [5, 6] x [0, 1]; a point at (0, 0.5) is 5 units away.
  const std::vector<WorldCellId> cells = {{0, 0}, {5, 0}, {5, 3}};
  struct Case {
    const char* name;
    std::vector<WorldCellId> resident;
    double enter, keep;
    std::vector<WorldCellId> selected;
    std::vector<WorldCellId> evicted;
  };
  // A resident cell is measured against keep and any other against enter, and both radii include
  // their end point. The fourth case takes the largest double below 5 as keep, which is enough to
  // evict a cell at distance 5.
  const std::vector<Case> cases = {
      {"resident between enter and keep stays", {{5, 0}}, 2, 6, {{0, 0}, {5, 0}}, {}},
      {"not resident between enter and keep stays out", {}, 2, 6, {{0, 0}}, {}},
      {"resident exactly at the keep radius stays", {{5, 0}}, 2, 5, {{0, 0}, {5, 0}}, {}},
      {"resident just beyond the keep radius goes", {{5, 0}}, 2, std::nextafter(5.0, 0.0), {{0, 0}}, {{5, 0}}},
      {"not resident exactly at the enter radius enters", {}, 5, 5, {{0, 0}, {5, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorldResidency ledger = ledger_with(cells, c.resident);
    CellSpatialIndex index = build_index(squares(cells));
    const CellInterest interest = point(0, 0.5, c.enter, c.keep);
    auto selection = index.query(ledger, {&interest, 1}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
    ASSERT_TRUE(selection.has_value()) << selection.error();
    EXPECT_EQ(selection->selected, c.selected);
    EXPECT_EQ(selection->evicted, c.evicted);
    // Retained is the set that should be resident afterwards, so it contains newly selected cells
    // as well. It equals the selection here because no resident cell lies outside the index.
    EXPECT_EQ(selection->retained, c.selected);
  }
  // Both axes: a gap of (3, 4) is a distance of exactly 5.
  const WorldResidency ledger = ledger_with(cells, {{5, 3}});
  CellSpatialIndex index = build_index(squares(cells));
  const CellInterest diagonal = point(2, -1, 0, 5);
  auto selection = index.query(ledger, {&diagonal, 1}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection->selected, (std::vector<WorldCellId>{{5, 3}}));
  EXPECT_EQ(selection->evicted, (std::vector<WorldCellId>{}));

  // The node test admits the exact keep radius too, or the entry never gets tested.
  CellSpatialIndex lone = build_index({square({5, 3})});
  auto edge = lone.query(ledger, {&diagonal, 1}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->selected, (std::vector<WorldCellId>{{5, 3}}));
  EXPECT_EQ(edge->entry_tests, 1u);
}

TEST(CellSpatialIndex, walk_skips_selected_subtrees_and_prunes_far_ones) {
  const std::vector<WorldCellId> cells = grid(9, 1);  // root and two leaves
  // Nothing is resident, so the enter radius decides which entries are selected.
  const WorldResidency ledger = ledger_with(cells);
  CellSpatialIndex index = build_index(squares(cells));
  struct Case {
    const char* name;
    std::vector<CellInterest> interests;
    std::size_t node_visits, entry_tests, selected;
  };
  // A pruned node still counts as one visit. In the last case the boxes of the root and both
  // leaves are tested, but the right leaf starts at x = 4 and is out of reach, so only the four
  // entries on the left are tested and (0, 0) alone is within 0.5. In the second case the repeated
  // interest adds nothing: once everything below the root is selected, the root is skipped before
  // it is counted.
  const std::vector<Case> cases = {
      {"everything in reach", {point(4, 0, 10, 10)}, 3, 9, 9},
      {"a repeat skips the selected root", {point(4, 0, 10, 10), point(4, 0, 10, 10)}, 3, 9, 9},
      {"out of reach: one visit", {point(100, 100, 1, 1)}, 1, 0, 0},
      {"left leaf only", {point(0, 0.5, 0.5, 0.5)}, 3, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto selection = index.query(ledger, c.interests, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
    ASSERT_TRUE(selection.has_value()) << selection.error();
    EXPECT_EQ(selection->node_visits, c.node_visits);
    EXPECT_EQ(selection->entry_tests, c.entry_tests);
    EXPECT_EQ(selection->selected_count, c.selected);
  }
}

TEST(CellSpatialIndex, catalog_check_reports_the_smallest_missing_cell_once_per_ledger) {
  const std::vector<WorldCellId> cells = {{0, 0}, {1, 5}, {2, -1}, {2, 0}, {3, -9}};
  CellSpatialIndex index = build_index(squares(cells));
  // Holds each index cell except (2, -1). The query has no interests and would select nothing, yet
  // it must fail: the check covers the whole index, not only the cells in reach.
  const WorldResidency partial = ledger_with({{0, 0}, {1, 5}, {2, 0}, {3, -9}});
  auto missing = index.query(partial, {}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_string(missing.error()), "UnknownCell(WorldCellId { x: 2, z: -1 })");
  // A failed check must not be recorded, or the next query on this ledger would skip it.
  EXPECT_EQ(index.checked_catalog(), 0u);

  // Every index cell is missing here, so the reported one shows that the smallest comes first.
  const WorldResidency empty = ledger_with({});
  EXPECT_EQ(index.query(empty, {}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET).error(),
            CellSpatialError::unknown_cell({0, 0}));

  // The full ledger may hold more cells than the index.
  std::vector<WorldCellId> more = cells;
  more.push_back({-50, 0});
  const WorldResidency full = ledger_with(more);
  ASSERT_TRUE(index.query(full, {}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET).has_value());
  // The recorded catalog identifies the ledger that passed, so the check need not be repeated for
  // it.
  EXPECT_EQ(index.checked_catalog(), full.catalog());
  ASSERT_TRUE(index.query(full, {}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET).has_value());
  // Another ledger is checked afresh.
  EXPECT_FALSE(index.query(partial, {}, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET).has_value());
  // The failed query on the other ledger leaves the earlier successful check in place.
  EXPECT_EQ(index.checked_catalog(), full.catalog());
}

TEST(CellSpatialIndex, output_budget_counts_retained_and_evicted) {
  // 129 resident cells: 100 in the index and unselected, 29 outside it.
  const std::vector<WorldCellId> inside = grid(10, 10);
  // Cells (100, 100) to (128, 100), well away from the indexed grid, so the two groups cannot
  // overlap.
  const std::vector<WorldCellId> outside = grid(29, 1, 100, 100);
  std::vector<WorldCellId> all = inside;
  all.insert(all.end(), outside.begin(), outside.end());
  const WorldResidency ledger = ledger_with(all, all);
  CellSpatialIndex index = build_index(squares(inside));
  // 100 evicted plus 29 retained cells make 129, one more than allowed. Counting either list alone
  // would stay within 128. The query is refused as a whole and returns no shortened list.
  auto refused = index.query(ledger, {}, MAX_VISIT_BUDGET, 128);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_string(refused.error()), "OutputBudget { required: 129, budget: 128 }");
  // The catalog check passed before the output check and stays recorded.
  EXPECT_EQ(index.checked_catalog(), ledger.catalog());
  auto accepted = index.query(ledger, {}, MAX_VISIT_BUDGET, 129);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->evicted.size(), 100u);
  EXPECT_EQ(accepted->retained, outside);
}

TEST(CellSpatialIndex, errors_print_their_kind_and_payload) {
  using K = CellSpatialErrorKind;
  // The other tests compare against these texts, so a change of wording here breaks them too. Both
  // budget kinds take the required amount first and the budget second; swapping the arguments
  // would still compile.
  const std::pair<CellSpatialError, const char*> cases[] = {
      {CellSpatialError::plain(K::CatalogBound), "CatalogBound"},
      {CellSpatialError::duplicate_cell({1, -2}), "DuplicateCell(WorldCellId { x: 1, z: -2 })"},
      {CellSpatialError::plain(K::InvalidRegion), "InvalidRegion"},
      {CellSpatialError::plain(K::InvalidInterest), "InvalidInterest"},
      {CellSpatialError::unknown_cell({2, -1}), "UnknownCell(WorldCellId { x: 2, z: -1 })"},
      {CellSpatialError::plain(K::InvalidLimits), "InvalidLimits"},
      {CellSpatialError::visit_budget(410, 409), "VisitBudget { required: 410, budget: 409 }"},
      {CellSpatialError::output_budget(129, 128), "OutputBudget { required: 129, budget: 128 }"},
  };
  for (const auto& [error, printed] : cases) EXPECT_EQ(to_string(error), printed);
}

}  // namespace
}  // namespace kelvo::engine::residency
