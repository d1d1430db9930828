#pragma once
// What the record generator's parts share: the seeded number source and the
// decimal forms every text is written in, and the texts each part makes.

#include <charconv>
#include <cstdint>
#include <string>

namespace record_gen {

// Deterministic numbers.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Integer in [lo, hi].
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Real in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

inline std::string fixed(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// A decimal with `scale` digits after the point, given as an integer count
// of units of 10^-scale; trailing zeros (and a bare point) are dropped.
inline std::string decimal(std::int64_t units, int scale) {
  const bool neg = units < 0;
  std::uint64_t u = static_cast<std::uint64_t>(neg ? -units : units);
  std::uint64_t p = 1;
  for (int i = 0; i < scale; ++i) p *= 10;
  std::string s = std::to_string(u / p);
  std::string frac = std::to_string(u % p);
  frac = std::string(static_cast<std::size_t>(scale) - frac.size(), '0') + frac;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) s += "." + frac;
  if (neg && u != 0) s = "-" + s;
  return s;
}

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string make_river_layout();
std::string make_district_catalog();
std::string make_world_catalog();
std::string make_car_centers();
std::string make_stand();
std::string make_score();
std::string make_street_lamps();
std::string make_street_benches();

}  // namespace record_gen
