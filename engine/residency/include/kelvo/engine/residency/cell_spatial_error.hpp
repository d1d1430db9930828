#pragma once
// Why the cell index refused a build or a query. Every refusal is a value;
// none stops the program.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "kelvo/engine/residency/world_cell_id.hpp"

namespace kelvo::engine::residency {

enum class CellSpatialErrorKind : std::uint8_t {
  CatalogBound,     // build: fewer than 1 or more than 4096 cells
  DuplicateCell,    // build: payload: the cell given twice
  InvalidRegion,    // build: a cell's rectangle is not finite, beyond 1e12 or inverted
  InvalidInterest,  // query: over 64 interests, or one of them invalid
  UnknownCell,      // query: payload: the smallest index cell the ledger lacks
  InvalidLimits,    // query: visit budget above 274432 or output budget above 4096
  VisitBudget,      // query: payload: the work bound and the visit budget
  OutputBudget,     // query: payload: retained plus evicted and the output budget
};

struct BudgetOverrun {
  std::size_t required = 0;
  std::size_t budget = 0;

  friend constexpr bool operator==(const BudgetOverrun&, const BudgetOverrun&) = default;
};

struct CellSpatialError {
  using Payload = std::variant<std::monostate, WorldCellId, BudgetOverrun>;

  CellSpatialErrorKind kind = CellSpatialErrorKind::CatalogBound;
  Payload payload;

  static CellSpatialError plain(CellSpatialErrorKind kind) { return {kind, std::monostate{}}; }
  static CellSpatialError duplicate_cell(WorldCellId cell) {
    return {CellSpatialErrorKind::DuplicateCell, cell};
  }
  static CellSpatialError unknown_cell(WorldCellId cell) {
    return {CellSpatialErrorKind::UnknownCell, cell};
  }
  static CellSpatialError visit_budget(std::size_t required, std::size_t budget) {
    return {CellSpatialErrorKind::VisitBudget, BudgetOverrun{required, budget}};
  }
  static CellSpatialError output_budget(std::size_t required, std::size_t budget) {
    return {CellSpatialErrorKind::OutputBudget, BudgetOverrun{required, budget}};
  }

  friend bool operator==(const CellSpatialError&, const CellSpatialError&) = default;
};

std::string_view kind_name(CellSpatialErrorKind kind);

// "InvalidRegion", "DuplicateCell(WorldCellId { x: 1, z: 2 })",
// "VisitBudget { required: 410, budget: 409 }".
std::string to_string(const CellSpatialError& error);
std::ostream& operator<<(std::ostream& out, const CellSpatialError& error);

}  // namespace kelvo::engine::residency
