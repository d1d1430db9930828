// Linking: import resolution and reference binding.

#include "linker.hpp"

#include <algorithm>

#include "conditions.hpp"
#include "kept_tokens.hpp"

namespace kelvo::gpu_core::shader {

// Each step reads what the earlier ones left in the members: loaded modules, then imports, then
// claimed names, then bindings. The first error ends the link.
fw::Expected<std::string, PreprocessError> Linker::link(const std::string& root_path, const std::string& root_file) {
  auto root = state(root_path);
  if (!root) return fw::unexpected(root.error());
  // An unregistered path comes back as a null pointer, not as an error, so it is checked here. No
  // import token names the root, hence position 1:1.
  if (*root == nullptr) return fw::unexpected(PreprocessError{root_file, 1, 1, "module '" + root_path + "' is not registered", root_path});
  ModuleState& rs = **root;
  root_ = &rs;
  std::vector<std::string> stack;
  if (auto e = resolve_imports(rs, stack)) return fw::unexpected(*e);
  // Root declarations keep their names and are all emitted, in order.
  std::vector<DeclRef> root_decls;
  for (std::uint32_t i = 0; i < rs.parsed->items.size(); ++i) {
    const Item& item = rs.parsed->items[i];
    if (!rs.active[i]) continue;
    if (item.kind == Item::Kind::Directive) {
      add_directive(*rs.parsed, item);
      continue;
    }
    if (item.kind == Item::Kind::Import) continue;
    DeclRef ref{rs.parsed.get(), i, {}};
    root_items_.push_back(ref);
    if (!item.is_declaration()) continue;
    root_decls.push_back(ref);
    // Every root name is claimed before the first follow(). An imported `light` then meets a taken
    // name and becomes `light0`, and handle_ref never takes a root declaration for a new one, so
    // none of them enters order_ as well.
    names_[ref] = item.name;
    used_names_.insert(item.name);
  }
  // Binding walks each root declaration's scopes, then the references in
  // the root's attributes; the order found is the order emitted.
  for (const DeclRef& d : root_decls) {
    auto found = follow(d);
    if (!found) return fw::unexpected(found.error());
    order_.insert(order_.end(), found->begin(), found->end());
  }
  // Builds the scopes of items that follow() did not visit. The pass below reads them with at(),
  // which throws on a missing key.
  for (const DeclRef& d : root_items_) {
    auto sc = scopes(d);
    if (!sc) return fw::unexpected(sc.error());
  }
  {
    std::vector<DeclRef> from_attrs;
    for (const DeclRef& d : root_items_) {
      DeclScopes& ds = scopes_.at(d);
      Live live;
      for (const ScopeEntry& e : ds.attribute_refs) {
        auto r = handle_ref(d, e, live);
        if (!r) return fw::unexpected(r.error());
        if (*r) from_attrs.push_back(**r);
      }
      // A root const_assert's references live in the module scope too.
      const Item& item = d.module->items[d.item];
      if (item.kind == Item::Kind::ConstAssert && ds.dependent >= 0) {
        for (const ScopeEntry& e : ds.nodes[static_cast<std::size_t>(ds.dependent)].entries) {
          if (e.kind != ScopeEntry::Kind::Ref) continue;
          auto r = handle_ref(d, e, live);
          if (!r) return fw::unexpected(r.error());
          if (*r) from_attrs.push_back(**r);
        }
      }
    }
    // What the attributes name directly goes into order_ ahead of what those declarations pull in.
    std::vector<DeclRef> deeper;
    for (const DeclRef& d : from_attrs) {
      auto f = follow(d);
      if (!f) return fw::unexpected(f.error());
      deeper.insert(deeper.end(), f->begin(), f->end());
    }
    order_.insert(order_.end(), from_attrs.begin(), from_attrs.end());
    order_.insert(order_.end(), deeper.begin(), deeper.end());
  }
  return emit();
}

// Loads a module and decides its items on the first request. A null pointer means that the path is
// not registered; that answer is not kept, so load_ is asked again next time. The pointer stays
// valid while further modules are loaded, since std::map nodes do not move.
fw::Expected<ModuleState*, PreprocessError> Linker::state(const std::string& path) {
  auto it = states_.find(path);
  if (it != states_.end()) return &it->second;
  auto parsed = load_(path);
  if (!parsed) return fw::unexpected(parsed.error());
  if (!*parsed) return static_cast<ModuleState*>(nullptr);
  ModuleState& s = states_[path];
  s.parsed = *parsed;
  if (s.parsed->module_path == path) state_of_[s.parsed.get()] = &s;
  // The same Chain goes to decide() for every item, in source order: an @elif or @else can only be
  // decided with its @if in view.
  Chain chain;
  const ParsedModule& m = *s.parsed;
  for (std::uint32_t i = 0; i < m.items.size(); ++i) {
    const Item& item = m.items[i];
    auto keep = decide(m, defs_, item.condition, item.cond_first, item.cond_end, item.first, chain);
    if (!keep) return fw::unexpected(keep.error());
    s.active.push_back(*keep);
    if (*keep && item.is_declaration()) {
      // Only active declarations are compared, so `@if(A) fn f` and `@else fn f` may share a name.
      if (s.decls.count(item.name) != 0) return fw::unexpected(m.error_at(item.name_token, "'" + item.name + "' is declared twice in " + m.module_path));
      s.decls[item.name] = i;
    }
  }
  return &s;
}

// `stack` holds the module paths from the start of this walk down to s. A module leaves it, and
// counts as resolved, only once all its active imports went through.
std::optional<PreprocessError> Linker::resolve_imports(ModuleState& s, std::vector<std::string>& stack) {
  if (s.resolved) return std::nullopt;
  const ParsedModule& m = *s.parsed;
  stack.push_back(m.module_path);
  for (std::uint32_t i = 0; i < m.items.size(); ++i) {
    const Item& item = m.items[i];
    if (item.kind != Item::Kind::Import || !s.active[i]) continue;
    for (const ImportPath& p : item.imports) {
      if (p.segments.size() == 2 && p.segments[0] == "constants") {
        // A definition has no module, so the DeclRef carries its name. Whether it is set is
        // checked in handle_ref, so an unset one that nothing uses is no error.
        s.imported_items[p.segments[1]] = DeclRef{nullptr, 0, p.segments[1]};
        continue;
      }
      if (p.segments.size() < 2) {
        return m.error_at(p.token, "import paths start with 'package::', a library name or 'constants::'");
      }
      const auto full_path = qualified(m, p.segments, p.segments.size());
      if (!full_path) {
        // A library whose first module has not arrived yet reads the same as
        // a missing module: the caller may retry once more modules are in.
        PreprocessError e = m.error_at(p.token, "unknown library '" + p.segments[0] + "' in import path " +
                                                    join(p.segments, p.segments.size()));
        e.missing_module = join(p.segments, p.segments.size() - 1);
        return e;
      }
      const std::string& full = *full_path;
      // The last segment may name a module or a declaration, and the module is tried first.
      // `package::light::shade` is looked up as a module; if none is registered, `shade` is sought
      // in `package::light`.
      std::string parent = full.substr(0, full.rfind("::"));
      auto as_module = state(full);
      if (!as_module) return as_module.error();
      std::string target_module = *as_module ? full : parent;
      auto target = *as_module ? as_module : state(parent);
      if (!target) return target.error();
      if (*target == nullptr) {
        PreprocessError e = m.error_at(p.token, "module '" + parent + "' not found (imported as " + full + ")");
        e.missing_module = parent;
        return e;
      }
      // Must come before the recursion, which would not end on a cycle. The message starts where
      // the module was first met: if main imports a, a imports b and b imports a, it reads `a -> b
      // -> a`.
      if (std::find(stack.begin(), stack.end(), target_module) != stack.end()) {
        std::string cycle;
        for (auto it = std::find(stack.begin(), stack.end(), target_module); it != stack.end(); ++it) cycle += *it + " -> ";
        return m.error_at(p.token, "cyclic import: " + cycle + target_module);
      }
      if (auto e = resolve_imports(**target, stack)) return e;
      if (*as_module) {
        // Only the last segment becomes the alias: after `import package::util::noise`, `noise::f`
        // means f in `package::util::noise`.
        s.module_alias[p.segments.back()] = full;
      } else {
        auto d = (*target)->decls.find(p.segments.back());
        if (d == (*target)->decls.end()) {
          return m.error_at(p.token, "'" + p.segments.back() + "' is not declared in module '" + parent + "'");
        }
        // The DeclRef holds a raw pointer. The shared_ptr in the module's state keeps the target
        // alive, even if the set replaces that module during the link.
        s.imported_items[p.segments.back()] = DeclRef{(*target)->parsed.get(), d->second, {}};
      }
    }
  }
  stack.pop_back();
  s.resolved = true;
  return std::nullopt;
}

// Uses the first n segments, so callers pass size() - 1 to leave out a declaration name. In module
// `noise::perlin`, `package::hash::h` with n = 2 gives `noise::hash`. seg must not be empty.
std::optional<std::string> Linker::qualified(const ParsedModule& m, const std::vector<std::string>& seg,
                                             std::size_t n) const {
  std::string out;
  if (seg[0] == "package") {
    out = m.module_path.substr(0, m.module_path.find("::"));
  } else if (set_.has_library(seg[0])) {
    out = seg[0];
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < n; ++i) out += "::" + seg[i];
  return out;
}

std::string Linker::join(const std::vector<std::string>& seg, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "::" : "") + seg[i];
  return out;
}

