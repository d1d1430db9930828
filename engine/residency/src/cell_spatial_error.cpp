#include "kelvo/engine/residency/cell_spatial_error.hpp"

#include <ostream>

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
  return "CellSpatialErrorKind(?)";
}

namespace {

// Appends instead of chaining operator+: GCC 12 at -O3 reports a false
// -Wrestrict overlap for a literal + temporary + literal chain.
std::string in_parentheses(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '(';
  out += text;
  out += ')';
  return out;
}

struct PayloadPrinter {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(WorldCellId cell) const { return in_parentheses(to_string(cell)); }
  std::string operator()(const BudgetOverrun& o) const {
    return " { required: " + std::to_string(o.required) + ", budget: " + std::to_string(o.budget) +
           " }";
  }
};

}  // namespace

std::string to_string(const CellSpatialError& error) {
  return std::string(kind_name(error.kind)) + std::visit(PayloadPrinter{}, error.payload);
}

std::ostream& operator<<(std::ostream& out, const CellSpatialError& error) {
  return out << to_string(error);
}

}  // namespace kelvo::engine::residency
