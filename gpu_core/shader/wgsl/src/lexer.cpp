/*
 * Splits WGSL text into tokens in one forward pass. Each turn of the loop in lex starts at the
 * next unread byte and skips a blank or a comment, appends one token, or returns an error at once.
 * Numbers go through number_end, which just finds where the literal stops; lex then judges the
 * character after it. Token text is a view into the source, so the source must outlive the tokens.
 * Tokens are appended to the output, and those pushed before an error stay there.
 */
#include "lexer.hpp"

#include <array>
#include <cctype>

namespace kelvo::gpu_core::wgsl {

namespace {

// ASCII classes written out: the <cctype> calls go through the locale
// tables, and lexing was the translator's hottest step.
bool letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }  // space, \t \n \v \f \r
// Bytes from 0x80 up count as letters, so a multi-byte UTF-8 character stays inside one identifier
// without being decoded.
bool ident_start(unsigned char c) { return letter(c) || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return letter(c) || digit(c) || c == '_' || c >= 0x80; }

// The first match wins, so a longer operator must stand before its own prefixes: with `>>` ahead
// of `>>=`, the text `>>=` would come out as two tokens.
constexpr std::string_view PUNCT[] = {
    ">>=", "<<=", "->", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>", "++", "--", "+=", "-=", "*=", "/=",
    "%=",  "&=",  "|=", "^=", "::",
    // single characters are handled below
};

constexpr std::string_view SINGLES = "&|^~!%*+-/<>=@(){}[],.;:?_";

// Expects s[i] to be a digit, or a dot with a digit after it. Returns the index just past the
// literal and its suffix: `1.5e3f` gives 6 and sets is_float.
std::size_t number_end(std::string_view s, std::size_t i, bool& is_float) {
  is_float = false;
  const std::size_t start = i;
  // In a hex literal `e` and `f` are digits, so `0x1f` is an integer without a suffix and the
  // exponent letter is `p`.
  if (s.substr(i, 2) == "0x" || s.substr(i, 2) == "0X") {
    i += 2;
    while (i < s.size() && (std::isxdigit(static_cast<unsigned char>(s[i])) != 0)) ++i;
    if (i < s.size() && s[i] == '.') {
      is_float = true;
      ++i;
      while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) != 0) ++i;
    }
    if (i < s.size() && (s[i] == 'p' || s[i] == 'P')) {
      is_float = true;
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++i;
    }
  } else {
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++i;
    if (i < s.size() && s[i] == '.') {
      is_float = true;
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++i;
    }
    // The exponent is taken only when a digit follows it. For `1e` the index stays on the `e`,
    // which lex then reports as an invalid literal.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && i > start) {
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])) != 0) {
        is_float = true;
        i = j;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++i;
      }
    }
  }
  if (i < s.size() && (s[i] == 'f' || s[i] == 'h')) {
    is_float = true;
    // An `i` or `u` after a float is left unread, so `1.0u` ends up as an error in lex.
    ++i;
  } else if (i < s.size() && (s[i] == 'i' || s[i] == 'u') && !is_float) {
    ++i;
  }
  return i;
}

}  // namespace

std::optional<LexError> lex(std::string_view s, std::vector<Token>& out) {
  std::size_t i = 0;
  auto span = [](std::size_t at, std::size_t n) { return Span{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(n)}; };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (blank(c)) {
      ++i;
      continue;
    }
    const bool slash = c == '/' && i + 1 < s.size();
    if (slash && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (slash && s[i + 1] == '*') {
      const std::size_t start = i;
      int depth = 0;
      while (i < s.size()) {
        if (s.substr(i, 2) == "/*") {
          ++depth;
          i += 2;
        } else if (s.substr(i, 2) == "*/") {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
      if (depth != 0) return LexError{"unterminated block comment", span(start, 2)};
      continue;
    }
    // A lone `_` is not an identifier; it falls through to the single characters, and the parser
    // looks for it in `_ = value`.
    if (ident_start(c) && !(c == '_' && (i + 1 >= s.size() || !ident_char(static_cast<unsigned char>(s[i + 1]))))) {
      const std::size_t start = i;
      while (i < s.size() && ident_char(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Tok::Ident, s.substr(start, i - start), span(start, i - start)});
      continue;
    }
    if (digit(c) || (c == '.' && i + 1 < s.size() && digit(static_cast<unsigned char>(s[i + 1])))) {
      bool is_float = false;
      const std::size_t end = number_end(s, i, is_float);
      // Catches letters stuck to a number. For `12ab` the span covers `12a`, up to and including
      // the first bad character.
      if (end < s.size() && ident_char(static_cast<unsigned char>(s[end]))) {
        return LexError{"invalid numeric literal", span(i, end + 1 - i)};
      }
      out.push_back({is_float ? Tok::Float : Tok::Int, s.substr(i, end - i), span(i, end - i)});
      i = end;
      continue;
    }
    bool matched = false;
    for (std::string_view p : PUNCT) {
      if (p[0] == static_cast<char>(c) && s.compare(i, p.size(), p) == 0) {
        out.push_back({Tok::Punct, s.substr(i, p.size()), span(i, p.size())});
        i += p.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (SINGLES.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back({Tok::Punct, s.substr(i, 1), span(i, 1)});
      ++i;
      continue;
    }
    return LexError{"invalid character", span(i, 1)};
  }
  // The closing token has empty text and a zero-length span at the end of the source, which gives
  // the parser a place to report text that stops too early.
  out.push_back({Tok::End, {}, span(s.size(), 0)});
  return std::nullopt;
}

}  // namespace kelvo::gpu_core::wgsl
