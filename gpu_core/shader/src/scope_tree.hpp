#pragma once
// Scope trees: for one declaration, its kept tokens and the nested scopes
// with the names they declare and the references they make, in source order.
// The order in which references are met decides both which name an imported
// declaration gets and where it is emitted.
//
// Cost: one pass over the kept tokens; the tree is built once per
// declaration and link.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parsed_module.hpp"

namespace kelvo::gpu_core::shader {

// A rename of a token range at emission (a reference to a renamed or
// qualified declaration, or the declaration's own name).
struct Replacement {
  std::uint32_t first = 0, last = 0;  // token range replaced (inclusive)
  std::string text;
};

struct ScopeEntry {
  enum class Kind : std::uint8_t { Decl, Ref, Child };
  Kind kind = Kind::Ref;
  std::string name;                   // Decl: the local name
  std::vector<std::string> path;      // Ref: one segment, or a qualified path
  std::uint32_t first = 0, last = 0;  // Ref: module tokens covered
  int child = -1;
};
struct ScopeNode {
  std::vector<ScopeEntry> entries;
  bool partial = false;  // a conditional element: shares its parent's locals
};
struct DeclScopes {
  std::vector<std::uint32_t> kept;
  std::vector<ScopeNode> nodes;
  int dependent = -1;
  std::vector<ScopeEntry> attribute_refs;
  std::vector<Replacement> replacements;
};

// Fills `out.nodes`, `out.dependent` and `out.attribute_refs` for the item
// from `out.kept`; `markers` are the kept conditional elements from
// kept_tokens.
void build_scope_tree(const ParsedModule& m, const Item& item, DeclScopes& out,
                      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& markers);

}  // namespace kelvo::gpu_core::shader
