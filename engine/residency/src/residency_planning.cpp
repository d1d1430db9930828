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
  // Callers mostly pass lists that are ascending already (the cell index
  // returns them so); checking is linear, sorting is not.
  if (!std::is_sorted(cells.begin(), cells.end())) std::sort(cells.begin(), cells.end());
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
template <class Record>
struct Candidate {
  std::uint64_t stamp;
  WorldCellId cell;
  const Record* record;
};

}  // namespace

std::vector<const WorldResidency::CellRecord*> WorldResidency::find_cells(
    std::span<const WorldCellId> ascending) const {
  // Galloping search from the last match: O(k log(n / k)) for k sorted
  // lookups among n cells, instead of k full binary searches.
  std::vector<const CellRecord*> out;
  out.reserve(ascending.size());
  auto from = cell_ids_.begin();
  for (const WorldCellId cell : ascending) {
    std::size_t step = 1;
    auto bound = from;
    while (bound != cell_ids_.end() && *bound < cell) {
      from = bound + 1;
      const auto left = static_cast<std::size_t>(cell_ids_.end() - bound);
      bound += static_cast<std::ptrdiff_t>(std::min(step, left));
      step *= 2;
    }
    from = std::lower_bound(from, bound, cell);
    if (from != cell_ids_.end() && *from == cell) {
      out.push_back(&cell_records_[static_cast<std::size_t>(from - cell_ids_.begin())]);
    } else {
      out.push_back(nullptr);
    }
  }
  return out;
}

fw::Expected<ResidencyPlan, ResidencyError> WorldResidency::plan(ResidencyRequest request) const {
  return plan_with_budget(std::move(request), MAX_WORK_BUDGET);
}

fw::Expected<ResidencyPlan, ResidencyError> WorldResidency::plan_with_budget(
    ResidencyRequest request, std::uint64_t work_budget) const {
  using EvictionCandidate = Candidate<CellRecord>;
  // The request is consumed here whatever the outcome.
  ResidencyRequest taken = std::move(request);

  if (work_budget > MAX_WORK_BUDGET) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::InvalidWorkBudget));
  }
  if (taken.wanted.size() > MAX_REQUEST_CELLS || taken.retained.size() > MAX_REQUEST_CELLS ||
      taken.additional.size() > MAX_REQUEST_CELLS || taken.evict.size() > MAX_REQUEST_CELLS) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::RequestBound));
  }

  std::vector<WorldCellId> held = as_set(std::move(taken.retained));
  {
    const std::vector<WorldCellId> additional = as_set(std::move(taken.additional));
    held = set_union(held, additional);
  }
  std::vector<WorldCellId> target = set_union(as_set(std::move(taken.wanted)), held);

  // Work estimate: 16 visits per asset of every resident and every targeted
  // cell; a cell in both counts twice. Eviction is not counted. Each cell's
  // record is looked up once here and reused below.
  std::uint64_t asset_sum = 0;
  const std::vector<const CellRecord*> resident_records = find_cells(resident_);
  for (const CellRecord* record : resident_records) asset_sum += record->assets.size();
  const std::vector<const CellRecord*> target_records = find_cells(target);
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target_records[i] == nullptr) return fw::unexpected(ResidencyError::unknown_cell(target[i]));
    asset_sum += target_records[i]->assets.size();
  }
  const std::uint64_t required_asset_visits = VISITS_PER_ASSET * asset_sum;
  if (required_asset_visits > work_budget) {
    return fw::unexpected(ResidencyError::work_budget(required_asset_visits, work_budget));
  }

  const std::vector<WorldCellId> eviction = as_set(std::move(taken.evict));
  {
    const std::vector<const CellRecord*> eviction_records = find_cells(eviction);
    for (std::size_t i = 0; i < eviction.size(); ++i) {
      if (eviction_records[i] == nullptr) return fw::unexpected(ResidencyError::unknown_cell(eviction[i]));
      if (contains(target, eviction[i])) {
        return fw::unexpected(ResidencyError::conflicting_eviction(eviction[i]));
      }
    }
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

  for (const CellRecord* record : resident_records) {
    for (const std::uint32_t slot : record->slots) {
      if (was_resident[slot] == 0 && counts[slot] == 0) touched.push_back(slot);
      was_resident[slot] = 1;
    }
  }

  // Resident cells that nobody asked for and nobody evicts stay while the
  // budget allows; when it does not, the least recently targeted go first.
  // Resident, target and eviction are all ascending: one merge finds them.
  std::vector<EvictionCandidate> candidates;
  {
    std::size_t t = 0, e = 0;
    for (std::size_t i = 0; i < resident_.size(); ++i) {
      const WorldCellId cell = resident_[i];
      while (t < target.size() && target[t] < cell) ++t;
      while (e < eviction.size() && eviction[e] < cell) ++e;
      if ((t < target.size() && target[t] == cell) || (e < eviction.size() && eviction[e] == cell)) {
        continue;
      }
      candidates.push_back({stamps_[i], cell, resident_records[i]});
      count_cell(*resident_records[i]);
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const EvictionCandidate& a, const EvictionCandidate& b) {
              if (a.stamp != b.stamp) return a.stamp < b.stamp;
              return a.cell < b.cell;
            });
  std::size_t dropped = 0;
  while (dropped < candidates.size() && !fits(in_use, budget_)) {
    for (const std::uint32_t slot : candidates[dropped].record->slots) {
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
  std::size_t t = 0, old = 0;  // all three lists ascend: one merge
  for (const WorldCellId cell : taken.resident_) {
    while (t < taken.target_.size() && taken.target_[t] < cell) ++t;
    if (t < taken.target_.size() && taken.target_[t] == cell) {
      stamps.push_back(next_revision);
      continue;
    }
    while (old < resident_.size() && resident_[old] < cell) ++old;
    FW_ASSERT(old < resident_.size() && resident_[old] == cell,
              "residency plan keeps a cell that was not resident");
    stamps.push_back(stamps_[old]);
  }

  resident_ = std::move(taken.resident_);
  stamps_ = std::move(stamps);
  held_ = std::move(taken.held_);
  resident_bytes_ = taken.resident_bytes_;
  revision_ = next_revision;
  return {};
}

}  // namespace kelvo::engine::residency
