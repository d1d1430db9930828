/*
 * Turns JSON text into values in one forward pass, with all state in the cursor, the remaining
 * depth and the first error. Each read peeks past whitespace, picks a token scanner by the first
 * byte, and then converts or checks the bytes the scanner marked out. Scanners move the cursor
 * only after a whole token has matched. Containers are driven from outside: enter_array or
 * enter_object first, then next_item or next_key before every element until End, which also gives
 * the nesting level back. Every failure goes through fail, which parks the cursor at the end of
 * the text.
 */
#include "kelvo/platform/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace kelvo::platform::json {

namespace {

constexpr bool is_ws(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Gives -1 for a non-hex character. scan_string relies on that to reject bad escapes, so
// decode_string can use the result unchecked.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to U+10FFFF that is no surrogate; decode_string rejects lone surrogates
// first. Example: U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  // Needs p < end, as the first byte is read without a check.
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  const std::size_t left = static_cast<std::size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2. They and
  // stray continuation bytes 80 to BF fall through to the final 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (b0 == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Decimal exponent of the leading significant digit of a JSON number, used
// only to tell overflow from underflow when a conversion is out of range.
// Saturates instead of overflowing on absurd exponents.
long long leading_exponent(std::string_view tok) {
  // Expects a token already accepted by scan_number, so there is a digit after the sign, the point
  // and the exponent mark.
  std::size_t i = tok[0] == '-' ? 1 : 0;
  long long int_digits = 0;
  long long lead_zeros_after_point = 0;
  bool seen_nonzero = false;
  for (; i < tok.size() && is_digit(tok[i]); ++i) {
    if (tok[i] != '0') seen_nonzero = true;
    // Leading zeros are not counted: the digits counted are those from the first nonzero one on.
    if (seen_nonzero) ++int_digits;
  }
  if (i < tok.size() && tok[i] == '.') {
    for (++i; i < tok.size() && is_digit(tok[i]); ++i) {
      if (!seen_nonzero) {
        if (tok[i] == '0') {
          ++lead_zeros_after_point;
        } else {
          seen_nonzero = true;
        }
      }
    }
  }
  long long exp = 0;
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    bool neg = false;
    if (tok[i] == '+' || tok[i] == '-') neg = tok[i++] == '-';
    for (; i < tok.size(); ++i) {
      // Digits stop being added once exp reaches 1,000,000,000, so it stays below 10^10 and cannot
      // overflow, while its sign still decides the result for tokens of realistic length.
      if (exp < 1'000'000'000LL) exp = exp * 10 + (tok[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // Examples: 123.4 has three integer digits and gives 2; 0.001 has two zeros after the point and
  // gives -3, so 0.001e5 gives 2.
  const long long lead = int_digits > 0 ? int_digits - 1 : -(lead_zeros_after_point + 1);
  return lead + exp;
}

// Converts straight to F, so a float is not first rounded to double. from_chars reports too large
// and too small with the same code and leaves value untouched, so leading_exponent tells them
// apart: 1e400 gives 400 and becomes infinity, 1e-400 gives -400 and becomes zero. A negative
// token keeps its sign, even on zero.
template <class F>
F convert_real(std::string_view tok) {
  F value{};
  const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    const bool negative = tok[0] == '-';
    const F magnitude =
        leading_exponent(tok) >= 0 ? std::numeric_limits<F>::infinity() : F{0};
    value = negative ? -magnitude : magnitude;
  }
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// error state and cursor

bool Reader::fail(ErrorKind kind, std::string message, std::size_t offset) {
  // The first failure wins, so outer readers may report their own error on the way out without
  // hiding the cause.
  if (failed_) return false;
  failed_ = true;
  if (offset > text_.size()) offset = text_.size();
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = Error{kind, std::move(message), line, static_cast<std::uint32_t>(offset - line_start + 1)};
  // Park the cursor at the end so a caller that ignores the result cannot
  // read on from the middle of a broken value.
  pos_ = text_.size();
  return false;
}

void Reader::skip_ws() noexcept {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// The cursor ends up on the returned byte without consuming it, so callers can use pos_ as the
// start of the value.
char Reader::peek() {
  skip_ws();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool Reader::finish() {
  // Must come before the position test: a failure parks the cursor at the end, which would
  // otherwise look like a fully read text.
  if (failed_) return false;
  skip_ws();
  if (pos_ != text_.size()) return fail(ErrorKind::TrailingCharacters, "trailing characters", pos_);
  return true;
}

bool Reader::enter_level(std::size_t at) {
  // The budget starts at 128, so 127 open levels leave 1 and the next opening reaches 0 and fails.
  // Each successful entry is paid back by leave_level when the closing bracket or brace is
  // consumed.
  if (--remaining_depth_ == 0) {
    return fail(ErrorKind::RecursionLimit, "recursion limit exceeded", at);
  }
  return true;
}

// ---------------------------------------------------------------------------
// tokens

bool Reader::match_literal(std::string_view word) {
  // "tru" at the end of the text is an EOF error, while "trux" is a syntax error at the x. What
  // follows a complete word is not examined: in "truex" the x is left for the next call.
  for (std::size_t i = 0; i < word.size(); ++i) {
    const std::size_t at = pos_ + i;
    if (at >= text_.size()) return fail(ErrorKind::Eof, "EOF while parsing a value", at);
    if (text_[at] != word[i]) return fail(ErrorKind::Syntax, "expected ident", at);
  }
  pos_ += word.size();
  return true;
}

// The caller has seen '-' or a digit at the cursor and passes a fresh Number, because the flags
// are only ever changed from their defaults here.
bool Reader::scan_number(Number& n) {
  const std::size_t size = text_.size();
  n.begin = pos_;
  std::size_t i = pos_;
  if (text_[i] == '-') {
    n.negative = true;
    ++i;
  }
  if (i >= size) return fail(ErrorKind::Eof, "EOF while parsing a value", i);
  // A leading zero stands alone. In "01" the token is "0", and the 1 is left for the next step to
  // report, for example as trailing characters by finish.
  if (text_[i] == '0') {
    ++i;
  } else if (is_digit(text_[i])) {
    std::uint64_t m = 0;
    for (; i < size && is_digit(text_[i]); ++i) {
      const auto d = static_cast<std::uint64_t>(text_[i] - '0');
      // Tests before multiplying whether m * 10 + d would pass 2^64 - 1. For 18446744073709551615
      // the last step compares 1844674407370955161 with an equal bound and passes; a final 6
      // lowers the bound by one and sets overflow. From then on the magnitude has wrapped and must
      // not be used, but scanning goes on, since the real conversions work from the digits in the
      // text.
      if (m > (std::numeric_limits<std::uint64_t>::max() - d) / 10) n.overflow = true;
      m = m * 10 + d;
    }
    n.magnitude = m;
  } else {
    return fail(ErrorKind::Syntax, "invalid number", i);
  }
  if (i < size && text_[i] == '.') {
    // A fraction or an exponent makes the number non-integral whatever its value, so 1.0 and 1e2
    // are refused by read_integer.
    n.integral = false;
    ++i;
    if (i >= size) return fail(ErrorKind::Eof, "EOF while parsing a value", i);
    if (!is_digit(text_[i])) return fail(ErrorKind::Syntax, "invalid number", i);
    while (i < size && is_digit(text_[i])) ++i;
  }
  if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
    n.integral = false;
    ++i;
    if (i < size && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= size) return fail(ErrorKind::Eof, "EOF while parsing a value", i);
    if (!is_digit(text_[i])) return fail(ErrorKind::Syntax, "invalid number", i);
    while (i < size && is_digit(text_[i])) ++i;
  }
  n.end = i;
  pos_ = i;
  return true;
}

// Finds the closing quote and checks the shape of escapes, but decodes nothing and leaves UTF-8 to
// check_utf8. The cursor must be on the opening quote.
bool Reader::scan_string(StringToken& t) {
  const std::size_t size = text_.size();
  std::size_t i = pos_ + 1;
  t.begin = i;
  for (;;) {
    // Fast path over plain bytes.
    while (i < size) {
      // The unsigned cast keeps bytes from 0x80 up out of the control-character test where char is
      // signed.
      const auto b = static_cast<unsigned char>(text_[i]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++i;
    }
    if (i >= size) return fail(ErrorKind::Eof, "EOF while parsing a string", size);
    const char c = text_[i];
    if (c == '"') break;
    if (c != '\\') {
      return fail(ErrorKind::Syntax, "control character (\\u0000-\\u001F) found while parsing a string", i);
    }
    t.has_escape = true;
    ++i;
    if (i >= size) return fail(ErrorKind::Eof, "EOF while parsing a string", size);
    switch (text_[i]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        ++i;
        break;
      case 'u':
        // i is at the 'u', so the four digits are at i + 1 to i + 4, and adding 5 lands just past
        // them.
        for (int k = 1; k <= 4; ++k) {
          if (i + k >= size) return fail(ErrorKind::Eof, "EOF while parsing a string", size);
          if (hex_value(text_[i + k]) < 0) return fail(ErrorKind::Syntax, "invalid escape", i + k);
        }
        i += 5;
        break;
      default:
        return fail(ErrorKind::Syntax, "invalid escape", i);
    }
  }
  t.end = i;
  pos_ = i + 1;
  return true;
}

// Takes offsets into the text, so a bad sequence is reported at its own first byte. A sequence cut
// off by `end` counts as malformed.
bool Reader::check_utf8(std::size_t begin, std::size_t end) {
  const auto* base = reinterpret_cast<const unsigned char*>(text_.data());
  const unsigned char* p = base + begin;
  const unsigned char* e = base + end;
  while (p < e) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_sequence(p, e);
    if (n == 0) {
      return fail(ErrorKind::InvalidText, "invalid unicode code point", static_cast<std::size_t>(p - base));
    }
    p += n;
  }
  return true;
}

bool Reader::decode_string(const StringToken& t, std::string& out) {
  // Without escapes the token is copied in one piece, and `out` is left untouched if the check
  // fails. The path with escapes clears `out` first and may leave it partly filled on failure.
  if (!t.has_escape) {
    if (!check_utf8(t.begin, t.end)) return false;
    out.assign(text_.data() + t.begin, t.end - t.begin);
    return true;
  }
  out.clear();
  out.reserve(t.end - t.begin);
  std::size_t i = t.begin;
  while (i < t.end) {
    std::size_t run = i;
    while (run < t.end && text_[run] != '\\') ++run;
    // Checking run by run misses nothing: a backslash is ASCII and cannot be part of a multi-byte
    // sequence, so a sequence broken by one is malformed anyway.
    if (!check_utf8(i, run)) return false;
    out.append(text_.data() + i, run - i);
    if (run >= t.end) break;
    i = run + 1;  // at the escape letter; scan_string checked its shape
    const char e = text_[i];
    switch (e) {
      case '"': out.push_back('"'); ++i; break;
      case '\\': out.push_back('\\'); ++i; break;
      case '/': out.push_back('/'); ++i; break;
      case 'b': out.push_back('\b'); ++i; break;
      case 'f': out.push_back('\f'); ++i; break;
      case 'n': out.push_back('\n'); ++i; break;
      case 'r': out.push_back('\r'); ++i; break;
      case 't': out.push_back('\t'); ++i; break;
      default: {  // 'u'
        auto hex4 = [&](std::size_t at) {
          std::uint32_t v = 0;
          for (std::size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<std::uint32_t>(hex_value(text_[at + k]));
          return v;
        };
        std::uint32_t cp = hex4(i + 1);
        // i is at the 'u', so this is the backslash, where surrogate errors are reported.
        const std::size_t escape_at = i - 1;
        i += 5;
        // A trailing surrogate is consumed together with its leading one below, so meeting one
        // here means it has no partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail(ErrorKind::InvalidText, "lone trailing surrogate in hex escape", escape_at);
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // i is now just past the first escape. The second half needs six more bytes inside the
          // token, and scan_string has already checked its hex digits.
          if (i + 6 > t.end || text_[i] != '\\' || text_[i + 1] != 'u') {
            return fail(ErrorKind::InvalidText, "lone leading surrogate in hex escape", escape_at);
          }
          const std::uint32_t low = hex4(i + 2);
          if (low < 0xDC00 || low > 0xDFFF) {
            return fail(ErrorKind::InvalidText, "lone leading surrogate in hex escape", escape_at);
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        append_utf8(out, cp);
        break;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// scalars

bool Reader::read_bool(bool& out) {
  const char c = peek();
  if (c == 't') {
    if (!match_literal("true")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    if (!match_literal("false")) return false;
    out = false;
    return true;
  }
  return fail_type("a boolean");
}

bool Reader::read_null(bool& is_null) {
  is_null = peek() == 'n';
  if (is_null) return match_literal("null");
  // After an earlier failure peek returns '\0', which looks like "not null", so the failure flag
  // has to decide the result.
  return !failed_;
}

// For a number written with a fraction or exponent. The text is quoted as written, so 1e2 appears
// as 1e2 and not as 100.
bool Reader::fail_integer_type(const Number& n, std::string_view type_name) {
  std::string msg = "invalid type: floating point `";
  msg.append(text_.substr(n.begin, n.end - n.begin));
  msg.append("`, expected ");
  msg.append(type_name);
  return fail(ErrorKind::InvalidType, std::move(msg), n.begin);
}

bool Reader::fail_integer_value(const Number& n, std::string_view type_name) {
  std::string msg = "invalid value: integer `";
  msg.append(text_.substr(n.begin, n.end - n.begin));
  msg.append("`, expected ");
  msg.append(type_name);
  return fail(ErrorKind::InvalidValue, std::move(msg), n.begin);
}

bool Reader::read_f32(float& out) {
  const char c = peek();
  if (c != '-' && !is_digit(c)) return fail_type("f32");
  Number n;
  if (!scan_number(n)) return false;
  out = convert_real<float>(text_.substr(n.begin, n.end - n.begin));
  return true;
}

bool Reader::read_f64(double& out) {
  const char c = peek();
  if (c != '-' && !is_digit(c)) return fail_type("f64");
  Number n;
  if (!scan_number(n)) return false;
  out = convert_real<double>(text_.substr(n.begin, n.end - n.begin));
  return true;
}

bool Reader::read_string(std::string& out) {
  if (peek() != '"') return fail_type("a string");
  StringToken t;
  return scan_string(t) && decode_string(t, out);
}

// The view points into the reader's text, so it is valid only as long as the caller keeps that
// buffer.
bool Reader::read_borrowed_string(std::string_view& out) {
  if (peek() != '"') return fail_type("a borrowed string");
  const std::size_t start = pos_;
  StringToken t;
  if (!scan_string(t)) return false;
  if (t.has_escape) {
    // Back to the opening quote, because fail_type scans the value again to quote it and takes its
    // position from the cursor.
    pos_ = start;
    return fail_type("a borrowed string");
  }
  if (!check_utf8(t.begin, t.end)) return false;
  out = text_.substr(t.begin, t.end - t.begin);
  return true;
}

bool Reader::skip_value() {
  const char c = peek();
  switch (c) {
    case '"': {
      StringToken t;
      // A skipped string is only scanned: its escapes must have the right shape, but nothing is
      // decoded or copied.
      return scan_string(t);
    }
    case 't': return match_literal("true");
    case 'f': return match_literal("false");
    case 'n': return match_literal("null");
    case '[': {
      // The bracket has been seen, so this can fail only on the nesting limit, which also bounds
      // the recursion of skip_value.
      if (!enter_array("any value")) return false;
      for (bool first = true;; first = false) {
        const Step s = next_item(first);
        if (s == Step::End) return true;
        if (s == Step::Fail || !skip_value()) return false;
      }
    }
    case '{': {
      if (!enter_object("any value")) return false;
      std::string_view key;
      std::size_t key_offset = 0;
      for (bool first = true;; first = false) {
        const Step s = next_key(first, key, key_offset);
        if (s == Step::End) return true;
        if (s == Step::Fail || !skip_value()) return false;
      }
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        return scan_number(n);
      }
      if (at_end()) return fail(ErrorKind::Eof, "EOF while parsing a value", pos_);
      return fail(ErrorKind::Syntax, "expected value", pos_);
  }
}

// ---------------------------------------------------------------------------
// containers

bool Reader::enter_array(std::string_view expected) {
  if (peek() != '[') return fail_type(expected);
  if (!enter_level(pos_)) return false;
  ++pos_;
  return true;
}

Reader::Step Reader::next_item(bool first) {
  if (failed_) return Step::Fail;
  skip_ws();
  if (pos_ >= text_.size()) {
    fail(ErrorKind::Eof, "EOF while parsing a list", pos_);
    return Step::Fail;
  }
  char c = text_[pos_];
  // Tested before `first` matters, so one branch closes both an empty array and one with elements.
  // last_close_ keeps the bracket's offset for a length error raised later.
  if (c == ']') {
    last_close_ = pos_++;
    leave_level();
    return Step::End;
  }
  if (!first) {
    if (c != ',') {
      fail(ErrorKind::Syntax, "expected `,` or `]`", pos_);
      return Step::Fail;
    }
    ++pos_;
    skip_ws();
    // Only the closing bracket is caught here. If the text ends after the comma, Item is returned
    // and the element's own read reports the end.
    if (pos_ < text_.size() && text_[pos_] == ']') {
      fail(ErrorKind::TrailingComma, "trailing comma", pos_);
      return Step::Fail;
    }
  }
  return Step::Item;
}

bool Reader::end_fixed() {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail(ErrorKind::Eof, "EOF while parsing a list", pos_);
  const char c = text_[pos_];
  if (c == ']') {
    last_close_ = pos_++;
    leave_level();
    return true;
  }
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      return fail(ErrorKind::TrailingComma, "trailing comma", pos_);
    }
  }
  // In [1,2,3] read with a count of 2 the cursor has passed the second comma, so the error points
  // at the 3.
  return fail(ErrorKind::TrailingCharacters, "trailing characters", pos_);
}

bool Reader::enter_object(std::string_view expected) {
  if (peek() != '{') return fail_type(expected);
  if (!enter_level(pos_)) return false;
  ++pos_;
  return true;
}

Reader::Step Reader::next_key(bool first, std::string_view& key, std::size_t& key_offset) {
  if (failed_) return Step::Fail;
  skip_ws();
  if (pos_ >= text_.size()) {
    fail(ErrorKind::Eof, "EOF while parsing an object", pos_);
    return Step::Fail;
  }
  char c = text_[pos_];
  if (c == '}') {
    last_close_ = pos_++;
    leave_level();
    return Step::End;
  }
  if (!first) {
    if (c != ',') {
      fail(ErrorKind::Syntax, "expected `,` or `}`", pos_);
      return Step::Fail;
    }
    ++pos_;
    skip_ws();
    // Unlike next_item, the end of the text after a comma is reported here, because the key is
    // read in this same call and c must be a real byte.
    if (pos_ >= text_.size()) {
      fail(ErrorKind::Eof, "EOF while parsing a value", pos_);
      return Step::Fail;
    }
    c = text_[pos_];
    if (c == '}') {
      fail(ErrorKind::TrailingComma, "trailing comma", pos_);
      return Step::Fail;
    }
  }
  if (c != '"') {
    fail(ErrorKind::Syntax, "key must be a string", pos_);
    return Step::Fail;
  }
  key_offset = pos_;
  StringToken t;
  if (!scan_string(t)) return Step::Fail;
  if (t.has_escape) {
    // Only keys with escapes are copied. An object nested in the member's value may overwrite this
    // buffer, so a key needed after its value has been read must be copied first.
    if (!decode_string(t, key_scratch_)) return Step::Fail;
    key = key_scratch_;
  } else {
    if (!check_utf8(t.begin, t.end)) return Step::Fail;
    key = text_.substr(t.begin, t.end - t.begin);
  }
  skip_ws();
  if (pos_ >= text_.size()) {
    fail(ErrorKind::Eof, "EOF while parsing an object", pos_);
    return Step::Fail;
  }
  if (text_[pos_] != ':') {
    fail(ErrorKind::Syntax, "expected `:`", pos_);
    return Step::Fail;
  }
  ++pos_;
  return Step::Item;
}

// ---------------------------------------------------------------------------
// failures

bool Reader::fail_type(std::string_view expected) {
  if (failed_) return false;
  const char c = peek();
  // Kept because the scans below move the cursor, while the error belongs at the first byte of the
  // value.
  const std::size_t at = pos_;
  std::string found;
  switch (c) {
    case '{': found = "map"; break;
    case '[': found = "sequence"; break;
    case 'n':
      if (!match_literal("null")) return false;
      found = "null";
      break;
    case 't':
      if (!match_literal("true")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      if (!match_literal("false")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      StringToken t;
      if (!scan_string(t)) return false;
      constexpr std::size_t ECHO_LIMIT = 64;
      std::size_t end = t.end;
      if (echo_ == TextEcho::Prefix && end - t.begin > ECHO_LIMIT) {
        // text_[end] is the first byte left out; while it is a continuation byte the cut would
        // split a character, so it moves back. With 63 ASCII bytes and then a two-byte character,
        // 63 bytes are echoed. Escapes appear as written in the source.
        end = t.begin + ECHO_LIMIT;
        while (end > t.begin && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) --end;
      }
      found = "string \"";
      found.append(text_.substr(t.begin, end - t.begin));
      found.append(end == t.end ? "\"" : "\"...");
      break;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!scan_number(n)) return false;
        found = n.integral ? "integer `" : "floating point `";
        found.append(text_.substr(n.begin, n.end - n.begin));
        found.push_back('`');
        break;
      }
      if (at_end()) return fail(ErrorKind::Eof, "EOF while parsing a value", pos_);
      return fail(ErrorKind::Syntax, "expected value", pos_);
  }
  std::string msg = "invalid type: ";
  msg.append(found);
  msg.append(", expected ");
  msg.append(expected);
  return fail(ErrorKind::InvalidType, std::move(msg), at);
}

// The offset is passed in because the closing bracket is already consumed by the time a short
// array is noticed.
bool Reader::fail_length(std::size_t count, std::string_view expected, std::size_t close_offset) {
  std::string msg = "invalid length ";
  msg.append(std::to_string(count));
  msg.append(", expected ");
  msg.append(expected);
  return fail(ErrorKind::InvalidLength, std::move(msg), close_offset);
}

}  // namespace kelvo::platform::json