// Tokens with any gap between them, be it a comment or a line break, are joined by one space.
// Copies that differ only in the width of those gaps therefore compare equal and are kept once.
void Linker::add_directive(const ParsedModule& m, const Item& item) {
  // The directive without its attributes: an @if has done its work, and
  // WGSL takes no attributes on directives.
  std::uint32_t start = item.first;
  // Steps over `@`, the name and any argument list. In `@if(A) enable f16;` start goes from 0 to
  // 2, finds the `)` at 4 and ends at 5, on `enable`.
  while (start + 1 < item.end && m.is(start, "@")) {
    start += 2;
    if (m.is(start, "(")) {
      int depth = 0;
      for (; start < item.end; ++start) {
        if (m.is(start, "(")) ++depth;
        if (m.is(start, ")") && --depth == 0) break;
      }
      ++start;
    }
  }
  std::string text;
  for (std::uint32_t t = start; t < item.end; ++t) {
    text += m.text(t);
    if (t + 1 < item.end && m.tokens[t + 1].begin > m.tokens[t].end) text += ' ';
  }
  if (std::find(directives_.begin(), directives_.end(), text) == directives_.end()) directives_.push_back(text);
}

// Returns the name itself if it is free, else the first free one of name0, name1 and so on, and
// claims it. With `shade` and `shade0` taken, the result is `shade1`.
std::string Linker::minimal_mangle(const std::string& name) {
  std::string out = name;
  for (int n = 0; used_names_.count(out) != 0; ++n) out = name + std::to_string(n);
  used_names_.insert(out);
  return out;
}

