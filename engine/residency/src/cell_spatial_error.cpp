/*
 * Builds the printed form of a cell index error: the kind's name first, then whatever text the
 * payload visitor returns, with streaming routed through the same string.
 */
#include "kelvo/engine/residency/cell_spatial_error.hpp"

#include <ostream>

#include "payload_printing.hpp"

namespace kelvo::engine::residency {

std::string_view kind_name(CellSpatialErrorKind kind) {
  switch (kind) {
    case CellSpatialErrorKind::CatalogBound: return "CatalogBound";
    case CellSpatialErrorKind::DuplicateCell: return "DuplicateCell";
    case CellSpatialErrorKind::InvalidRegion: return "InvalidRegion";
    case CellSpatialErrorKind::InvalidInterest: return "InvalidInterest";
    case CellSpatialErrorKind::UnknownCell: return "UnknownCell";
    case CellSpatialErrorKind::InvalidLimits: return "InvalidLimits";
    case CellSpatialErrorKind::VisitBudget: return "VisitBudget";
    case CellSpatialErrorKind::OutputBudget: return "OutputBudget";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "CellSpatialErrorKind(?)";
}

namespace {

// The using-declaration keeps the inherited overloads visible; the operator() declared here would
// otherwise hide them, and std::visit needs one for each payload alternative.
struct PayloadPrinter : printing::CommonPayloadPrinter {
  using CommonPayloadPrinter::operator();
  std::string operator()(const BudgetOverrun& o) const {
    return " { required: " + std::to_string(o.required) + ", budget: " + std::to_string(o.budget) +
           " }";
  }
};

}  // namespace

std::string to_string(const CellSpatialError& error) { return printing::error_text(error, PayloadPrinter{}); }

std::ostream& operator<<(std::ostream& out, const CellSpatialError& error) {
  return out << to_string(error);
}

}  // namespace kelvo::engine::residency
