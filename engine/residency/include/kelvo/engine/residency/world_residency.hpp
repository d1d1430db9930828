#pragma once
// The residency ledger: the books of a streamed world. It knows every
// streamable asset with its cost, every cell with the assets it needs, which
// cells are resident and what their distinct assets cost against a fixed
// budget. It loads nothing: `plan` tells the caller what to load and drop,
// `commit_plan` records that the caller adopted the plan.
//
// Every call checks all of its input before it changes anything, so a
// returned error leaves the ledger exactly as it was, revision included.
// No locks: registration and commit need exclusive access, planning only
// read access; the owner serialises the calls.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/engine/residency/residency_bytes.hpp"
#include "kelvo/engine/residency/residency_error.hpp"
#include "kelvo/engine/residency/residency_plan.hpp"
#include "kelvo/engine/residency/world_cell_id.hpp"

namespace kelvo::engine::residency {

inline constexpr std::uint64_t MAX_BUDGET_BYTES = 17179869184ull;  // 16 GiB, per budget part
inline constexpr std::uint64_t MAX_ASSET_BYTES = 17179869184ull;   // per cost part
inline constexpr std::size_t MAX_ASSETS = 65536;
inline constexpr std::size_t MAX_CELLS = 4096;
inline constexpr std::size_t MAX_CELL_ASSETS = 256;
inline constexpr std::size_t MAX_REQUEST_CELLS = 4096;  // per request list
inline constexpr std::uint64_t VISITS_PER_ASSET = 16;
// 16 x (4096 resident + 4096 targeted cells) x 256 assets: the largest estimate
// the limits allow, so `plan` never fails with WorkBudget.
inline constexpr std::uint64_t MAX_WORK_BUDGET = 33554432ull;

class WorldResidency {
public:
  // Takes the next process-wide catalog identity; a refused budget uses none.
  static fw::Expected<WorldResidency, ResidencyError> create(ResidencyBudget budget);

  // A ledger is unique: copying would let two ledgers share a catalog
  // identity and accept each other's plans. A moved-from ledger is empty,
  // has catalog 0 (which no plan or index ever matches) and a spent revision,
  // so it refuses every registration and commit.
  WorldResidency(const WorldResidency&) = delete;
  WorldResidency& operator=(const WorldResidency&) = delete;
  WorldResidency(WorldResidency&& other) noexcept;
  WorldResidency& operator=(WorldResidency&& other) noexcept;
  ~WorldResidency() = default;

  fw::Expected<void, ResidencyError> register_asset(AssetId id, ResidencyBytes cost);
  // The list is taken over whatever the outcome. An id given twice is held
  // once; the bound of 256 applies to the list as given.
  fw::Expected<void, ResidencyError> register_cell(WorldCellId cell, std::vector<AssetId> assets);

  // Plans with the largest work budget. Reads the ledger only.
  fw::Expected<ResidencyPlan, ResidencyError> plan(ResidencyRequest request) const;
  // Work budget in asset visits (16 per asset of every resident and every
  // targeted cell); a tighter budget trades a WorkBudget error for bounded cost.
  fw::Expected<ResidencyPlan, ResidencyError> plan_with_budget(ResidencyRequest request,
                                                               std::uint64_t work_budget) const;
  // Adopts a plan made by this ledger at its current revision.
  fw::Expected<void, ResidencyError> commit_plan(ResidencyPlan plan);

  ResidencyBudget budget() const { return budget_; }
  ResidencyBytes resident_bytes() const { return resident_bytes_; }
  std::uint64_t catalog() const { return catalog_; }
  std::uint64_t revision() const { return revision_; }

  std::size_t asset_count() const { return asset_costs_.size(); }
  std::optional<ResidencyBytes> asset_cost(AssetId id) const;

  std::size_t cell_count() const { return cell_ids_.size(); }
  bool has_cell(WorldCellId cell) const { return find_cell(cell) != nullptr; }
  // The cell's assets in ascending order; empty for an unregistered cell.
  std::span<const AssetId> cell_assets(WorldCellId cell) const;
  // All registered cells, ascending.
  std::span<const WorldCellId> registered_cells() const { return cell_ids_; }

  // Resident cells, ascending.
  std::span<const WorldCellId> resident() const { return resident_; }
  std::size_t resident_count() const { return resident_.size(); }
  bool is_resident(WorldCellId cell) const;
  // The retained and additional cells of the last committed request, ascending.
  std::span<const WorldCellId> held() const { return held_; }
  // The revision of the last commit that targeted a resident cell; none for
  // a cell that is not resident.
  std::optional<std::uint64_t> stamp(WorldCellId cell) const;

private:
  friend struct WorldResidencyProbe;  // lets tests reach states no caller can build cheaply

  struct CellRecord {
    std::vector<AssetId> assets;       // ascending, distinct
    std::vector<std::uint32_t> slots;  // the same assets as positions in asset_costs_
  };

  explicit WorldResidency(ResidencyBudget budget, std::uint64_t catalog);

  const CellRecord* find_cell(WorldCellId cell) const;
  // Records of ascending cells, none for an unregistered one.
  std::vector<const CellRecord*> find_cells(std::span<const WorldCellId> ascending) const;
  void take_from(WorldResidency& other) noexcept;

  ResidencyBudget budget_;
  ResidencyBytes resident_bytes_;
  std::uint64_t catalog_ = 0;
  std::uint64_t revision_ = 0;
  std::map<AssetId, std::uint32_t> asset_slots_;  // id -> position in the two vectors below
  std::vector<AssetId> asset_ids_;                // in registration order
  std::vector<ResidencyBytes> asset_costs_;       // in registration order
  // Registered cells ascending, each one's record at the same position: a
  // flat ordered map, searched often by planning and the cell index.
  std::vector<WorldCellId> cell_ids_;
  std::vector<CellRecord> cell_records_;
  // Resident cells ascending, with each one's stamp at the same position.
  std::vector<WorldCellId> resident_;
  std::vector<std::uint64_t> stamps_;
  std::vector<WorldCellId> held_;
};

}  // namespace kelvo::engine::residency
