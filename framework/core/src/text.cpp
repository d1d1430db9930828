/*
 * Turns floats and strings into text appended to a caller's buffer. Both float styles first deal
 * with NaN, infinity and signed zero, then take a value apart into shortest digits plus exponent.
 * Display writes those digits without an exponent; debug switches to exponent form for very small
 * or large magnitudes and otherwise makes sure a decimal point is there.
 */
#include "fw/core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace fw {
namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero
// value, from the standard library's shortest scientific form "d.ddde±x".
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros
  int exponent = 0;    // value = 0.d1d2d3... * 10^(exponent + 1)
};

template <class F>
Decimal shortest_decimal(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  Decimal d;
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') d.digits += c;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // The view is not null-terminated, so it is copied for atoi, which accepts the leading plus in
  // "+16".
  d.exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  return d;
}

// Lays the digits out without an exponent.
void write_fixed(std::string& out, const Decimal& d) {
  if (d.negative) out += '-';
  const int n = static_cast<int>(d.digits.size());
  // Digits "123" with exponent -3 give "0." plus two zeros plus "123", that is 0.00123.
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (d.exponent + 1 >= n) {
    // Whole number: digits "15" with exponent 3 get two zeros and become 1500.
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
  } else {
    // The point falls inside the digits: "125" with exponent 1 splits into "12" and "5".
    out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
  }
}

template <class F>
bool write_special(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

template <class F>
void float_display(std::string& out, F v) {
  if (write_special(out, v)) return;
  // Zero has no place in Decimal; signbit is needed because -0.0 compares equal to 0.
  if (v == F(0)) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  write_fixed(out, shortest_decimal(v));
}

template <class F>
void float_debug(std::string& out, F v) {
  if (write_special(out, v)) return;
  if (v == F(0)) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  const F a = std::fabs(v);
  Decimal d = shortest_decimal(v);
  // 1e16 becomes "1e16", while 1e15 stays "1000000000000000.0".
  if (a < F(1e-4) || a >= F(1e16)) {
    if (d.negative) out += '-';
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.exponent);
    return;
  }
  // The buffer may already hold a point from earlier text, so the search starts at this number.
  const auto start = out.size();
  write_fixed(out, d);
  if (out.find('.', start) == std::string::npos) out += ".0";
}

}  // namespace

void write_float_display(std::string& out, double v) { float_display(out, v); }
// A separate float overload keeps 0.1f as "0.1"; widening to double first would expose extra
// digits.
void write_float_display(std::string& out, float v) { float_display(out, v); }
void write_float_debug(std::string& out, double v) { float_debug(out, v); }
void write_float_debug(std::string& out, float v) { float_debug(out, v); }

void write_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        // Where char is signed, bytes from 0x80 up would be negative and look like control
        // characters; unsigned, they pass through and UTF-8 survives.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", u);
        else out += c;
      }
    }
  }
  out += '"';
}

}  // namespace fw