// Builds the kept tokens and the scope tree once per declaration. Binding stores its replacements
// in the same object, so building it again would lose them.
fw::Expected<DeclScopes*, PreprocessError> Linker::scopes(const DeclRef& ref) {
  auto it = scopes_.find(ref);
  if (it != scopes_.end()) return &it->second;
  DeclScopes& ds = scopes_[ref];
  if (!ref.module) return &ds;  // a definition constant has no references
  const ParsedModule& m = *ref.module;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> markers;
  auto kept = kept_tokens(m, m.items[ref.item], defs_, markers);
  if (!kept) return fw::unexpected(kept.error());
  ds.kept = std::move(*kept);
  build_scope_tree(m, m.items[ref.item], ds, markers);
  return &ds;
}

// Returns only declarations that are new to the link. Since handle_ref hands out each one once and
// found_scopes_ stops a second walk, declarations that refer to each other in a circle do not
// recurse for ever.
fw::Expected<std::vector<DeclRef>, PreprocessError> Linker::follow(const DeclRef& d) {
  auto ds = scopes(d);
  if (!ds) return fw::unexpected(ds.error());
  // The attributes of a pulled-in declaration (`@group(MATERIAL_BIND_GROUP)`)
  // name things too; the root's own attributes are bound after its bodies.
  std::vector<DeclRef> from_attrs;
  const bool root_item = root_ != nullptr && d.module == root_->parsed.get();
  // Scope nodes are vector indices from 0 up, so -1 is free to stand for the attributes in
  // found_scopes_.
  if (d.module != nullptr && !root_item && found_scopes_.insert({d, -1}).second) {
    // A declaration's scope tree is not changed once built (later trees are
    // new map nodes), so its entries are read in place.
    const std::vector<ScopeEntry>& attribute_refs = (*ds)->attribute_refs;
    Live live;
    for (const ScopeEntry& e : attribute_refs) {
      auto r = handle_ref(d, e, live);
      if (!r) return fw::unexpected(r.error());
      if (*r) from_attrs.push_back(**r);
    }
  }
  std::vector<DeclRef> out = from_attrs;
  if ((*ds)->dependent >= 0) {
    Live live;
    auto body = bind_scope(d, (*ds)->dependent, live);
    if (!body) return body;
    if (out.empty()) {
      out = std::move(*body);
    } else {
      out.insert(out.end(), body->begin(), body->end());
    }
  }
  // bind_scope has already followed what the body found; only the finds from the attributes are
  // left.
  for (const DeclRef& g : from_attrs) {
    auto f = follow(g);
    if (!f) return f;
    out.insert(out.end(), f->begin(), f->end());
  }
  return out;
}

