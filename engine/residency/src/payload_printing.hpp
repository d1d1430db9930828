#pragma once
// The debug form every ledger error shares: its kind's name, then its
// payload (nothing, "(cell)" / "(asset)", or " { field: value, ... }").
// The forms are byte-exact: the city world embeds them in fatal messages.

#include <string>
#include <variant>

#include "kelvo/engine/residency/world_cell_id.hpp"

namespace kelvo::engine::residency::printing {

// "(text)". Appends instead of chaining operator+: GCC 12 at -O3 reports a
// false -Wrestrict overlap for a literal + temporary + literal chain.
std::string in_parentheses(const std::string& text);

// The payloads every error kind family has; an error's own printer derives
// from this and adds its own payload types.
struct CommonPayloadPrinter {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(WorldCellId cell) const { return in_parentheses(to_string(cell)); }
};

template <class Error, class PayloadPrinter>
std::string error_text(const Error& error, PayloadPrinter printer) {
  return std::string(kind_name(error.kind)) + std::visit(printer, error.payload);
}

}  // namespace kelvo::engine::residency::printing
