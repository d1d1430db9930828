/*
 * Selects the tokens of one item that survive its conditional attributes, as ascending indices
 * into the module's tokens. A single forward scan keeps a stack with one level per open bracket,
 * each with its own @if chain. At a conditional attribute the scan measures the element behind it,
 * has `decide` judge the condition, then either walks into the element or jumps over it.
 */
#include "kept_tokens.hpp"

#include <string_view>

#include "conditions.hpp"

namespace kelvo::gpu_core::shader {

namespace {

// One past the last token of the element starting at `k`.
std::uint32_t element_extent(const ParsedModule& m, std::uint32_t k, std::uint32_t limit, bool member) {
  // Steps over further attributes on the element: "@" and its name are two tokens, then an
  // optional argument list. `matching` gives the index one past the closing bracket.
  while (m.is(k, "@")) {
    k += 2;
    if (m.is(k, "(")) k = matching(m, k);
  }
  if (member) {
    // A member ends after its comma, which is dropped along with it, or before the bracket that
    // closes the list, which must stay. Bracketed groups are jumped whole, so a comma inside one
    // does not count.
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
    // Finds the end of the statement's block. Parentheses in the header are jumped, so the first
    // brace met is that of the body.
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
  // A plain statement includes its semicolon but stops before a closing brace, which belongs to
  // the enclosing block.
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

}  // namespace

fw::Expected<std::vector<std::uint32_t>, PreprocessError> kept_tokens(const ParsedModule& m, const Item& item,
                                                                      const std::map<std::string, ShaderDefValue>& defs,
                                                                      std::vector<std::pair<std::uint32_t, std::uint32_t>>& markers) {
  std::vector<std::uint32_t> kept;
  // Leading attributes: drop the conditional one.
  std::uint32_t k = item.first;
  // A conditional attribute on the item itself is left out without being evaluated here; the other
  // attributes are copied whole.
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
  // The bracket right after the name opens the member or parameter list. UINT32_MAX matches no
  // token, so other items have no such list.
  std::uint32_t struct_brace = item.kind == Item::Kind::Struct ? item.name_token + 1 : UINT32_MAX;
  std::uint32_t fn_params = UINT32_MAX;
  if (item.kind == Item::Kind::Fn) fn_params = item.name_token + 1;
  while (k < item.end) {
    const std::string_view t = m.text(k);
    if (t == "@" && k + 1 < item.end && !levels.empty()) {
      const std::string_view name = m.text(k + 1);
      if (name == "if" || name == "elif" || name == "else") {
        const ConditionKind ck = name == "if" ? ConditionKind::If : name == "elif" ? ConditionKind::Elif : ConditionKind::Else;
        // The half-open range of the condition without its parentheses. For @if(A) with "@" at k,
        // A is at k + 3 and ")" at k + 4, so cf is k + 3, ce is k + 4 and after is k + 5.
        std::uint32_t cf = k + 2, ce = k + 2, after = k + 2;
        if (m.is(after, "(")) {
          after = matching(m, after);
          cf = k + 3;
          ce = after - 1;
        }
        if (ck != ConditionKind::Else && cf == ce) return fw::unexpected(m.error_at(k, "@" + std::string(name) + " needs a condition"));
        // Measured before the decision because both outcomes need it: as the end of the marker or
        // as the place to resume.
        const std::uint32_t element_end = element_extent(m, after, item.end, levels.back().member_list);
        // The chain is that of the innermost open bracket, so an @else inside a nested block
        // cannot join an @if outside it.
        auto keep = decide(m, defs, ck, cf, ce, k, levels.back().chain);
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
      // The level starts with a closed chain, and popping it brings back the outer chain as it
      // was.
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

}  // namespace kelvo::gpu_core::shader