// The result lists this scope's own finds, then those of nested scopes, then what its own finds
// pull in. If a body names a, an inner block names b, and a uses c, the order is a, b, c.
fw::Expected<std::vector<DeclRef>, PreprocessError> Linker::bind_scope(const DeclRef& owner, int node, Live& live) {
  if (!found_scopes_.insert({owner, node}).second) return std::vector<DeclRef>{};
  std::vector<DeclRef> new_globals, from_children;
  // The walk adds scope trees of other declarations (new map nodes) and this
  // one's replacements, never entries: the node is read in place.
  const DeclScopes& scopes = scopes_.at(owner);
  for (const ScopeEntry& entry : scopes.nodes[static_cast<std::size_t>(node)].entries) {
    switch (entry.kind) {
      case ScopeEntry::Kind::Decl:
        // A name counts from its own entry on, so a reference earlier in the list still binds to
        // the module's declaration.
        live.names.insert(entry.name);
        break;
      case ScopeEntry::Kind::Ref: {
        auto r = handle_ref(owner, entry, live);
        if (!r) return fw::unexpected(r.error());
        if (*r) new_globals.push_back(**r);
        break;
      }
      case ScopeEntry::Kind::Child: {
        // A partial child writes into this scope's Live, so its names stay visible to the entries
        // after it. Other children get a Live of their own that ends with them.
        const bool partial = scopes.nodes[static_cast<std::size_t>(entry.child)].partial;
        Live inner;
        inner.parent = &live;
        auto found = bind_scope(owner, entry.child, partial ? live : inner);
        if (!found) return found;
        from_children.insert(from_children.end(), found->begin(), found->end());
        break;
      }
    }
  }
  if (new_globals.empty()) return from_children;
  std::vector<DeclRef> out = new_globals;
  out.insert(out.end(), from_children.begin(), from_children.end());
  for (const DeclRef& g : new_globals) {
    auto f = follow(g);
    if (!f) return f;
    out.insert(out.end(), f->begin(), f->end());
  }
  return out;
}

