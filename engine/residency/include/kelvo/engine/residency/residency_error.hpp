#pragma once
// Why a ledger call refused its input. Every refusal leaves the ledger as it
// was; none of them stops the program.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "kelvo/engine/residency/residency_bytes.hpp"
#include "kelvo/engine/residency/world_cell_id.hpp"

namespace kelvo::engine::residency {

enum class ResidencyErrorKind : std::uint8_t {
  InvalidBudget,        // create: a budget part is 0 or above 16 GiB
  CatalogBound,         // the asset or cell table is full, or a cell names over 256 assets
  InvalidAsset,         // register_asset: a cost part above 16 GiB, or both parts 0
  DuplicateAsset,       // payload: the asset id
  DuplicateCell,        // payload: the cell
  UnknownAsset,         // register_cell: payload: first unregistered id in list order
  UnknownCell,          // planning: payload: the unregistered cell
  ConflictingEviction,  // planning: payload: a cell both evicted and requested
  EmptyCell,            // register_cell: no asset ids given
  RequestBound,         // planning: a request list holds over 4096 cells
  InvalidWorkBudget,    // planning: work budget above 33554432
  WorkBudget,           // planning: payload: the estimate and the budget it exceeded
  OverBudget,           // planning: payload: the cost of the target and the ledger budget
  StalePlan,            // commit: the ledger moved on since planning
  ForeignPlan,          // commit: the plan came from another ledger
  RevisionExhausted,    // the catalog counter or the ledger revision is all ones
};

struct WorkBudgetExceeded {
  std::uint64_t required_asset_visits = 0;
  std::uint64_t budget = 0;

  friend constexpr bool operator==(const WorkBudgetExceeded&, const WorkBudgetExceeded&) = default;
};

struct OverBudgetDetail {
  ResidencyBytes required;
  ResidencyBudget budget;

  friend constexpr bool operator==(const OverBudgetDetail&, const OverBudgetDetail&) = default;
};

struct ResidencyError {
  using Payload =
      std::variant<std::monostate, AssetId, WorldCellId, WorkBudgetExceeded, OverBudgetDetail>;

  ResidencyErrorKind kind = ResidencyErrorKind::InvalidBudget;
  Payload payload;

  static ResidencyError plain(ResidencyErrorKind kind) { return {kind, std::monostate{}}; }
  static ResidencyError duplicate_asset(AssetId id) { return {ResidencyErrorKind::DuplicateAsset, id}; }
  static ResidencyError unknown_asset(AssetId id) { return {ResidencyErrorKind::UnknownAsset, id}; }
  static ResidencyError duplicate_cell(WorldCellId cell) { return {ResidencyErrorKind::DuplicateCell, cell}; }
  static ResidencyError unknown_cell(WorldCellId cell) { return {ResidencyErrorKind::UnknownCell, cell}; }
  static ResidencyError conflicting_eviction(WorldCellId cell) {
    return {ResidencyErrorKind::ConflictingEviction, cell};
  }
  static ResidencyError work_budget(std::uint64_t required_asset_visits, std::uint64_t budget) {
    return {ResidencyErrorKind::WorkBudget, WorkBudgetExceeded{required_asset_visits, budget}};
  }
  static ResidencyError over_budget(ResidencyBytes required, ResidencyBudget budget) {
    return {ResidencyErrorKind::OverBudget, OverBudgetDetail{required, budget}};
  }

  friend bool operator==(const ResidencyError&, const ResidencyError&) = default;
};

std::string_view kind_name(ResidencyErrorKind kind);

// The printed form: "StalePlan", "DuplicateAsset(5)",
// "UnknownCell(WorldCellId { x: 2, z: -1 })",
// "WorkBudget { required_asset_visits: 32, budget: 16 }",
// "OverBudget { required: ResidencyBytes { .. }, budget: ResidencyBudget { .. } }".
std::string to_string(const ResidencyError& error);
std::ostream& operator<<(std::ostream& out, const ResidencyError& error);

}  // namespace kelvo::engine::residency
