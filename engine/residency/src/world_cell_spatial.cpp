// Build and query of the cell spatial index.

#include "kelvo/engine/residency/world_cell_spatial.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>

#include "kelvo/engine/residency/world_residency.hpp"

namespace kelvo::engine::residency {

namespace {

// Maps a double onto a signed integer whose order is the IEEE total order,
// so -0.0 sorts before +0.0. Only finite values reach it.
std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

GroundRect union_of(std::span<const CellBounds> entries) {
  GroundRect out = entries.front().bounds;
  for (const CellBounds& e : entries.subspan(1)) {
    out.min.x = std::min(out.min.x, e.bounds.min.x);
    out.min.z = std::min(out.min.z, e.bounds.min.z);
    out.max.x = std::max(out.max.x, e.bounds.max.x);
    out.max.z = std::max(out.max.z, e.bounds.max.z);
  }
  return out;
}

GroundRect rect_of(const CellInterest& interest) { return {interest.min, interest.max}; }

}  // namespace

bool is_valid(const CellInterest& interest) {
  return is_valid(rect_of(interest)) && std::isfinite(interest.enter_radius) &&
         !(interest.enter_radius < 0.0) && std::isfinite(interest.keep_radius) &&
         interest.keep_radius <= MAX_GROUND_COORD && interest.enter_radius <= interest.keep_radius;
}

fw::Expected<CellSpatialIndex, CellSpatialError> CellSpatialIndex::build(std::vector<CellBounds> cells) {
  const std::vector<CellBounds> taken = std::move(cells);
  if (taken.empty() || taken.size() > MAX_INDEX_CELLS) {
    return fw::unexpected(CellSpatialError::plain(CellSpatialErrorKind::CatalogBound));
  }
  // Input order decides which fault is reported first.
  std::map<WorldCellId, GroundRect> by_cell;
  for (const CellBounds& record : taken) {
    if (!is_valid(record.bounds)) {
      return fw::unexpected(CellSpatialError::plain(CellSpatialErrorKind::InvalidRegion));
    }
    if (!by_cell.emplace(record.cell, record.bounds).second) {
      return fw::unexpected(CellSpatialError::duplicate_cell(record.cell));
    }
  }

  CellSpatialIndex index;
  index.cells_.reserve(by_cell.size());
  for (const auto& [cell, rect] : by_cell) index.cells_.push_back({rect, cell});
  index.entries_ = index.cells_;
  index.entry_rank_.resize(index.cells_.size());
  std::iota(index.entry_rank_.begin(), index.entry_rank_.end(), 0u);
  // A balanced binary tree with leaves of at most 8 holds under 2n/4 nodes.
  index.nodes_.reserve(2 * (index.entries_.size() / 4 + 1));
  index.build_node(0, index.entries_.size());
  index.rank_entry_.resize(index.entry_rank_.size());
  for (std::size_t pos = 0; pos < index.entry_rank_.size(); ++pos)
    index.rank_entry_[index.entry_rank_[pos]] = static_cast<std::uint32_t>(pos);
  index.checked_catalog_ = 0;
  return index;
}

std::size_t CellSpatialIndex::build_node(std::size_t start, std::size_t end) {
  const GroundRect bounds =
      union_of(std::span<const CellBounds>(entries_).subspan(start, end - start));
  const std::size_t position = nodes_.size();
  nodes_.push_back(CellIndexNode{.bounds = bounds, .start = start, .end = end, .children = {}});
  if (end - start <= MAX_LEAF_ENTRIES) return position;

  // Split across the longer extent; equal extents split along x.
  const bool along_z = (bounds.max.z - bounds.min.z) > (bounds.max.x - bounds.min.x);
  // Sort positions of the range by twice the centre, ties by cell (rank).
  std::vector<std::size_t> order(end - start);
  std::iota(order.begin(), order.end(), start);
  auto centre_key = [&](std::size_t pos) {
    const GroundRect& r = entries_[pos].bounds;
    return total_order_key(along_z ? r.min.z + r.max.z : r.min.x + r.max.x);
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::int64_t ka = centre_key(a);
    const std::int64_t kb = centre_key(b);
    if (ka != kb) return ka < kb;
    return entry_rank_[a] < entry_rank_[b];
  });
  std::vector<CellBounds> sorted_entries;
  std::vector<std::uint32_t> sorted_ranks;
  sorted_entries.reserve(order.size());
  sorted_ranks.reserve(order.size());
  for (const std::size_t pos : order) {
    sorted_entries.push_back(entries_[pos]);
    sorted_ranks.push_back(entry_rank_[pos]);
  }
  std::copy(sorted_entries.begin(), sorted_entries.end(), entries_.begin() + static_cast<std::ptrdiff_t>(start));
  std::copy(sorted_ranks.begin(), sorted_ranks.end(), entry_rank_.begin() + static_cast<std::ptrdiff_t>(start));

  const std::size_t mid = start + (end - start) / 2;
  const std::size_t left = build_node(start, mid);
  const std::size_t right = build_node(mid, end);
  nodes_[position].children = CellIndexChildren{.left = left, .right = right};
  return position;
}

bool CellSpatialIndex::contains(WorldCellId cell) const {
  const auto it = std::lower_bound(cells_.begin(), cells_.end(), cell,
                                   [](const CellBounds& e, WorldCellId c) { return e.cell < c; });
  return it != cells_.end() && it->cell == cell;
}

