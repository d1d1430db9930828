// Debug forms of the ledger's values and errors; the city world embeds them
// in its fatal messages, so they are byte-exact.

#include <ostream>
#include <string>

#include "kelvo/engine/residency/residency_bytes.hpp"
#include "kelvo/engine/residency/residency_error.hpp"
#include "kelvo/engine/residency/world_cell_id.hpp"
#include "payload_printing.hpp"

namespace kelvo::engine::residency {

// Turns the ledger's ids, byte counts, budgets and errors into text. The to_string overloads build
// the strings, and the stream operators only forward to them, so both routes print the same bytes.
// Error text goes through printing::error_text, which is handed a PayloadPrinter that supplies the
// form of payloads specific to this ledger. Nothing here keeps state, so the functions can be
// called in any order.
std::string to_string(WorldCellId cell) {
  return "WorldCellId { x: " + std::to_string(cell.x) + ", z: " + std::to_string(cell.z) + " }";
}

std::string to_string(AssetId id) { return std::to_string(id.value); }

std::string to_string(ResidencyBytes bytes) {
  return "ResidencyBytes { geometry: " + std::to_string(bytes.geometry) +
         ", textures: " + std::to_string(bytes.textures) + " }";
}

std::string to_string(ResidencyBudget budget) {
  return "ResidencyBudget { geometry: " + std::to_string(budget.geometry) +
         ", textures: " + std::to_string(budget.textures) + " }";
}

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default, which lets a compiler warn when an enumerator is added without a name.
std::string_view kind_name(ResidencyErrorKind kind) {
  switch (kind) {
    case ResidencyErrorKind::InvalidBudget: return "InvalidBudget";
    case ResidencyErrorKind::CatalogBound: return "CatalogBound";
    case ResidencyErrorKind::InvalidAsset: return "InvalidAsset";
    case ResidencyErrorKind::DuplicateAsset: return "DuplicateAsset";
    case ResidencyErrorKind::DuplicateCell: return "DuplicateCell";
    case ResidencyErrorKind::UnknownAsset: return "UnknownAsset";
    case ResidencyErrorKind::UnknownCell: return "UnknownCell";
    case ResidencyErrorKind::ConflictingEviction: return "ConflictingEviction";
    case ResidencyErrorKind::EmptyCell: return "EmptyCell";
    case ResidencyErrorKind::RequestBound: return "RequestBound";
    case ResidencyErrorKind::InvalidWorkBudget: return "InvalidWorkBudget";
    case ResidencyErrorKind::WorkBudget: return "WorkBudget";
    case ResidencyErrorKind::OverBudget: return "OverBudget";
    case ResidencyErrorKind::StalePlan: return "StalePlan";
    case ResidencyErrorKind::ForeignPlan: return "ForeignPlan";
    case ResidencyErrorKind::RevisionExhausted: return "RevisionExhausted";
  }
  // Reached for a value that matches no case, such as an integer cast to the enum.
  return "ResidencyErrorKind(?)";
}

namespace printing {

std::string in_parentheses(const std::string& text) {
  std::string out;
  // Two extra bytes cover the parentheses, so "7" becomes "(7)" without growing the string midway.
  out.reserve(text.size() + 2);
  out += '(';
  out += text;
  out += ')';
  return out;
}

}  // namespace printing

namespace {

// The using declaration matters: the overloads below would otherwise hide the ones inherited from
// CommonPayloadPrinter.
struct PayloadPrinter : printing::CommonPayloadPrinter {
  using CommonPayloadPrinter::operator();
  std::string operator()(AssetId id) const { return printing::in_parentheses(to_string(id)); }
  // The text starts with a space, as in " { required_asset_visits: 32, budget: 16 }".
  std::string operator()(const WorkBudgetExceeded& w) const {
    return " { required_asset_visits: " + std::to_string(w.required_asset_visits) +
           ", budget: " + std::to_string(w.budget) + " }";
  }
  // Both parts print in their full nested form, type names included.
  std::string operator()(const OverBudgetDetail& o) const {
    return " { required: " + to_string(o.required) + ", budget: " + to_string(o.budget) + " }";
  }
};

}  // namespace

std::string to_string(const ResidencyError& error) { return printing::error_text(error, PayloadPrinter{}); }

std::ostream& operator<<(std::ostream& out, WorldCellId cell) { return out << to_string(cell); }
std::ostream& operator<<(std::ostream& out, AssetId id) { return out << to_string(id); }
std::ostream& operator<<(std::ostream& out, ResidencyBytes bytes) { return out << to_string(bytes); }
std::ostream& operator<<(std::ostream& out, ResidencyBudget budget) { return out << to_string(budget); }
std::ostream& operator<<(std::ostream& out, const ResidencyError& error) {
  return out << to_string(error);
}

}  // namespace kelvo::engine::residency
