// Planning and commit of the residency ledger.
//
// Planning works on flat sorted arrays and a per-asset reference count
// indexed by registration slot, so its cost is linear in the assets of the
// resident and targeted cells plus a sort of the eviction candidates; the
// work estimate bounds exactly that.

#include <algorithm>
#include <limits>
#include <utility>

#include "kelvo/engine/residency/world_residency.hpp"

namespace kelvo::engine::residency {

namespace {

constexpr std::uint64_t SPENT_REVISION = std::numeric_limits<std::uint64_t>::max();

// Order and repeats of a request list carry no meaning.
std::vector<WorldCellId> as_set(std::vector<WorldCellId> cells) {
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  return cells;
}

std::vector<WorldCellId> set_union(std::span<const WorldCellId> a, std::span<const WorldCellId> b) {
  std::vector<WorldCellId> out;
  out.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::vector<WorldCellId> set_difference(std::span<const WorldCellId> a, std::span<const WorldCellId> b) {
  std::vector<WorldCellId> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

bool contains(std::span<const WorldCellId> set, WorldCellId cell) {
  return std::binary_search(set.begin(), set.end(), cell);
}

void add(ResidencyBytes& total, ResidencyBytes cost) {
  total.geometry += cost.geometry;
  total.textures += cost.textures;
}

void subtract(ResidencyBytes& total, ResidencyBytes cost) {
  total.geometry -= cost.geometry;
  total.textures -= cost.textures;
}

// A resident cell that may be dropped to make room, with the revision of the
// last commit that asked for it.
struct EvictionCandidate {
  std::uint64_t stamp;
  WorldCellId cell;
};

}  // namespace

fw::Expected<ResidencyPlan, ResidencyError> WorldResidency::plan(ResidencyRequest request) const {
  return plan_with_budget(std::move(request), MAX_WORK_BUDGET);
}

fw::Expected<ResidencyPlan, ResidencyError> WorldResidency::plan_with_budget(
    ResidencyRequest request, std::uint64_t work_budget) const {
  // The request is consumed here whatever the outcome.
  const ResidencyRequest taken = std::move(request);

  if (work_budget > MAX_WORK_BUDGET) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::InvalidWorkBudget));
  }
  if (taken.wanted.size() > MAX_REQUEST_CELLS || taken.retained.size() > MAX_REQUEST_CELLS ||
      taken.additional.size() > MAX_REQUEST_CELLS || taken.evict.size() > MAX_REQUEST_CELLS) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::RequestBound));
  }

  std::vector<WorldCellId> held = as_set(taken.retained);
  {
    const std::vector<WorldCellId> additional = as_set(taken.additional);
    held = set_union(held, additional);
  }
  std::vector<WorldCellId> target = set_union(as_set(taken.wanted), held);

  // Work estimate: 16 visits per asset of every resident and every targeted
  // cell; a cell in both counts twice. Eviction is not counted.
  std::uint64_t asset_sum = 0;
  for (const WorldCellId cell : resident_) asset_sum += find_cell(cell)->assets.size();
  std::vector<const CellRecord*> target_records;
  target_records.reserve(target.size());
  for (const WorldCellId cell : target) {
    const CellRecord* record = find_cell(cell);
    if (record == nullptr) return fw::unexpected(ResidencyError::unknown_cell(cell));
    target_records.push_back(record);
    asset_sum += record->assets.size();
  }
  const std::uint64_t required_asset_visits = VISITS_PER_ASSET * asset_sum;
  if (required_asset_visits > work_budget) {
    return fw::unexpected(ResidencyError::work_budget(required_asset_visits, work_budget));
  }

  const std::vector<WorldCellId> eviction = as_set(taken.evict);
  for (const WorldCellId cell : eviction) {
    if (find_cell(cell) == nullptr) return fw::unexpected(ResidencyError::unknown_cell(cell));
    if (contains(target, cell)) return fw::unexpected(ResidencyError::conflicting_eviction(cell));
  }

  // Reference counts by asset slot over the new resident set, built target
  // first so that the running total at that point is the cost of the target.
  std::vector<std::uint32_t> counts(asset_costs_.size(), 0);
  std::vector<std::uint8_t> was_resident(asset_costs_.size(), 0);
  std::vector<std::uint32_t> touched;  // every slot counted or formerly resident, once
  ResidencyBytes in_use;
  auto count_cell = [&](const CellRecord& record) {
    for (const std::uint32_t slot : record.slots) {
      if (counts[slot]++ == 0) {
        add(in_use, asset_costs_[slot]);
        if (was_resident[slot] == 0) touched.push_back(slot);
      }
    }
  };
  for (const CellRecord* record : target_records) count_cell(*record);
  const ResidencyBytes required = in_use;
  if (!fits(required, budget_)) {
    return fw::unexpected(ResidencyError::over_budget(required, budget_));
  }

  for (const WorldCellId cell : resident_) {
    for (const std::uint32_t slot : find_cell(cell)->slots) {
      if (was_resident[slot] == 0 && counts[slot] == 0) touched.push_back(slot);
      was_resident[slot] = 1;
    }
  }

  // Resident cells that nobody asked for and nobody evicts stay while the
  // budget allows; when it does not, the least recently targeted go first.
  std::vector<EvictionCandidate> candidates;
  for (std::size_t i = 0; i < resident_.size(); ++i) {
    const WorldCellId cell = resident_[i];
    if (contains(target, cell) || contains(eviction, cell)) continue;
    candidates.push_back({stamps_[i], cell});
    count_cell(*find_cell(cell));
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const EvictionCandidate& a, const EvictionCandidate& b) {
              if (a.stamp != b.stamp) return a.stamp < b.stamp;
              return a.cell < b.cell;
            });
  std::size_t dropped = 0;
  while (dropped < candidates.size() && !fits(in_use, budget_)) {
    for (const std::uint32_t slot : find_cell(candidates[dropped].cell)->slots) {
      if (--counts[slot] == 0) subtract(in_use, asset_costs_[slot]);
    }
    ++dropped;
  }

  std::vector<WorldCellId> kept;
  kept.reserve(candidates.size() - dropped);
  for (std::size_t i = dropped; i < candidates.size(); ++i) kept.push_back(candidates[i].cell);
  std::sort(kept.begin(), kept.end());

  ResidencyPlan plan;
  plan.resident_ = set_union(target, kept);
  plan.load_cells_ = set_difference(plan.resident_, resident_);
  plan.evict_cells_ = set_difference(resident_, plan.resident_);
  for (const std::uint32_t slot : touched) {
    const bool needed = counts[slot] > 0;
    const bool had = was_resident[slot] != 0;
    if (needed && !had) plan.load_assets_.push_back(asset_ids_[slot]);
    if (had && !needed) plan.unload_assets_.push_back(asset_ids_[slot]);
  }
  std::sort(plan.load_assets_.begin(), plan.load_assets_.end());
  std::sort(plan.unload_assets_.begin(), plan.unload_assets_.end());
  plan.catalog_ = catalog_;
  plan.revision_ = revision_;
  plan.held_ = std::move(held);
  plan.target_ = std::move(target);
  plan.resident_bytes_ = in_use;
  plan.required_asset_visits_ = required_asset_visits;
  return plan;
}