// Lives for one query: one flag per entry twice, one count per node.
struct CellSpatialIndex::WalkState {
  std::vector<std::uint8_t> selected;  // by entry position
  std::vector<std::uint8_t> resident;  // by entry position
  std::vector<std::size_t> node_selected;
  std::vector<std::uint32_t> picked;  // entry positions in the order they were selected
  std::size_t node_visits = 0;
  std::size_t entry_tests = 0;
};

void CellSpatialIndex::walk(std::size_t node_pos, const CellInterest& interest,
                            WalkState& state) const {
  const CellIndexNode& node = nodes_[node_pos];
  // A subtree whose entries are all selected has nothing left to decide.
  if (state.node_selected[node_pos] == node.entry_count()) return;
  ++state.node_visits;
  const GroundRect region = rect_of(interest);
  const double keep_sq = interest.keep_radius * interest.keep_radius;
  if (keep_sq < squared_gap(node.bounds, region)) return;

  if (node.children) {
    walk(node.children->left, interest, state);
    walk(node.children->right, interest, state);
    state.node_selected[node_pos] =
        state.node_selected[node.children->left] + state.node_selected[node.children->right];
    return;
  }
  const double enter_sq = interest.enter_radius * interest.enter_radius;
  std::size_t count = 0;
  for (std::size_t pos = node.start; pos < node.end; ++pos) {
    if (state.selected[pos] == 0) {
      ++state.entry_tests;
      // Hysteresis: a resident cell holds on out to the keep radius.
      const double radius_sq = state.resident[pos] != 0 ? keep_sq : enter_sq;
      if (radius_sq >= squared_gap(entries_[pos].bounds, region)) {
        state.selected[pos] = 1;
        state.picked.push_back(static_cast<std::uint32_t>(pos));
      }
    }
    count += state.selected[pos];
  }
  state.node_selected[node_pos] = count;
}

fw::Expected<InterestSelection, CellSpatialError> CellSpatialIndex::query(
    const WorldResidency& ledger, std::span<const CellInterest> interests, std::size_t visit_budget,
    std::size_t output_budget) {
  if (interests.size() > MAX_INTERESTS ||
      !std::all_of(interests.begin(), interests.end(),
                   [](const CellInterest& i) { return is_valid(i); })) {
    return fw::unexpected(CellSpatialError::plain(CellSpatialErrorKind::InvalidInterest));
  }
  if (visit_budget > MAX_VISIT_BUDGET || output_budget > MAX_OUTPUT_BUDGET) {
    return fw::unexpected(CellSpatialError::plain(CellSpatialErrorKind::InvalidLimits));
  }
  const std::span<const WorldCellId> resident = ledger.resident();
  const std::size_t visit_bound = cells_.size() * (interests.size() + 2) + resident.size();
  if (visit_bound > visit_budget) {
    return fw::unexpected(CellSpatialError::visit_budget(visit_bound, visit_budget));
  }

  // A ledger's registered cells only grow, so a passed check stays true for
  // it. Identity 0 belongs to no live ledger and is always checked.
  if (checked_catalog_ == 0 || checked_catalog_ != ledger.catalog()) {
    for (const CellBounds& e : cells_) {
      if (!ledger.has_cell(e.cell)) return fw::unexpected(CellSpatialError::unknown_cell(e.cell));
    }
    checked_catalog_ = ledger.catalog();
  }

  // Resident flags by entry position, each resident cell found by binary
  // search, so a query costs by what it selects and what is resident rather
  // than by the catalog's size. Resident cells the index does not hold are
  // never evicted here.
  WalkState state;
  state.selected.assign(entries_.size(), 0);
  state.resident.assign(entries_.size(), 0);
  state.node_selected.assign(nodes_.size(), 0);
  state.picked.reserve(std::min<std::size_t>(entries_.size(), 256));
  std::vector<WorldCellId> resident_outside;
  std::vector<std::uint32_t> resident_inside;  // entry positions, ascending by cell
  resident_inside.reserve(resident.size());
  for (const WorldCellId cell : resident) {
    const auto it = std::lower_bound(cells_.begin(), cells_.end(), cell,
                                     [](const CellBounds& e, WorldCellId c) { return e.cell < c; });
    if (it != cells_.end() && it->cell == cell) {
      const std::uint32_t pos = rank_entry_[static_cast<std::size_t>(it - cells_.begin())];
      state.resident[pos] = 1;
      resident_inside.push_back(pos);
    } else {
      resident_outside.push_back(cell);
    }
  }
  for (const CellInterest& interest : interests) walk(0, interest, state);

  InterestSelection out;
  out.selected.reserve(state.picked.size());
  for (const std::uint32_t pos : state.picked) out.selected.push_back(entries_[pos].cell);
  std::sort(out.selected.begin(), out.selected.end());
  out.evicted.reserve(resident_inside.size());
  for (const std::uint32_t pos : resident_inside)
    if (state.selected[pos] == 0) out.evicted.push_back(entries_[pos].cell);
  out.retained.reserve(out.selected.size() + resident_outside.size());
  std::set_union(out.selected.begin(), out.selected.end(), resident_outside.begin(),
                 resident_outside.end(), std::back_inserter(out.retained));

  const std::size_t output = out.retained.size() + out.evicted.size();
  if (output > output_budget) {
    return fw::unexpected(CellSpatialError::output_budget(output, output_budget));
  }
  out.visit_bound = visit_bound;
  out.selected_count = out.selected.size();
  out.evicted_count = out.evicted.size();
  out.node_visits = state.node_visits;
  out.entry_tests = state.entry_tests;
  return out;
}

}  // namespace kelvo::engine::residency
