// The street lamp and bench tables. Part of the record generator (see main.cpp):
// every byte follows from a fixed seed.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "city_assets.hpp"
#include "record_gen.hpp"

namespace record_gen {
namespace {

constexpr std::size_t STREET_LAMPS = 23713;
constexpr std::size_t LAMPS_OF_KIND_0_OR_1 = 375;
constexpr std::size_t STREET_BENCHES = 22;
// Streets run every 160 units along x and z; lamps stand 6.5 units to one
// side of a street's centre line, every 24 to 40 units along it, inside an
// oval city core well within the district catalog's extent.
constexpr std::int64_t STREET_SPACING = 16000;  // centimetres
constexpr std::int64_t CORE_HALF_X = 260000, CORE_HALF_Z = 340000;  // centimetres
constexpr std::int64_t CORE_CENTRE_Z = 0;

// Lamp heads in centimetres: 303 to 718.
std::int64_t lamp_height(Rng& rng) { return rng.range(303, 718); }

bool in_core(std::int64_t x, std::int64_t z) {
  // (x / a)^2 + (z / b)^2 < 1 in integers.
  const double dx = static_cast<double>(x) / CORE_HALF_X, dz = static_cast<double>(z - CORE_CENTRE_Z) / CORE_HALF_Z;
  return dx * dx + dz * dz < 1.0;
}

}  // namespace

std::string make_street_lamps() {
  Rng rng{0x6c616d7073ULL};
  std::vector<std::array<std::int64_t, 4>> lamps;  // x, y, z in centimetres; kind
  lamps.push_back({-638964, 631, 70475, 2});
  // The lowest and the highest head, so the table spans the full range.
  lamps.push_back({1600 * 3 + 650, 303, 2000, 2});
  lamps.push_back({-1600 * 2 - 650, 718, -5100, 2});
  while (lamps.size() < STREET_LAMPS) {
    const bool along_x = rng.range(0, 1) == 1;
    const std::int64_t line = rng.range(-22, 22) * STREET_SPACING + (rng.range(0, 1) ? 650 : -650);
    std::int64_t at = rng.range(-CORE_HALF_Z - 20000, CORE_HALF_Z + 20000);
    // A short run of lamps along the street.
    const std::int64_t run = rng.range(3, 9);
    for (std::int64_t k = 0; k < run && lamps.size() < STREET_LAMPS; ++k) {
      at += rng.range(2400, 4000);
      const std::int64_t x = along_x ? at : line, z = along_x ? line + CORE_CENTRE_Z : at;
      if (!in_core(x, z)) continue;
      lamps.push_back({x, lamp_height(rng), z, 2});
    }
  }
  // Older lamps of kinds 0 and 1 spread through the list.
  const std::size_t stride = (STREET_LAMPS - 10) / LAMPS_OF_KIND_0_OR_1;
  for (std::size_t i = 0; i < LAMPS_OF_KIND_0_OR_1; ++i) lamps[10 + i * stride][3] = static_cast<std::int64_t>(i % 2);
  std::string out = "[\n";
  for (std::size_t i = 0; i < lamps.size(); ++i) {
    const auto& l = lamps[i];
    // Appended in place: a literal-first concatenation makes GCC 12 at -O3
    // warn of a false overlap (-Wrestrict) in the string insert.
    out.append("[").append(decimal(l[0], 2)).append(",").append(decimal(l[1], 2)).append(",");
    out.append(decimal(l[2], 2)).append(",").append(std::to_string(l[3])).append("]");
    out += i + 1 < lamps.size() ? ",\n" : "\n";
  }
  out += "]\n";
  return out;
}

std::string make_street_benches() {
  Rng rng{0x62656e636865ULL};
  std::string out = "[\n  [[19.0, -42.0], -0.26]";
  for (std::size_t i = 1; i < STREET_BENCHES; ++i) {
    const std::int64_t x = rng.range(-1200, 1200), z = rng.range(-1200, 1200), angle = rng.range(-314, 314);
    out.append(",\n  [[").append(fixed(static_cast<double>(x) / 10.0, 1)).append(", ");  // appended, as above
    out.append(fixed(static_cast<double>(z) / 10.0, 1)).append("], ").append(decimal(angle, 2)).append("]");
  }
  out += "\n]\n";
  return out;
}

}  // namespace record_gen
