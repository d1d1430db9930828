#pragma once
// One link of a root module: loads and decides the modules it reaches,
// resolves imports (refusing cycles), binds each reference to a declaration
// while walking the scope trees, names imported declarations (appending 0,
// 1, 2 ... on a collision) and emits the result. A Linker serves one link and
// is then thrown away; it is not shared between threads.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/shader/source_map.hpp"
#include "kelvo/gpu_core/shader/preprocess_error.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "parsed_module.hpp"
#include "scope_tree.hpp"

namespace kelvo::gpu_core::shader {

struct DeclRef {
  const ParsedModule* module = nullptr;  // null: a definition constant
  std::uint32_t item = 0;
  std::string constant;                  // name of the definition
  bool operator<(const DeclRef& o) const {
    if (module != o.module) return module < o.module;
    if (item != o.item) return item < o.item;
    return constant < o.constant;
  }
};

struct ModuleState {
  std::shared_ptr<const ParsedModule> parsed;
  std::vector<bool> active;                                  // per item
  std::unordered_map<std::string, std::uint32_t> decls;      // active declarations by name
  std::unordered_map<std::string, DeclRef> imported_items;   // name -> declaration
  std::unordered_map<std::string, std::string> module_alias; // name -> module path
  bool resolved = false;
};

// The names declared in the enclosing scopes while a scope tree is bound.
struct Live {
  std::unordered_set<std::string> names;
  Live* parent = nullptr;
  bool has(const std::string& n) const { return names.count(n) != 0 || (parent && parent->has(n)); }
};

class Linker {
public:
  Linker(const ModuleSet& set, std::function<fw::Expected<std::shared_ptr<const ParsedModule>, PreprocessError>(const std::string&)> load,
         const ShaderDefs& defs)
      : set_(set), load_(std::move(load)) {
    for (const auto& d : defs) defs_[d.name] = d.value;
  }

  fw::Expected<std::string, PreprocessError> link(const std::string& root_path, const std::string& root_file);
  // Records where each emitted token came from (nullptr: nothing is recorded).
  void record_into(SourceMap* map) { map_ = map; }

private:
  fw::Expected<ModuleState*, PreprocessError> state(const std::string& path);
  // Resolves the active imports of a module and, depth first, of every
  // module it imports; a module met again on the current path is a cycle.
  std::optional<PreprocessError> resolve_imports(ModuleState& s, std::vector<std::string>& stack);
  static std::string join(const std::vector<std::string>& seg, std::size_t n);
  // The registered module path a path written in module m names: `package`
  // becomes m's own library, a library name stays; nothing when the first
  // segment names no library (the caller reports it).
  std::optional<std::string> qualified(const ParsedModule& m, const std::vector<std::string>& seg, std::size_t n) const;
  void add_directive(const ParsedModule& m, const Item& item);
  std::string minimal_mangle(const std::string& name);
  fw::Expected<DeclScopes*, PreprocessError> scopes(const DeclRef& ref);
  // The declarations a declaration pulls in, in discovery order.
  fw::Expected<std::vector<DeclRef>, PreprocessError> follow(const DeclRef& d);
  fw::Expected<std::vector<DeclRef>, PreprocessError> bind_scope(const DeclRef& owner, int node, Live& live);
  // Binds one reference; returns the declaration when it is new to the link.
  fw::Expected<std::optional<DeclRef>, PreprocessError> handle_ref(const DeclRef& owner, const ScopeEntry& e, Live& live);
  fw::Expected<DeclRef, PreprocessError> resolve_path(ModuleState& s, const std::vector<std::string>& seg, std::uint32_t at);
  // The linked text: directives, then the root's items, then the pulled-in
  // declarations in binding order (emit.cpp).
  std::string emit();

  const ModuleSet& set_;
  std::function<fw::Expected<std::shared_ptr<const ParsedModule>, PreprocessError>(const std::string&)> load_;
  std::map<std::string, ShaderDefValue> defs_;
  std::map<std::string, ModuleState> states_;
  // states_ by parsed module, for the lookups made per reference (a path
  // compare each was a tenth of a link); map nodes do not move.
  std::unordered_map<const ParsedModule*, ModuleState*> state_of_;
  ModuleState& state_of(const ParsedModule& m) {
    auto it = state_of_.find(&m);
    return it != state_of_.end() ? *it->second : states_.at(m.module_path);
  }
  ModuleState* root_ = nullptr;
  std::set<std::string> used_names_;
  std::map<DeclRef, std::string> names_;
  std::map<DeclRef, DeclScopes> scopes_;
  std::set<std::pair<DeclRef, int>> found_scopes_;
  std::vector<DeclRef> root_items_;
  std::vector<DeclRef> order_;
  std::vector<std::string> directives_;
  SourceMap* map_ = nullptr;
};

}  // namespace kelvo::gpu_core::shader
