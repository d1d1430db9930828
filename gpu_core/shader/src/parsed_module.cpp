/*
 * Turns the source of one module into tokens and top-level items; conditions are recorded but not
 * decided. parse_module runs three passes over one ParsedModule: the lexer fills `code` and
 * `tokens`, check_brackets makes sure that brackets pair, and ItemParser cuts the tokens into
 * items. The order matters, because matching() counts brackets without regard to their kind and is
 * exact only once they are known to pair. Items refer to tokens by index, with `end` one past the
 * last. The first error ends the parse, and no partial module is returned.
 */
#include "parsed_module.hpp"

#include <cctype>

namespace kelvo::gpu_core::shader {

// An index past the end falls back to the last token, so callers may report a construct cut off by
// the end of the source. Without tokens the position is 1:1.
PreprocessError ParsedModule::error_at(std::uint32_t token, std::string message) const {
  if (tokens.empty()) return PreprocessError{file, 1, 1, std::move(message), {}};
  const Token& t = tokens[token < tokens.size() ? token : tokens.size() - 1];
  return PreprocessError{file, t.line, t.column, std::move(message), {}};
}

namespace {

// ASCII classes, as the "C" locale's <cctype> has them, without a library
// call per byte (the lexer's largest cost) and whatever the locale is.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool ident_start(char c) { return is_alpha(c) || c == '_'; }
constexpr bool ident_char(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }

// All movement goes through advance(), which keeps i, line and col in step; it must not be called
// at the end of the source. Columns count bytes, not characters.
struct Lexer {
  ParsedModule& m;
  const std::string& src;
  std::uint32_t i = 0, line = 1, col = 1;

