#pragma once
// The cell spatial index: a bounding-volume tree over the ground rectangles
// of the catalog's cells, built once. A query turns a few regions of interest
// into the cells to keep resident and the resident cells that may go, with
// hysteresis: a resident cell stays while within some interest's keep
// radius, a cell that is not resident enters only within the enter radius.
//
// Every query's work is bounded before the walk starts, against a budget the
// caller sets; the walk's actual counts are reported.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/engine/residency/cell_spatial_error.hpp"
#include "kelvo/engine/residency/ground_rect.hpp"
#include "kelvo/engine/residency/world_cell_id.hpp"

namespace kelvo::engine::residency {

class WorldResidency;

inline constexpr std::size_t MAX_INDEX_CELLS = 4096;
inline constexpr std::size_t MAX_INTERESTS = 64;
inline constexpr std::size_t MAX_LEAF_ENTRIES = 8;
// The work bound of 4096 cells, 64 interests and 4096 resident cells.
inline constexpr std::size_t MAX_VISIT_BUDGET = 274432;
inline constexpr std::size_t MAX_OUTPUT_BUDGET = 4096;

// One cell's ground rectangle: the build's input and the index's entry.
struct CellBounds {
  GroundRect bounds;
  WorldCellId cell;

  friend constexpr bool operator==(const CellBounds&, const CellBounds&) = default;
};

// A region of interest. Valid when its rectangle is valid, 0 <= enter_radius
// <= keep_radius <= 1e12 (negative zero counts as zero) and both are finite.
struct CellInterest {
  GroundPoint min;
  GroundPoint max;
  double enter_radius = 0.0;
  double keep_radius = 0.0;
};

bool is_valid(const CellInterest& interest);

struct CellIndexChildren {
  std::size_t left = 0;   // position in the node list
  std::size_t right = 0;

  friend constexpr bool operator==(const CellIndexChildren&, const CellIndexChildren&) = default;
};

struct CellIndexNode {
  GroundRect bounds;  // smallest rectangle holding every entry of the range
  std::size_t start = 0;  // half-open, never empty range of entry positions
  std::size_t end = 0;
  std::optional<CellIndexChildren> children;  // none for a leaf

  bool is_leaf() const { return !children.has_value(); }
  std::size_t entry_count() const { return end - start; }
};

// The cell lists stand in the order of a ResidencyRequest's lists: selected
// as wanted, retained, additional (always empty here), evicted as evict.
struct InterestSelection {
  std::vector<WorldCellId> selected;    // ascending, no repeats
  std::vector<WorldCellId> retained;    // selected plus resident cells the index lacks
  std::vector<WorldCellId> additional;  // always empty
  std::vector<WorldCellId> evicted;     // resident index cells not selected
  std::size_t visit_bound = 0;
  std::size_t selected_count = 0;
  std::size_t evicted_count = 0;
  std::size_t node_visits = 0;
  std::size_t entry_tests = 0;
};

class CellSpatialIndex {
public:
  static fw::Expected<CellSpatialIndex, CellSpatialError> build(std::vector<CellBounds> cells);

  // Only `checked_catalog` changes: once a ledger was found to register every
  // cell of the index, later queries against it skip that walk. It stays
  // updated when a later step of the same query fails.
  fw::Expected<InterestSelection, CellSpatialError> query(const WorldResidency& ledger,
                                                          std::span<const CellInterest> interests,
                                                          std::size_t visit_budget,
                                                          std::size_t output_budget);

  // Entries in tree order: every node's range is a contiguous slice.
  std::span<const CellBounds> entries() const { return entries_; }
  // Pre-order; the root at 0 covers every entry.
  std::span<const CellIndexNode> nodes() const { return nodes_; }
  // Every cell with its rectangle, ascending by cell.
  std::span<const CellBounds> cells() const { return cells_; }
  std::size_t cell_count() const { return cells_.size(); }
  bool contains(WorldCellId cell) const;
  // Identity of the last ledger found to register every cell; 0 after build.
  std::uint64_t checked_catalog() const { return checked_catalog_; }

private:
  struct WalkState;

  CellSpatialIndex() = default;
  std::size_t build_node(std::size_t start, std::size_t end);
  void walk(std::size_t node, const CellInterest& interest, WalkState& state) const;

  std::vector<CellBounds> entries_;
  std::vector<CellIndexNode> nodes_;
  std::vector<CellBounds> cells_;       // ascending by cell
  std::vector<std::uint32_t> entry_rank_;  // entry position -> position in cells_
  std::vector<std::uint32_t> rank_entry_;  // position in cells_ -> entry position
  std::uint64_t checked_catalog_ = 0;
};

}  // namespace kelvo::engine::residency
