/*
 * Evaluates a condition by recursive descent straight over the module's tokens, with no tree
 * built: || binds loosest, then &&, then ! and parentheses. `decide` combines that value with the
 * caller's chain state, which must be passed again for the next branch at the same level.
 */
#include "conditions.hpp"

#include <optional>

namespace kelvo::gpu_core::shader {

namespace {

struct ConditionParser {
  const ParsedModule& m;
  const std::map<std::string, ShaderDefValue>& defs;
  // The next token to read, and one past the last token of the condition.
  std::uint32_t k, end;
  std::optional<PreprocessError> error;

  bool fail(std::string message) {
    // The first error wins, since later ones tend to follow from it. The false is a placeholder:
    // once `error` is set, `decide` discards the value.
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
      // The operand is parsed before v is looked at. With the order reversed, a false v would skip
      // the call and leave its tokens unread.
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
    // Leftover tokens are an error, as in "A B", where B follows a complete expression.
    if (k < end && !error) fail("unexpected '" + std::string(m.text(k)) + "' in the condition");
    return v;
  }
};


}  // namespace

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
        // Evaluated even when an earlier branch was taken, so a malformed condition is still
        // reported.
        auto e = eval();
        if (!e) return e;
        v = *e;
      }
      // At most one branch of a chain is kept: after a true @if, `taken` is set and a true @elif
      // yields false.
      const bool keep = !chain.taken && v;
      chain.taken = chain.taken || keep;
      // An @else ends the chain, so another @elif or @else after it is refused.
      if (kind == ConditionKind::Else) chain.open = false;
      return keep;
    }
  }
  return true;
}

}  // namespace kelvo::gpu_core::shader
