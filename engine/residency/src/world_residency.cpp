// Creation, registration and read access of the residency ledger.

#include "kelvo/engine/residency/world_residency.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "catalog_counter.hpp"

namespace kelvo::engine::residency {

namespace {

// Creates the residency ledger, registers assets and cells in it, and answers lookups. Assets must
// be registered before the cells that name them, because a cell record stores the table slots of
// its assets. Cell ids stay sorted with a parallel vector of records, and resident cells likewise
// with their stamps, so one binary search yields an index into both. Each successful registration
// raises the revision by one, while a refused one changes nothing. Moving a ledger empties the
// source and leaves it unable to register anything.
constexpr std::uint64_t SPENT_REVISION = std::numeric_limits<std::uint64_t>::max();

// Zero is refused and MAX_BUDGET_BYTES itself is accepted.
bool budget_part_valid(std::uint64_t bytes) { return bytes != 0 && bytes <= MAX_BUDGET_BYTES; }

// Makes room for one more element with geometric growth, so the push_back
// that follows cannot throw.
template <class T>
void reserve_one_more(std::vector<T>& v) {
  // An empty vector gets room for 16, and a full one of 16 grows to 32. Reserving just one more
  // each time could reallocate on every registration.
  if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(16, 2 * v.capacity()));
}

}  // namespace

WorldResidency::WorldResidency(ResidencyBudget budget, std::uint64_t catalog)
    : budget_(budget), catalog_(catalog) {}

fw::Expected<WorldResidency, ResidencyError> WorldResidency::create(ResidencyBudget budget) {
  if (!budget_part_valid(budget.geometry) || !budget_part_valid(budget.textures)) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::InvalidBudget));
  }
  // Drawn only after the budget has passed, so a refused budget uses up no identity.
  const std::optional<std::uint64_t> catalog =
      detail::take_catalog_identity(detail::process_catalog_counter());
  if (!catalog) return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::RevisionExhausted));
  return WorldResidency(budget, *catalog);
}

WorldResidency::WorldResidency(WorldResidency&& other) noexcept { take_from(other); }

WorldResidency& WorldResidency::operator=(WorldResidency&& other) noexcept {
  if (this != &other) take_from(other);
  return *this;
}

void WorldResidency::take_from(WorldResidency& other) noexcept {
  budget_ = other.budget_;
  resident_bytes_ = std::exchange(other.resident_bytes_, ResidencyBytes{});
  // The identity moves with the contents, and the source is left with 0, which a spatial index
  // never accepts as already checked.
  catalog_ = std::exchange(other.catalog_, 0);
  // The spent value makes register_asset on the source fail with RevisionExhausted.
  revision_ = std::exchange(other.revision_, SPENT_REVISION);
  asset_slots_ = std::exchange(other.asset_slots_, {});
  asset_ids_ = std::exchange(other.asset_ids_, {});
  asset_costs_ = std::exchange(other.asset_costs_, {});
  cell_ids_ = std::exchange(other.cell_ids_, {});
  cell_records_ = std::exchange(other.cell_records_, {});
  resident_ = std::exchange(other.resident_, {});
  stamps_ = std::exchange(other.stamps_, {});
  held_ = std::exchange(other.held_, {});
}

fw::Expected<void, ResidencyError> WorldResidency::register_asset(AssetId id, ResidencyBytes cost) {
  if (asset_slots_.contains(id)) return fw::unexpected(ResidencyError::duplicate_asset(id));
  if (asset_ids_.size() >= MAX_ASSETS) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::CatalogBound));
  }
  // One part may be zero but not both, so a cost of {0, 5} passes.
  if (cost.geometry > MAX_ASSET_BYTES || cost.textures > MAX_ASSET_BYTES ||
      (cost.geometry == 0 && cost.textures == 0)) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::InvalidAsset));
  }
  // Refusing here keeps the increment below from wrapping to 0.
  if (revision_ == SPENT_REVISION) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::RevisionExhausted));
  }
  // Reserve first so that a failed allocation leaves the three tables in step.
  reserve_one_more(asset_ids_);
  reserve_one_more(asset_costs_);
  // The slot is the index the id is about to take, so this must precede the push_back: with three
  // assets registered, the fourth gets slot 3.
  asset_slots_.emplace(id, static_cast<std::uint32_t>(asset_ids_.size()));
  asset_ids_.push_back(id);
  asset_costs_.push_back(cost);
  ++revision_;
  return {};
}

