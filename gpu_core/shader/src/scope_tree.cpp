/*
 * Walks one declaration's kept tokens from left to right and records, scope by scope, the names it
 * declares and the names it uses. build() picks a method by item kind; these methods share one
 * cursor `i`, passed by reference and moved past what has been consumed. Function bodies recurse
 * through statements() and statement(), with refs_until() collecting the references in expressions
 * and types. Results go straight into the caller's DeclScopes, whose `kept` list must be filled
 * beforehand and stay unchanged during the walk.
 */
#include "scope_tree.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string_view>

namespace kelvo::gpu_core::shader {

namespace {

// Two index spaces are in use: the cursor and its bounds count positions in K_, while the values
// in K_, the markers and an entry's first/last are token indices in the module.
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
  // Past the end this gives an empty view, which equals no token text, so lookahead such as text(i
  // + 1) needs no bounds check.
  std::string_view text(std::size_t i) const { return i < K_.size() ? m_.text(K_[i]) : std::string_view(); }
  bool ident(std::size_t i) const { return i < K_.size() && m_.tokens[K_[i]].kind == Token::Kind::Ident; }
  // Scopes are passed around as indices because push_back may move the nodes; a reference into
  // out_.nodes must not be held across node() or child().
  int node(bool partial = false) {
    out_.nodes.push_back(ScopeNode{{}, partial});
    return static_cast<int>(out_.nodes.size() - 1);
  }
  int child(int parent, bool partial = false) {
    const int c = node(partial);
    ScopeEntry e;
    e.kind = ScopeEntry::Kind::Child;
    e.child = c;
    out_.nodes[parent].entries.push_back(std::move(e));
    return c;
  }
  void decl(int scope, std::string_view name) {
    ScopeEntry e;
    e.kind = ScopeEntry::Kind::Decl;
    e.name = std::string(name);
    out_.nodes[scope].entries.push_back(std::move(e));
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
    // The binary search needs K_ in ascending order. With kept tokens 3, 4, 9, tok 5 gives index
    // 2, and tok 10 gives K_.size().
    return static_cast<std::size_t>(std::lower_bound(K_.begin(), K_.end(), tok) - K_.begin());
  }

  void attribute(std::size_t& i, std::vector<ScopeEntry>& into) {
    const std::string_view name = text(i + 1);
    i += 2;
    if (text(i) != "(") return;
    const std::size_t close = close_of(i);
    // The arguments of these attributes are keywords or conditions, not references to
    // declarations, so they are skipped whole.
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
    // For `package::gone::g` j moves from the first of five tokens to the fifth, the path gets
    // three segments and i ends one past `g`.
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
      // A name after '.' is a member or swizzle, so `m.k * PI` yields references to m and PI but
      // not to k.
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
    // The words in `var<uniform>` name an address space or access mode and must not be recorded as
    // references.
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
      // The return type is recorded in d, outside b, so a parameter of the same name cannot
      // capture it.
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
        // Erased before recursing: the nested call starts at the same token and would otherwise
        // find the same marker again without end.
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
      // The loop variable belongs to f, which also encloses the body. value_decl consumes the
      // first ';', so the scan after it covers the condition and the update.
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
    // For `if (c) {` this stops before the brace, and the next call opens the block as a child
    // scope.
    refs_until(i, end, scope, {";", "{"});
    // statements() loops until i reaches its end, so each call has to consume at least one token.
    if (i == before) ++i;
  }

  const ParsedModule& m_;
  const Item& item_;
  DeclScopes& out_;
  const std::vector<std::uint32_t>& K_;
  std::map<std::uint32_t, std::uint32_t> marker_end_;
};

}  // namespace

void build_scope_tree(const ParsedModule& m, const Item& item, DeclScopes& out,
                      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& markers) {
  ScopeBuilder(m, item, out, markers).build();
}

}  // namespace kelvo::gpu_core::shader
