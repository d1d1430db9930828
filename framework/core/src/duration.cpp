/*
 * Prints a Duration in its debug form and reuses that form for display. The sign is taken off
 * first, then the largest unit that fits the nanosecond count is chosen and the rest becomes a
 * decimal fraction.
 */
#include "fw/core/duration.hpp"

#include <cstdlib>
#include <string>

namespace fw {

void fw_debug(std::string& out, Duration d) {
  std::int64_t ns = d.as_nanos();
  if (ns < 0) {
    out += '-';
    ns = -ns;  // a duration of INT64_MIN does not occur in practice
  }
  struct Unit {
    std::int64_t scale;
    const char* suffix;
    int digits;
  };
  static constexpr Unit UNITS[] = {{1000000000, "s", 9}, {1000000, "ms", 6}, {1000, "\xC2\xB5s", 3}, {1, "ns", 0}};
  for (const auto& u : UNITS) {
    // Scale 1 accepts whatever is left, so zero prints as "0ns".
    if (ns >= u.scale || u.scale == 1) {
      out += std::to_string(ns / u.scale);
      std::int64_t frac = ns % u.scale;
      if (frac != 0) {
        std::string f = std::to_string(frac);
        // Restores leading zeros before the trailing ones go: 1050000 ns is 1 ms with remainder
        // 50000, padded to "050000", giving "1.05ms".
        f.insert(0, static_cast<std::size_t>(u.digits) - f.size(), '0');
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += '.';
        out += f;
      }
      out += u.suffix;
      return;
    }
  }
}

void fw_display(std::string& out, Duration d) { fw_debug(out, d); }

}  // namespace fw