fw::Expected<void, ResidencyError> WorldResidency::commit_plan(ResidencyPlan plan) {
  // The plan is consumed here whatever the outcome.
  ResidencyPlan taken = std::move(plan);
  if (taken.catalog_ != catalog_) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::ForeignPlan));
  }
  if (taken.revision_ != revision_) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::StalePlan));
  }
  if (revision_ == SPENT_REVISION) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::RevisionExhausted));
  }
  const std::uint64_t next_revision = revision_ + 1;

  // Targeted cells take the new revision; every other cell of the new set was
  // resident at this very revision and keeps its stamp.
  std::vector<std::uint64_t> stamps;
  stamps.reserve(taken.resident_.size());
  for (const WorldCellId cell : taken.resident_) {
    if (contains(taken.target_, cell)) {
      stamps.push_back(next_revision);
    } else {
      const std::optional<std::uint64_t> old = stamp(cell);
      FW_ASSERT(old.has_value(), "residency plan keeps a cell that was not resident");
      stamps.push_back(*old);
    }
  }

  resident_ = std::move(taken.resident_);
  stamps_ = std::move(stamps);
  held_ = std::move(taken.held_);
  resident_bytes_ = taken.resident_bytes_;
  revision_ = next_revision;
  return {};
}

}  // namespace kelvo::engine::residency
