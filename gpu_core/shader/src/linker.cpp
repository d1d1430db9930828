// Linking: conditions, import resolution, reference binding and emission.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "parsed_module.hpp"

namespace kelvo::gpu_core::shader {

ModuleSet::ModuleSet() : parse_mutex_(std::make_unique<std::mutex>()) {}
ModuleSet::~ModuleSet() = default;
ModuleSet::ModuleSet(ModuleSet&&) noexcept = default;
ModuleSet& ModuleSet::operator=(ModuleSet&&) noexcept = default;

std::string ModuleSet::module_path_of(std::string_view file) {
  if (file.substr(0, 2) == "./") file.remove_prefix(2);
  for (std::string_view ext : {".wesl", ".wgsl"}) {
    if (file.size() > ext.size() && file.substr(file.size() - ext.size()) == ext) file.remove_suffix(ext.size());
  }
  std::string out = "package";
  std::size_t start = 0;
  while (start <= file.size()) {
    const std::size_t slash = file.find('/', start);
    out += "::";
    out += file.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

void ModuleSet::add(std::string_view path, std::string source) {
  std::string file(path);
  if (file.rfind("./", 0) == 0) file.erase(0, 2);
  std::lock_guard<std::mutex> lock(*parse_mutex_);
  modules_[module_path_of(file)] = Entry{file, std::move(source), nullptr};
}

bool ModuleSet::contains(std::string_view path) const { return modules_.count(module_path_of(path)) != 0; }

fw::Expected<std::shared_ptr<const ParsedModule>, PreprocessError> ModuleSet::parsed(const std::string& module_path) const {
  std::lock_guard<std::mutex> lock(*parse_mutex_);
  auto it = modules_.find(module_path);
  if (it == modules_.end()) return std::shared_ptr<const ParsedModule>{};
  if (!it->second.parsed) {
    auto p = parse_module(it->second.file, module_path, it->second.source);
    if (!p) return fw::unexpected(p.error());
    it->second.parsed = std::make_shared<const ParsedModule>(std::move(*p));
  }
  return it->second.parsed;
}

namespace {

// ---------------------------------------------------------------- conditions

struct ConditionParser {
  const ParsedModule& m;
  const std::map<std::string, ShaderDefValue>& defs;
  std::uint32_t k, end;
  std::optional<PreprocessError> error;

  bool fail(std::string message) {
    if (!error) error = m.error_at(k, std::move(message));
    return false;
  }
  bool primary() {
    if (k >= end) return fail("condition ends too early");
    const std::string_view t = m.text(k);
    if (t == "!") {
      ++k;
      return !primary();
    }
    if (t == "(") {
      ++k;
      const bool v = disjunction();
      if (k >= end || !m.is(k, ")")) return fail("expected ')' in the condition");
      ++k;
      return v;
    }
    if (m.tokens[k].kind != Token::Kind::Ident) return fail("expected a definition name in the condition, found '" + std::string(t) + "'");
    ++k;
    if (t == "true") return true;
    if (t == "false") return false;
    auto it = defs.find(std::string(t));
    return it != defs.end() && it->second.truthy();
  }
  bool conjunction() {
    bool v = primary();
    while (k < end && m.is(k, "&&")) {
      ++k;
      v = primary() && v;
    }
    return v;
  }
  bool disjunction() {
    bool v = conjunction();
    while (k < end && m.is(k, "||")) {
      ++k;
      v = conjunction() || v;
    }
    return v;
  }
  bool run() {
    const bool v = disjunction();
    if (k < end && !error) fail("unexpected '" + std::string(m.text(k)) + "' in the condition");
    return v;
  }
};

// Chain state of @if/@elif/@else at one nesting level.
struct Chain {
  bool open = false;
  bool taken = false;
};

// Decides one conditional element; updates the chain.
fw::Expected<bool, PreprocessError> decide(const ParsedModule& m, const std::map<std::string, ShaderDefValue>& defs,
                                           ConditionKind kind, std::uint32_t first, std::uint32_t end, std::uint32_t at, Chain& chain) {
  auto eval = [&]() -> fw::Expected<bool, PreprocessError> {
    ConditionParser p{m, defs, first, end, std::nullopt};
    const bool v = p.run();
    if (p.error) return fw::unexpected(*p.error);
    return v;
  };
  switch (kind) {
    case ConditionKind::None:
      chain = {};
      return true;
    case ConditionKind::If: {
      auto v = eval();
      if (!v) return v;
      chain = {true, *v};
      return *v;
    }
    case ConditionKind::Elif:
    case ConditionKind::Else: {
      if (!chain.open) return fw::unexpected(m.error_at(at, std::string(kind == ConditionKind::Elif ? "@elif" : "@else") + " without a preceding @if"));
      bool v = true;
      if (kind == ConditionKind::Elif) {
        auto e = eval();
        if (!e) return e;
        v = *e;
      }
      const bool keep = !chain.taken && v;
      chain.taken = chain.taken || keep;
      if (kind == ConditionKind::Else) chain.open = false;
      return keep;
    }
  }
  return true;
}

// ---------------------------------------------------------------- linking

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

struct Replacement {
  std::uint32_t first = 0, last = 0;  // token range replaced (inclusive)
  std::string text;
};


class Linker {
public:
  Linker(const ModuleSet& set, std::function<fw::Expected<std::shared_ptr<const ParsedModule>, PreprocessError>(const std::string&)> load,
         const ShaderDefs& defs)
      : load_(std::move(load)) {
    (void)set;
    for (const auto& d : defs) defs_[d.name] = d.value;
  }

  fw::Expected<std::string, PreprocessError> link(const std::string& root_path, const std::string& root_file) {
    auto root = state(root_path);
    if (!root) return fw::unexpected(root.error());
    if (*root == nullptr) return fw::unexpected(PreprocessError{root_file, 1, 1, "module '" + root_path + "' is not registered"});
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

private:
  fw::Expected<ModuleState*, PreprocessError> state(const std::string& path) {
    auto it = states_.find(path);
    if (it != states_.end()) return &it->second;
    auto parsed = load_(path);
    if (!parsed) return fw::unexpected(parsed.error());
    if (!*parsed) return static_cast<ModuleState*>(nullptr);
    ModuleState& s = states_[path];
    s.parsed = *parsed;
    Chain chain;
    const ParsedModule& m = *s.parsed;
    for (std::uint32_t i = 0; i < m.items.size(); ++i) {
      const Item& item = m.items[i];
      auto keep = decide(m, defs_, item.condition, item.cond_first, item.cond_end, item.first, chain);
      if (!keep) return fw::unexpected(keep.error());
      s.active.push_back(*keep);
      if (*keep && item.is_declaration()) {
        if (s.decls.count(item.name) != 0) return fw::unexpected(m.error_at(item.name_token, "'" + item.name + "' is declared twice in " + m.module_path));
        s.decls[item.name] = i;
      }
    }
    return &s;
  }

  // Resolves the active imports of a module and, depth first, of every
  // module it imports; a module met again on the current path is a cycle.
  std::optional<PreprocessError> resolve_imports(ModuleState& s, std::vector<std::string>& stack) {
    if (s.resolved) return std::nullopt;
    const ParsedModule& m = *s.parsed;
    stack.push_back(m.module_path);
    for (std::uint32_t i = 0; i < m.items.size(); ++i) {
      const Item& item = m.items[i];
      if (item.kind != Item::Kind::Import || !s.active[i]) continue;
      for (const ImportPath& p : item.imports) {
        if (p.segments.size() == 2 && p.segments[0] == "constants") {
          s.imported_items[p.segments[1]] = DeclRef{nullptr, 0, p.segments[1]};
          continue;
        }
        if (p.segments.size() < 2 || p.segments[0] != "package") {
          return m.error_at(p.token, "import paths start with 'package::' or 'constants::'");
        }
        std::string full = join(p.segments, p.segments.size());
        std::string parent = join(p.segments, p.segments.size() - 1);
        auto as_module = state(full);
        if (!as_module) return as_module.error();
        std::string target_module = *as_module ? full : parent;
        auto target = *as_module ? as_module : state(parent);
        if (!target) return target.error();
        if (*target == nullptr) return m.error_at(p.token, "module '" + parent + "' not found (imported as " + full + ")");
        if (std::find(stack.begin(), stack.end(), target_module) != stack.end()) {
          std::string cycle;
          for (auto it = std::find(stack.begin(), stack.end(), target_module); it != stack.end(); ++it) cycle += *it + " -> ";
          return m.error_at(p.token, "cyclic import: " + cycle + target_module);
        }
        if (auto e = resolve_imports(**target, stack)) return e;
        if (*as_module) {
          s.module_alias[p.segments.back()] = full;
        } else {
          auto d = (*target)->decls.find(p.segments.back());
          if (d == (*target)->decls.end()) {
            return m.error_at(p.token, "'" + p.segments.back() + "' is not declared in module '" + parent + "'");
          }
          s.imported_items[p.segments.back()] = DeclRef{(*target)->parsed.get(), d->second, {}};
        }
      }
    }
    stack.pop_back();
    s.resolved = true;
    return std::nullopt;
  }

  static std::string join(const std::vector<std::string>& seg, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? "::" : "") + seg[i];
    return out;
  }

  void add_directive(const ParsedModule& m, const Item& item) {
    std::string text;
    for (std::uint32_t t = item.first; t < item.end; ++t) {
      text += m.text(t);
      if (t + 1 < item.end && m.tokens[t + 1].begin > m.tokens[t].end) text += ' ';
    }
    if (std::find(directives_.begin(), directives_.end(), text) == directives_.end()) directives_.push_back(text);
  }

  std::string minimal_mangle(const std::string& name) {
    std::string out = name;
    for (int n = 0; used_names_.count(out) != 0; ++n) out = name + std::to_string(n);
    used_names_.insert(out);
    return out;
  }

  // Which tokens of an item survive its inner conditions.
  fw::Expected<std::vector<std::uint32_t>, PreprocessError> kept_tokens(const ParsedModule& m, const Item& item,
                                                                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& markers) {
    std::vector<std::uint32_t> kept;
    // Leading attributes: drop the conditional one.
    std::uint32_t k = item.first;
    while (m.is(k, "@")) {
      const std::string_view name = m.text(k + 1);
      std::uint32_t next = k + 2;
      if (m.is(next, "(")) next = matching(m, next);
      const bool conditional = name == "if" || name == "elif" || name == "else";
      for (std::uint32_t t = k; t < next && !conditional; ++t) kept.push_back(t);
      k = next;
    }
    struct Level {
      char bracket;
      bool member_list;  // struct body or parameter list: elements end at ','
      Chain chain;
    };
    std::vector<Level> levels;
    std::uint32_t struct_brace = item.kind == Item::Kind::Struct ? item.name_token + 1 : UINT32_MAX;
    std::uint32_t fn_params = UINT32_MAX;
    if (item.kind == Item::Kind::Fn) fn_params = item.name_token + 1;
    while (k < item.end) {
      const std::string_view t = m.text(k);
      if (t == "@" && k + 1 < item.end && !levels.empty()) {
        const std::string_view name = m.text(k + 1);
        if (name == "if" || name == "elif" || name == "else") {
          const ConditionKind ck = name == "if" ? ConditionKind::If : name == "elif" ? ConditionKind::Elif : ConditionKind::Else;
          std::uint32_t cf = k + 2, ce = k + 2, after = k + 2;
          if (m.is(after, "(")) {
            after = matching(m, after);
            cf = k + 3;
            ce = after - 1;
          }
          if (ck != ConditionKind::Else && cf == ce) return fw::unexpected(m.error_at(k, "@" + std::string(name) + " needs a condition"));
          const std::uint32_t element_end = element_extent(m, after, item.end, levels.back().member_list);
          auto keep = decide(m, defs_, ck, cf, ce, k, levels.back().chain);
          if (!keep) return fw::unexpected(keep.error());
          if (*keep) {
            // Keep the element, minus the condition; it may hold nested ones,
            // so continue scanning inside it.
            markers.emplace_back(after, element_end);
            k = after;
          } else {
            k = element_end;
          }
          continue;
        }
      }
      if (t == "{" || t == "(" || t == "[") {
        const bool members = (k == struct_brace) || (k == fn_params);
        levels.push_back(Level{t[0], members, {}});
      } else if (t == "}" || t == ")" || t == "]") {
        if (!levels.empty()) levels.pop_back();
      } else if (!levels.empty() && (t == ";" || t == ",")) {
        // an unconditional element follows: the chain is over after it
      }
      kept.push_back(k);
      ++k;
    }
    return kept;
  }

  // One past the last token of the element starting at `k`.
  static std::uint32_t element_extent(const ParsedModule& m, std::uint32_t k, std::uint32_t limit, bool member) {
    while (m.is(k, "@")) {
      k += 2;
      if (m.is(k, "(")) k = matching(m, k);
    }
    if (member) {
      while (k < limit) {
        const std::string_view t = m.text(k);
        if (t == "(" || t == "[" || t == "{") {
          k = matching(m, k);
          continue;
        }
        if (t == ",") return k + 1;
        if (t == ")" || t == "}" || t == "]") return k;
        ++k;
      }
      return k;
    }
    if (m.is(k, "{")) return matching(m, k);
    const std::string_view kw = m.text(k);
    if (kw == "if" || kw == "for" || kw == "while" || kw == "switch" || kw == "loop" || kw == "continuing") {
      auto block_after = [&](std::uint32_t j) {
        while (j < limit && !m.is(j, "{")) {
          if (m.is(j, "(") || m.is(j, "[")) j = matching(m, j);
          else ++j;
        }
        return j < limit ? matching(m, j) : limit;
      };
      std::uint32_t j = block_after(k);
      while (kw == "if" && m.is(j, "else")) j = block_after(j + 1);
      return j;
    }
    while (k < limit) {
      const std::string_view t = m.text(k);
      if (t == "(" || t == "[" || t == "{") {
        k = matching(m, k);
        continue;
      }
      if (t == ";") return k + 1;
      if (t == "}") return k;
      ++k;
    }
    return k;
  }

  // ---- scope trees: the order in which references are met decides both
  // which name an imported declaration gets and where it is emitted.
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
  struct Live {
    std::unordered_set<std::string> names;
    Live* parent = nullptr;
    bool has(const std::string& n) const { return names.count(n) != 0 || (parent && parent->has(n)); }
  };

  class ScopeBuilder {
  public:
    ScopeBuilder(const ParsedModule& m, const Item& item, DeclScopes& out,
                 const std::vector<std::pair<std::uint32_t, std::uint32_t>>& markers)
        : m_(m), item_(item), out_(out), K_(out.kept) {
      for (const auto& mk : markers) marker_end_[mk.first] = mk.second;
    }

    void build() {
      std::size_t i = 0;
      // Leading attributes belong to the module scope.
      while (i < K_.size() && text(i) == "@") attribute(i, out_.attribute_refs);
      out_.dependent = node();
      const int d = out_.dependent;
      switch (item_.kind) {
        case Item::Kind::Fn: fn(i, d); break;
        case Item::Kind::Struct: structure(i, d); break;
        case Item::Kind::Var:
        case Item::Kind::Const:
        case Item::Kind::Override:
          out_.nodes[d].partial = true;
          value_decl(i, d, K_.size());
          break;
        case Item::Kind::Alias:
        case Item::Kind::ConstAssert:
          ++i;
          if (item_.kind == Item::Kind::Alias) i += 2;  // name '='
          refs_until(i, K_.size(), d, {});
          break;
        case Item::Kind::Import:
        case Item::Kind::Directive: break;
      }
    }

  private:
    std::string_view text(std::size_t i) const { return i < K_.size() ? m_.text(K_[i]) : std::string_view(); }
    bool ident(std::size_t i) const { return i < K_.size() && m_.tokens[K_[i]].kind == Token::Kind::Ident; }
    int node(bool partial = false) {
      out_.nodes.push_back(ScopeNode{{}, partial});
      return static_cast<int>(out_.nodes.size() - 1);
    }
    int child(int parent, bool partial = false) {
      const int c = node(partial);
      ScopeEntry e;
      e.kind = ScopeEntry::Kind::Child;
      e.child = c;
      out_.nodes[parent].entries.push_back(e);
      return c;
    }
    void decl(int scope, std::string_view name) {
      ScopeEntry e;
      e.kind = ScopeEntry::Kind::Decl;
      e.name = std::string(name);
      out_.nodes[scope].entries.push_back(e);
    }
    // Index in K_ one past the bracket matching the one at i.
    std::size_t close_of(std::size_t i) const {
      int depth = 0;
      for (std::size_t j = i; j < K_.size(); ++j) {
        const std::string_view t = text(j);
        if (t == "(" || t == "[" || t == "{") ++depth;
        else if (t == ")" || t == "]" || t == "}") {
          if (--depth == 0) return j + 1;
        }
      }
      return K_.size();
    }
    // Index in K_ of the first kept token at or after module token `tok`.
    std::size_t kept_index(std::uint32_t tok) const {
      return static_cast<std::size_t>(std::lower_bound(K_.begin(), K_.end(), tok) - K_.begin());
    }

    void attribute(std::size_t& i, std::vector<ScopeEntry>& into) {
      const std::string_view name = text(i + 1);
      i += 2;
      if (text(i) != "(") return;
      const std::size_t close = close_of(i);
      if (name == "builtin" || name == "interpolate" || name == "diagnostic" || name == "if" || name == "elif") {
        i = close;
        return;
      }
      ++i;
      while (i + 1 < close) {
        if (ident(i)) into.push_back(ref_at(i));
        else ++i;
      }
      i = close;
    }

    // A reference (or qualified path) starting at i; advances i past it.
    ScopeEntry ref_at(std::size_t& i) {
      ScopeEntry e;
      e.kind = ScopeEntry::Kind::Ref;
      e.first = K_[i];
      e.path.emplace_back(text(i));
      std::size_t j = i;
      while (text(j + 1) == "::" && ident(j + 2)) {
        e.path.emplace_back(text(j + 2));
        j += 2;
      }
      e.last = K_[j];
      i = j + 1;
      return e;
    }

    // Scans expression tokens as references until `stop` at depth 0 or end.
    // In a type, '<' and '>' bracket template arguments (whose commas do
    // not end the type).
    void refs_until(std::size_t& i, std::size_t end, int scope, std::initializer_list<std::string_view> stop, bool type = false) {
      int depth = 0;
      while (i < end) {
        const std::string_view t = text(i);
        if (depth == 0 && std::find(stop.begin(), stop.end(), t) != stop.end()) return;
        if (t == "(" || t == "[" || (type && t == "<")) ++depth;
        if ((t == ")" || t == "]" || (type && t == ">")) && depth > 0) --depth;
        if (t == "@") {
          attribute(i, out_.nodes[scope].entries);
          continue;
        }
        if (ident(i) && !(i > 0 && text(i - 1) == ".")) {
          out_.nodes[scope].entries.push_back(ref_at(i));
          continue;
        }
        ++i;
      }
    }

    // var / let / const (local or module): name, optional type, initialiser.
    void value_decl(std::size_t& i, int scope, std::size_t end) {
      ++i;  // keyword
      if (text(i) == "<") {
        while (i < end && text(i) != ">") ++i;
        ++i;
      }
      if (ident(i)) decl(scope, text(i));
      ++i;
      if (text(i) == ":") {
        ++i;
        const int t = child(scope);
        refs_until(i, end, t, {"=", ";"}, true);
      }
      if (text(i) == "=") {
        ++i;
        refs_until(i, end, scope, {";"});
      }
      if (text(i) == ";") ++i;
    }

    void fn(std::size_t& i, int d) {
      const int b = child(d);
      i += 2;  // fn name
      const std::size_t params_end = close_of(i);
      ++i;
      while (i + 1 < params_end) {
        while (text(i) == "@") attribute(i, out_.nodes[b].entries);
        if (ident(i)) decl(b, text(i));
        ++i;
        if (text(i) == ":") {
          ++i;
          const int t = child(b);
          refs_until(i, params_end - 1, t, {","}, true);
        }
        if (text(i) == ",") ++i;
      }
      i = params_end;
      if (text(i) == "->") {
        ++i;
        while (text(i) == "@") attribute(i, out_.nodes[d].entries);
        refs_until(i, K_.size(), d, {"{"}, true);
      }
      if (text(i) != "{") return;
      const std::size_t body_end = close_of(i);
      ++i;
      statements(i, body_end - 1, b);
      i = body_end;
    }

    void structure(std::size_t& i, int d) {
      i += 2;  // struct name
      const std::size_t end = close_of(i);
      ++i;
      while (i + 1 < end) {
        while (text(i) == "@") attribute(i, out_.nodes[d].entries);
        ++i;  // member name
        if (text(i) == ":") ++i;
        refs_until(i, end - 1, d, {","}, true);
        if (text(i) == ",") ++i;
      }
      i = end;
    }

    void statements(std::size_t& i, std::size_t end, int scope) {
      while (i < end) {
        auto mk = marker_end_.find(K_[i]);
        if (mk != marker_end_.end()) {
          const std::uint32_t stop_tok = mk->second;
          marker_end_.erase(mk);
          const int p = child(scope, true);
          const std::size_t stop = std::min(end, kept_index(stop_tok));
          statements(i, stop, p);
          continue;
        }
        statement(i, end, scope);
      }
    }

    void statement(std::size_t& i, std::size_t end, int scope) {
      const std::string_view t = text(i);
      if (t == "{") {
        const std::size_t close = close_of(i);
        const int c = child(scope);
        ++i;
        statements(i, close - 1, c);
        i = close;
        return;
      }
      if (t == "let" || t == "var" || t == "const") {
        value_decl(i, scope, end);
        return;
      }
      if (t == "for") {
        const int f = child(scope);
        ++i;
        const std::size_t header_end = close_of(i);
        ++i;
        if (text(i) == "var" || text(i) == "let") value_decl(i, f, header_end - 1);
        refs_until(i, header_end - 1, f, {});
        i = header_end;
        if (text(i) == "{") statement(i, end, f);
        return;
      }
      if (t == ";" || t == "}") {
        ++i;
        return;
      }
      if (t == "@") {
        attribute(i, out_.nodes[scope].entries);
        return;
      }
      // Anything else: references up to the end of the statement or a block.
      const std::size_t before = i;
      refs_until(i, end, scope, {";", "{"});
      if (i == before) ++i;
    }

    const ParsedModule& m_;
    const Item& item_;
    DeclScopes& out_;
    const std::vector<std::uint32_t>& K_;
    std::map<std::uint32_t, std::uint32_t> marker_end_;
  };

  fw::Expected<DeclScopes*, PreprocessError> scopes(const DeclRef& ref) {
    auto it = scopes_.find(ref);
    if (it != scopes_.end()) return &it->second;
    DeclScopes& ds = scopes_[ref];
    if (!ref.module) return &ds;  // a definition constant has no references
    const ParsedModule& m = *ref.module;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> markers;
    auto kept = kept_tokens(m, m.items[ref.item], markers);
    if (!kept) return fw::unexpected(kept.error());
    ds.kept = std::move(*kept);
    ScopeBuilder(m, m.items[ref.item], ds, markers).build();
    return &ds;
  }

  // The declarations a declaration pulls in, in discovery order.
  fw::Expected<std::vector<DeclRef>, PreprocessError> follow(const DeclRef& d) {
    auto ds = scopes(d);
    if (!ds) return fw::unexpected(ds.error());
    if ((*ds)->dependent < 0) return std::vector<DeclRef>{};
    Live live;
    return bind_scope(d, (*ds)->dependent, live);
  }

  fw::Expected<std::vector<DeclRef>, PreprocessError> bind_scope(const DeclRef& owner, int node, Live& live) {
    if (!found_scopes_.insert({owner, node}).second) return std::vector<DeclRef>{};
    std::vector<DeclRef> new_globals, from_children;
    // Entries may grow the scope table while we walk: index, don't iterate.
    for (std::size_t e = 0; e < scopes_.at(owner).nodes[node].entries.size(); ++e) {
      const ScopeEntry entry = scopes_.at(owner).nodes[node].entries[e];
      switch (entry.kind) {
        case ScopeEntry::Kind::Decl:
          live.names.insert(entry.name);
          break;
        case ScopeEntry::Kind::Ref: {
          auto r = handle_ref(owner, entry, live);
          if (!r) return fw::unexpected(r.error());
          if (*r) new_globals.push_back(**r);
          break;
        }
        case ScopeEntry::Kind::Child: {
          const bool partial = scopes_.at(owner).nodes[entry.child].partial;
          Live inner;
          inner.parent = &live;
          auto found = bind_scope(owner, entry.child, partial ? live : inner);
          if (!found) return found;
          from_children.insert(from_children.end(), found->begin(), found->end());
          break;
        }
      }
    }
    std::vector<DeclRef> out = new_globals;
    out.insert(out.end(), from_children.begin(), from_children.end());
    for (const DeclRef& g : new_globals) {
      auto f = follow(g);
      if (!f) return f;
      out.insert(out.end(), f->begin(), f->end());
    }
    return out;
  }

  // Binds one reference; returns the declaration when it is new to the link.
  fw::Expected<std::optional<DeclRef>, PreprocessError> handle_ref(const DeclRef& owner, const ScopeEntry& e, Live& live) {
    const ParsedModule& m = *owner.module;
    ModuleState& s = states_.at(m.module_path);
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
        ModuleState& ts = states_.at(target->module->module_path);
        for (std::uint32_t i = 0; i < target->module->items.size(); ++i) {
          if (ts.active[i] && target->module->items[i].kind == Item::Kind::Directive) add_directive(*target->module, target->module->items[i]);
        }
      }
    }
    if (e.path.size() > 1 || named->second != e.path[0]) {
      scopes_.at(owner).replacements.push_back(Replacement{e.first, e.last, named->second});
    }
    if (is_new) return std::optional<DeclRef>{*target};
    return std::optional<DeclRef>{};
  }

  fw::Expected<DeclRef, PreprocessError> resolve_path(ModuleState& s, const std::vector<std::string>& seg, std::uint32_t at) {
    const ParsedModule& m = *s.parsed;
    if (seg[0] == "constants") {
      if (seg.size() != 2) return fw::unexpected(m.error_at(at, "constants are named constants::NAME"));
      if (defs_.count(seg[1]) == 0) return fw::unexpected(m.error_at(at, "definition '" + seg[1] + "' is not set"));
      return DeclRef{nullptr, 0, seg[1]};
    }
    std::string module;
    if (seg[0] == "package") {
      module = join(seg, seg.size() - 1);
    } else if (seg[0] == "super") {
      module = m.module_path.substr(0, m.module_path.rfind("::"));
      for (std::size_t i = 1; i + 1 < seg.size(); ++i) module += "::" + seg[i];
    } else if (auto alias = s.module_alias.find(seg[0]); alias != s.module_alias.end()) {
      module = alias->second;
      for (std::size_t i = 1; i + 1 < seg.size(); ++i) module += "::" + seg[i];
    } else {
      return fw::unexpected(m.error_at(at, "unknown module '" + seg[0] + "' in path " + join(seg, seg.size())));
    }
    auto target = state(module);
    if (!target) return fw::unexpected(target.error());
    if (*target == nullptr) return fw::unexpected(m.error_at(at, "module '" + module + "' not found (referenced as " + join(seg, seg.size()) + ")"));
    std::vector<std::string> stack{m.module_path};
    if (auto e = resolve_imports(**target, stack)) return fw::unexpected(*e);
    auto d = (*target)->decls.find(seg.back());
    if (d == (*target)->decls.end()) return fw::unexpected(m.error_at(at, "'" + seg.back() + "' is not declared in module '" + module + "'"));
    return DeclRef{(*target)->parsed.get(), d->second, {}};
  }

  std::string emit() {
    std::string out;
    for (const auto& d : directives_) out += d + "\n";
    if (!directives_.empty()) out += "\n";
    std::vector<DeclRef> all = root_items_;
    all.insert(all.end(), order_.begin(), order_.end());
    bool first = true;
    for (const DeclRef& ref : all) {
      if (!first) out += "\n\n";
      first = false;
      if (!ref.module) {
        out += "const " + names_.at(ref) + " = " + defs_.at(ref.constant).wgsl_literal() + ";";
        continue;
      }
      const ParsedModule& m = *ref.module;
      DeclScopes& p = scopes_.at(ref);
      const Item& item = m.items[ref.item];
      if (item.is_declaration() && names_.at(ref) != item.name) {
        p.replacements.push_back(Replacement{item.name_token, item.name_token, names_.at(ref)});
      }
      std::sort(p.replacements.begin(), p.replacements.end(),
                [](const Replacement& a, const Replacement& b) { return a.first < b.first; });
      std::size_t r = 0;
      for (std::size_t idx = 0; idx < p.kept.size(); ++idx) {
        const std::uint32_t k = p.kept[idx];
        if (idx > 0) {
          // The white space written before this token (after the last
          // dropped one when a conditional element was left out).
          const std::uint32_t prev = p.kept[idx - 1];
          const std::string_view code(m.code);
          std::string_view gap = code.substr(m.tokens[k - 1].end, m.tokens[k].begin - m.tokens[k - 1].end);
          if (prev + 1 != k && gap.find('\n') == std::string_view::npos) {
            gap = code.substr(m.tokens[prev].end, m.tokens[prev + 1].begin - m.tokens[prev].end);
          }
          out += collapse(gap);
        }
        while (r < p.replacements.size() && p.replacements[r].last < k) ++r;
        if (r < p.replacements.size() && p.replacements[r].first == k) {
          out += p.replacements[r].text;
          while (idx + 1 < p.kept.size() && p.kept[idx + 1] <= p.replacements[r].last) ++idx;
          continue;
        }
        out += m.text(k);
      }
    }
    out += "\n";
    return out;
  }

  // White space as written, with the blanks left by comments trimmed from
  // line ends and runs of empty lines kept to one.
  static std::string collapse(std::string_view gap) {
    const std::size_t newlines = static_cast<std::size_t>(std::count(gap.begin(), gap.end(), '\n'));
    if (newlines == 0) return gap.empty() ? std::string() : std::string(" ");
    const std::size_t indent_at = gap.rfind('\n') + 1;
    return std::string(std::min<std::size_t>(newlines, 2), '\n') + std::string(gap.substr(indent_at));
  }

  std::function<fw::Expected<std::shared_ptr<const ParsedModule>, PreprocessError>(const std::string&)> load_;
  std::map<std::string, ShaderDefValue> defs_;
  std::map<std::string, ModuleState> states_;
  ModuleState* root_ = nullptr;
  std::set<std::string> used_names_;
  std::map<DeclRef, std::string> names_;
  std::map<DeclRef, DeclScopes> scopes_;
  std::set<std::pair<DeclRef, int>> found_scopes_;
  std::vector<DeclRef> root_items_;
  std::vector<DeclRef> order_;
  std::vector<std::string> directives_;
};

}  // namespace

fw::Expected<std::string, PreprocessError> ModuleSet::link(std::string_view root_path, const ShaderDefs& defs) const {
  const std::string module = module_path_of(root_path);
  Linker linker(*this, [this](const std::string& p) { return parsed(p); }, defs);
  return linker.link(module, std::string(root_path));
}

}  // namespace kelvo::gpu_core::shader