// A single name is looked up among locals, then the module's own declarations, then its imports.
// The first hit wins, so a declaration hides an import of the same name. The owner's scopes must
// exist already, because replacements are written into them.
fw::Expected<std::optional<DeclRef>, PreprocessError> Linker::handle_ref(const DeclRef& owner, const ScopeEntry& e, Live& live) {
  const ParsedModule& m = *owner.module;
  ModuleState& s = state_of(m);
  std::optional<DeclRef> target;
  if (e.path.size() == 1) {
    const std::string& name = e.path[0];
    if (live.has(name)) {
      used_names_.insert(name);  // a local name also blocks later globals
      return std::optional<DeclRef>{};
    }
    if (auto own = s.decls.find(name); own != s.decls.end()) {
      target = DeclRef{&m, own->second, {}};
    } else if (auto imp = s.imported_items.find(name); imp != s.imported_items.end()) {
      if (!imp->second.module && defs_.count(imp->second.constant) == 0) {
        return fw::unexpected(m.error_at(e.first, "definition '" + name + "' is not set"));
      }
      target = imp->second;
    } else {
      return std::optional<DeclRef>{};  // a builtin or a name WGSL defines
    }
  } else {
    auto t = resolve_path(s, e.path, e.first);
    if (!t) return fw::unexpected(t.error());
    target = *t;
  }
  bool is_new = false;
  auto named = names_.find(*target);
  if (named == names_.end()) {
    std::string proposed = target->module ? target->module->items[target->item].name : target->constant;
    named = names_.emplace(*target, minimal_mangle(proposed)).first;
    is_new = true;
    if (target->module) {
      // Code taken from a module may depend on an `enable` there, so its active directives come
      // along. This runs for each new declaration of the module, and add_directive drops the
      // repeats.
      ModuleState& ts = state_of(*target->module);
      for (std::uint32_t i = 0; i < target->module->items.size(); ++i) {
        if (ts.active[i] && target->module->items[i].kind == Item::Kind::Directive) add_directive(*target->module, target->module->items[i]);
      }
    }
  }
  // `package::light::shade` is always replaced, a bare `shade` only if its emitted name differs,
  // such as `shade0`.
  if (e.path.size() > 1 || named->second != e.path[0]) {
    scopes_.at(owner).replacements.push_back(Replacement{e.first, e.last, named->second});
  }
  // Only the reference that named the declaration returns it, so it enters the emission order
  // once.
  if (is_new) return std::optional<DeclRef>{*target};
  return std::optional<DeclRef>{};
}

// Resolves a path written in place. All segments but the last give the module, the last the
// declaration. The first is tried as `constants`, `package`, `super`, an alias and a library, in
// that order, so an alias hides a library of the same name.
fw::Expected<DeclRef, PreprocessError> Linker::resolve_path(ModuleState& s, const std::vector<std::string>& seg, std::uint32_t at) {
  const ParsedModule& m = *s.parsed;
  if (seg[0] == "constants") {
    if (seg.size() != 2) return fw::unexpected(m.error_at(at, "constants are named constants::NAME"));
    if (defs_.count(seg[1]) == 0) return fw::unexpected(m.error_at(at, "definition '" + seg[1] + "' is not set"));
    return DeclRef{nullptr, 0, seg[1]};
  }
  std::string module;
  if (seg[0] == "package") {
    module = *qualified(m, seg, seg.size() - 1);
  } else if (seg[0] == "super") {
    // In module `package::a::b`, `super` is `package::a`, so `super::c::f` looks for f in
    // `package::a::c`.
    module = m.module_path.substr(0, m.module_path.rfind("::"));
    for (std::size_t i = 1; i + 1 < seg.size(); ++i) module += "::" + seg[i];
  } else if (auto alias = s.module_alias.find(seg[0]); alias != s.module_alias.end()) {
    module = alias->second;
    for (std::size_t i = 1; i + 1 < seg.size(); ++i) module += "::" + seg[i];
  } else if (auto library = qualified(m, seg, seg.size() - 1)) {
    module = *library;
  } else {
    return fw::unexpected(m.error_at(at, "unknown library or module '" + seg[0] + "' in path " + join(seg, seg.size())));
  }
  auto target = state(module);
  if (!target) return fw::unexpected(target.error());
  if (*target == nullptr) {
    PreprocessError e = m.error_at(at, "module '" + module + "' not found (referenced as " + join(seg, seg.size()) + ")");
    e.missing_module = module;
    return fw::unexpected(std::move(e));
  }
  // A path can reach a module that no import names. Its own imports must be resolved before its
  // declarations are bound. With m on the stack, a module not yet resolved that imports m back is
  // refused as a cycle.
  std::vector<std::string> stack{m.module_path};
  if (auto e = resolve_imports(**target, stack)) return fw::unexpected(*e);
  auto d = (*target)->decls.find(seg.back());
  if (d == (*target)->decls.end()) return fw::unexpected(m.error_at(at, "'" + seg.back() + "' is not declared in module '" + module + "'"));
  return DeclRef{(*target)->parsed.get(), d->second, {}};
}

}  // namespace kelvo::gpu_core::shader