  void advance() {
    if (src[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
    ++i;
  }

  // Whether the two bytes at i are a and b.
  bool at(char a, char b) const { return i + 1 < src.size() && src[i] == a && src[i + 1] == b; }

  std::optional<PreprocessError> run() {
    // `code` is a copy in which comments are overwritten with blanks. Length and line breaks stay
    // the same, so token offsets fit both texts.
    m.code = src;
    m.tokens.reserve(src.size() / 4);  // WGSL averages 4-6 bytes a token
    while (i < src.size()) {
      const char c = src[i];
      if (is_space(c)) {
        advance();
      } else if (at('/', '/')) {
        while (i < src.size() && src[i] != '\n') {
          m.code[i] = ' ';
          advance();
        }
      } else if (at('/', '*')) {
        const std::uint32_t l0 = line, c0 = col;
        int depth = 0;
        do {
          if (at('/', '*')) {
            ++depth;
            m.code[i] = m.code[i + 1] = ' ';
            advance();
            advance();
          } else if (at('*', '/')) {
            --depth;
            m.code[i] = m.code[i + 1] = ' ';
            advance();
            advance();
          } else {
            if (src[i] != '\n') m.code[i] = ' ';
            advance();
          }
        } while (depth > 0 && i < src.size());
        if (depth > 0) return PreprocessError{m.file, l0, c0, "unterminated block comment", {}};
      } else {
        Token t;
        t.begin = i;
        t.line = line;
        t.column = col;
        if (ident_start(c)) {
          t.kind = Token::Kind::Ident;
          while (i < src.size() && ident_char(src[i])) advance();
        } else if (is_digit(c) || (c == '.' && i + 1 < src.size() && is_digit(src[i + 1]))) {
          t.kind = Token::Kind::Number;
          // In a hex number `e` is a digit, and only `p` starts an exponent. So `1e-3` and
          // `0x1p-2` are one token each, while `0xe+1` splits into `0xe`, `+` and `1`.
          const bool hex = at('0', 'x') || at('0', 'X');
          while (i < src.size()) {
            const char d = src[i];
            // The byte before is only looked at inside the number: a number
            // may open the source, where there is none.
            const char prev = i > t.begin ? src[i - 1] : '\0';
            const bool exp_sign = (d == '+' || d == '-') &&
                                  (hex ? (prev == 'p' || prev == 'P') : (prev == 'e' || prev == 'E'));
            if (ident_char(d) || d == '.' || exp_sign) advance();
            else break;
          }
        } else {
          t.kind = Token::Kind::Punct;
          // Only these pairs form one token. `>>` stays two, so `array<vec2<f32>>` closes both
          // lists, and `->` is joined, so its `>` is not taken for a closing one. Any other byte
          // outside names and numbers becomes a token by itself.
          static constexpr char two[][2] = {{':', ':'}, {'&', '&'}, {'|', '|'}, {'-', '>'}};
          bool matched = false;
          for (const auto& p : two) {
            if (at(p[0], p[1])) {
              advance();
              advance();
              matched = true;
              break;
            }
          }
          if (!matched) advance();
        }
        t.end = i;
        m.tokens.push_back(t);
      }
    }
    return std::nullopt;
  }
};

// Angle brackets are left out, since `<` may also be a comparison. In `( [ )` the error falls on
// `)`, as `[` is the innermost open bracket. At the end of the source, the innermost one still
// open is reported.
std::optional<PreprocessError> check_brackets(const ParsedModule& m) {
  std::vector<std::uint32_t> stack;
  for (std::uint32_t k = 0; k < m.tokens.size(); ++k) {
    const std::string_view t = m.text(k);
    if (t == "(" || t == "[" || t == "{") {
      stack.push_back(k);
    } else if (t == ")" || t == "]" || t == "}") {
      const char want = t == ")" ? '(' : t == "]" ? '[' : '{';
      if (stack.empty() || m.text(stack.back())[0] != want) {
        return m.error_at(k, "unexpected '" + std::string(t) + "'");
      }
      stack.pop_back();
    }
  }
  if (!stack.empty()) return m.error_at(stack.back(), "'" + std::string(m.text(stack.back())) + "' is never closed");
  return std::nullopt;
}

struct ItemParser {
  ParsedModule& m;
  std::uint32_t k = 0;

  std::uint32_t count() const { return static_cast<std::uint32_t>(m.tokens.size()); }

  // Skips to one past the next ';' at bracket depth 0.
  fw::Expected<std::uint32_t, PreprocessError> to_semicolon(std::uint32_t from) {
    // Bracketed groups are jumped over whole, so a `;` inside one does not end the declaration.
    std::uint32_t j = from;
    while (j < count()) {
      const std::string_view t = m.text(j);
      if (t == "(" || t == "[" || t == "{") {
        j = matching(m, j);
        continue;
      }
      if (t == ";") return j + 1;
      ++j;
    }
    return fw::unexpected(m.error_at(from, "expected ';' to end this declaration"));
  }

  // Parses the tree of an import statement: a path, a path with {list}.
  std::optional<PreprocessError> import_tree(std::vector<std::string> prefix, std::uint32_t& j, Item& item) {
    // `prefix` is a copy for each branch, while j is shared and moves on. `package::a::{b, c::d}`
    // gives `package::a::b` and `package::a::c::d`. `start` lets an error point at the list
    // element instead of the whole import.
    std::uint32_t start = j;
    while (true) {
      if (j >= count()) return m.error_at(start, "unterminated import");
      if (m.is(j, "{")) {
        // matching() returns one past the brace, so close is the brace itself. The loop stops
        // there, which allows a trailing comma and an empty list.
        const std::uint32_t close = matching(m, j) - 1;
        ++j;
        while (j < close) {
          if (auto e = import_tree(prefix, j, item)) return e;
          if (m.is(j, ",")) ++j;
        }
        j = close + 1;
        return std::nullopt;
      }
      if (m.tokens[j].kind != Token::Kind::Ident) return m.error_at(j, "expected a module path in the import");
      prefix.emplace_back(m.text(j));
      ++j;
      if (m.is(j, "::")) {
        ++j;
        continue;
      }
      item.imports.push_back(ImportPath{prefix, start});
      return std::nullopt;
    }
  }

  std::optional<PreprocessError> run() {
    while (k < count()) {
      if (m.is(k, ";")) {
        ++k;
        continue;
      }
      Item item;
      // The item starts at its attributes, so code that wants the bare declaration has to step
      // over them, as Linker::add_directive does.
      item.first = k;
      // Attributes, the conditional one among them.
      while (m.is(k, "@")) {
        const std::uint32_t at = k;
        if (k + 1 >= count() || m.tokens[k + 1].kind != Token::Kind::Ident) return m.error_at(k, "expected an attribute name after '@'");
        const std::string_view name = m.text(k + 1);
        k += 2;
        // Both ends start out equal, so `@if` and `@if()` have the same empty range and are
        // refused below.
        std::uint32_t args_first = k, args_end = k;
        if (m.is(k, "(")) {
          const std::uint32_t close = matching(m, k);
          args_first = k + 1;
          args_end = close - 1;
          k = close;
        }
        ConditionKind ck = name == "if" ? ConditionKind::If : name == "elif" ? ConditionKind::Elif : name == "else" ? ConditionKind::Else : ConditionKind::None;
        if (ck != ConditionKind::None) {
          if (item.condition != ConditionKind::None) return m.error_at(at, "a declaration can have only one of @if, @elif, @else");
          if (ck != ConditionKind::Else && args_first == args_end) return m.error_at(at, "@" + std::string(name) + " needs a condition");
          item.condition = ck;
          item.cond_first = args_first;
          item.cond_end = args_end;
        }
      }
      if (k >= count()) return m.error_at(k, "expected a declaration after the attributes");
      const std::string_view kw = m.text(k);
      const std::uint32_t kw_at = k;
      auto name_after = [&](std::uint32_t j) -> std::optional<PreprocessError> {
        // var<...> and override types come before the name
        if (m.is(j, "<")) {
          while (j < count() && !m.is(j, ">")) ++j;
          // Moves past the `>`: in `var<storage, read> buf` the name is the token after it.
          ++j;
        }
        if (j >= count() || m.tokens[j].kind != Token::Kind::Ident) return m.error_at(j, "expected a name after '" + std::string(kw) + "'");
        item.name = std::string(m.text(j));
        item.name_token = j;
        return std::nullopt;
      };
      if (kw == "import") {
        item.kind = Item::Kind::Import;
        std::uint32_t j = k + 1;
        if (auto e = import_tree({}, j, item)) return e;
        if (!m.is(j, ";")) return m.error_at(j, "expected ';' after the import");
        k = j + 1;
      } else if (kw == "enable" || kw == "requires" || kw == "diagnostic") {
        item.kind = Item::Kind::Directive;
        auto end = to_semicolon(k);
        if (!end) return end.error();
        k = *end;
      } else if (kw == "fn") {
        item.kind = Item::Kind::Fn;
        if (auto e = name_after(k + 1)) return e;
        std::uint32_t j = item.name_token + 1;
        // Parameter lists and attribute arguments are skipped as groups, so the first `{` left is
        // that of the body.
        while (j < count() && !m.is(j, "{")) {
          if (m.is(j, "(") || m.is(j, "[")) j = matching(m, j);
          else ++j;
        }
        if (j >= count()) return m.error_at(kw_at, "expected the body of function '" + item.name + "'");
        k = matching(m, j);
      } else if (kw == "struct") {
        item.kind = Item::Kind::Struct;
        if (auto e = name_after(k + 1)) return e;
        if (!m.is(item.name_token + 1, "{")) return m.error_at(item.name_token + 1, "expected '{' after the struct name");
        k = matching(m, item.name_token + 1);
        if (m.is(k, ";")) ++k;
      } else if (kw == "const" || kw == "override" || kw == "var" || kw == "alias" || kw == "const_assert") {
        item.kind = kw == "const" ? Item::Kind::Const : kw == "override" ? Item::Kind::Override : kw == "var" ? Item::Kind::Var
                  : kw == "alias" ? Item::Kind::Alias : Item::Kind::ConstAssert;
        // A const_assert declares no name, so its name stays empty.
        if (item.kind != Item::Kind::ConstAssert) {
          if (auto e = name_after(k + 1)) return e;
        }
        auto end = to_semicolon(k);
        if (!end) return end.error();
        k = *end;
      } else {
        return m.error_at(k, "expected a declaration, found '" + std::string(kw) + "'");
      }
      item.end = k;
      m.items.push_back(std::move(item));
    }
    return std::nullopt;
  }
};

}  // namespace

// Returns the index one past the bracket that closes the one at `open`. For `( a [ b ] )` from
// index 0, the depth runs 1, 2, 1, 0 and the result is 6. The number of tokens comes back if
// nothing closes it.
std::uint32_t matching(const ParsedModule& m, std::uint32_t open) {
  int depth = 0;
  for (std::uint32_t j = open; j < m.tokens.size(); ++j) {
    const std::string_view t = m.text(j);
    if (t == "(" || t == "[" || t == "{") ++depth;
    else if (t == ")" || t == "]" || t == "}") {
      if (--depth == 0) return j + 1;
    }
  }
  return static_cast<std::uint32_t>(m.tokens.size());
}

fw::Expected<ParsedModule, PreprocessError> parse_module(std::string file, std::string module_path, const std::string& source) {
  ParsedModule m;
  m.file = std::move(file);
  m.module_path = std::move(module_path);
  // The lexer and the item parser hold references to m and write straight into it. `source` is
  // needed only during this call, since m keeps its own copy of the text.
  Lexer lex{m, source};
  if (auto e = lex.run()) return fw::unexpected(*e);
  if (auto e = check_brackets(m)) return fw::unexpected(*e);
  ItemParser p{m};
  if (auto e = p.run()) return fw::unexpected(*e);
  return m;
}

}  // namespace kelvo::gpu_core::shader
