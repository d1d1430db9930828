#pragma once
// What a caller asks of the ledger, and what the ledger answers.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/engine/residency/residency_bytes.hpp"
#include "kelvo/engine/residency/world_cell_id.hpp"

namespace kelvo::engine::residency {

// Four cell lists, each read as a set (order and repeats do not matter) and
// each bounded to 4096 entries.
struct ResidencyRequest {
  std::vector<WorldCellId> wanted = {};      // must be resident afterwards
  std::vector<WorldCellId> retained = {};    // as wanted; commit also records them as held
  std::vector<WorldCellId> additional = {};  // as retained
  std::vector<WorldCellId> evict = {};       // must not be resident afterwards
};

class WorldResidency;

// A proposal made against one ledger at one revision. It is read-only: only
// the ledger that made it can fill it, so a commit can trust its sets. Every
// list and set is in ascending order without repeats.
class ResidencyPlan {
public:
  // Cells resident after the plan and not before, and the reverse.
  std::span<const WorldCellId> load_cells() const { return load_cells_; }
  std::span<const WorldCellId> evict_cells() const { return evict_cells_; }
  // Assets needed after the plan and by no cell before, and the reverse.
  std::span<const AssetId> load_assets() const { return load_assets_; }
  std::span<const AssetId> unload_assets() const { return unload_assets_; }

  std::uint64_t catalog() const { return catalog_; }
  std::uint64_t revision() const { return revision_; }
  // The resident set after the plan.
  std::span<const WorldCellId> resident() const { return resident_; }
  // The cells of `retained` and `additional`.
  std::span<const WorldCellId> held() const { return held_; }
  // The cells of `wanted`, `retained` and `additional`.
  std::span<const WorldCellId> target() const { return target_; }
  // Cost of the distinct assets of `resident()`.
  ResidencyBytes resident_bytes() const { return resident_bytes_; }
  // The work estimate that planning checked against its budget.
  std::uint64_t required_asset_visits() const { return required_asset_visits_; }

private:
  friend class WorldResidency;

  std::vector<WorldCellId> load_cells_;
  std::vector<WorldCellId> evict_cells_;
  std::vector<AssetId> load_assets_;
  std::vector<AssetId> unload_assets_;
  std::uint64_t catalog_ = 0;
  std::uint64_t revision_ = 0;
  std::vector<WorldCellId> resident_;
  std::vector<WorldCellId> held_;
  std::vector<WorldCellId> target_;
  ResidencyBytes resident_bytes_;
  std::uint64_t required_asset_visits_ = 0;
};

}  // namespace kelvo::engine::residency