fw::Expected<void, ResidencyError> WorldResidency::register_cell(WorldCellId cell,
                                                                 std::vector<AssetId> assets) {
  if (has_cell(cell)) return fw::unexpected(ResidencyError::duplicate_cell(cell));
  // The list is measured before duplicates are removed, so repeated ids count towards
  // MAX_CELL_ASSETS.
  if (cell_ids_.size() >= MAX_CELLS || assets.size() > MAX_CELL_ASSETS) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::CatalogBound));
  }
  if (assets.empty()) return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::EmptyCell));
  // Reports the first unknown id in the caller's order, and guarantees that the slot lookup
  // further down finds every id.
  for (const AssetId id : assets) {
    if (!asset_slots_.contains(id)) return fw::unexpected(ResidencyError::unknown_asset(id));
  }
  if (revision_ == SPENT_REVISION) {
    return fw::unexpected(ResidencyError::plain(ResidencyErrorKind::RevisionExhausted));
  }
  // Ids {5, 2, 5} become {2, 5}, so a shared id is recorded once per cell.
  std::sort(assets.begin(), assets.end());
  assets.erase(std::unique(assets.begin(), assets.end()), assets.end());
  CellRecord record;
  record.slots.reserve(assets.size());
  for (const AssetId id : assets) record.slots.push_back(asset_slots_.find(id)->second);
  record.assets = std::move(assets);
  // With room reserved and noexcept moves, the two inserts cannot part ways.
  reserve_one_more(cell_ids_);
  reserve_one_more(cell_records_);
  const auto at = std::lower_bound(cell_ids_.begin(), cell_ids_.end(), cell);
  // Kept as a number because the insert into cell_ids_ invalidates the iterator, and the record
  // has to land at the same index.
  const auto offset = at - cell_ids_.begin();
  cell_ids_.insert(at, cell);
  cell_records_.insert(cell_records_.begin() + offset, std::move(record));
  ++revision_;
  return {};
}

std::optional<ResidencyBytes> WorldResidency::asset_cost(AssetId id) const {
  const auto it = asset_slots_.find(id);
  if (it == asset_slots_.end()) return std::nullopt;
  return asset_costs_[it->second];
}

// The pointer aims into cell_records_, so a later register_cell can invalidate it.
const WorldResidency::CellRecord* WorldResidency::find_cell(WorldCellId cell) const {
  const auto it = std::lower_bound(cell_ids_.begin(), cell_ids_.end(), cell);
  if (it == cell_ids_.end() || *it != cell) return nullptr;
  return &cell_records_[static_cast<std::size_t>(it - cell_ids_.begin())];
}

std::span<const AssetId> WorldResidency::cell_assets(WorldCellId cell) const {
  const CellRecord* record = find_cell(cell);
  // A registered cell has at least one asset, so an empty span means the cell is unknown.
  if (record == nullptr) return {};
  return record->assets;
}

bool WorldResidency::is_resident(WorldCellId cell) const {
  return std::binary_search(resident_.begin(), resident_.end(), cell);
}

std::optional<std::uint64_t> WorldResidency::stamp(WorldCellId cell) const {
  const auto it = std::lower_bound(resident_.begin(), resident_.end(), cell);
  if (it == resident_.end() || *it != cell) return std::nullopt;
  return stamps_[static_cast<std::size_t>(it - resident_.begin())];
}

}  // namespace kelvo::engine::residency
