/*
 * Appends JSON tokens to the caller's string and never clears it, so calls made in sequence build
 * up a document. Commas, brackets and braces are left to the caller; only the colon after a key is
 * added here. Strings are copied in unescaped runs, and reals are rebuilt from their shortest
 * digits and exponent.
 */
#include "kelvo/game/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kelvo::game::json {

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed, and
    // would be escaped as control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Bytes since the last escape are copied in one go. For a"b, the quote at index 1 flushes a,
    // writes the escape and restarts the run at index 2; the final append after the loop adds b.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t value) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion can't run out
  // of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_i64(std::string& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void write_null(std::string& out) { out.append("null"); }

void write_key(std::string& out, std::string_view key) {
  write_string(out, key);
  out.push_back(':');
}

void write_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    write_null(out);
    return;
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
  char sci[40];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(res.ptr - sci));
  // The sign is written first so that the layouts below see digits only. Negative zero keeps its
  // sign and comes out as -0.0.
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const std::size_t e_at = s.find('e');
  // atoi needs a terminated string, which the view is not, and it accepts the plus sign in e+16.
  const int exp10 = std::atoi(std::string(s.substr(e_at + 1)).c_str());
  std::string digits;
  for (char c : s.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  // Trim trailing zeros of the significand (to_chars gives none but 0).
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int length = static_cast<int>(digits.size());
  // 12.34 arrives as 1.234e+01, giving digits 1234 and point 2, so the decimal point goes after
  // the second digit.
  const int point = exp10 + 1;  // digits before the decimal point
  // 1e15 has point 16 and is padded with zeros to 1000000000000000.0; 1e16 has point 17 and falls
  // through to the exponent form.
  if (length <= point && point <= 16) {
    // 1234e7 -> 12340000000.0
    out.append(digits);
    out.append(static_cast<std::size_t>(point - length), '0');
    out.append(".0");
  } else if (0 < point && point <= 16) {
    // 1234e-2 -> 12.34
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  } else if (-5 < point && point <= 0) {
    // 1234e-6 -> 0.001234
    out.append("0.");
    // For 0.001234 point is -2, which puts two zeros before the digits. 0.00001, with point -4, is
    // the smallest power of ten written this way.
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else {
    // 1e30, 1.234e33, 1.5e-7
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    char buf[8];
    // Writing the exponent afresh drops the plus sign and zero padding of the scientific form, so
    // e-07 becomes e-7.
    const auto r = std::to_chars(buf, buf + sizeof buf, point - 1);
    out.append(buf, r.ptr);
  }
}

}  // namespace kelvo::game::json
