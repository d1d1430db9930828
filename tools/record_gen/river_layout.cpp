// The river layout: one line of compact JSON of an exact length. Part of the record generator (see main.cpp):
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

constexpr std::size_t RIVER_CHANNELS = 6767;
constexpr std::size_t RIVER_BRIDGES = 122;
constexpr std::size_t RIVER_FLAGGED = 107;
constexpr std::size_t RIVER_BYTES = 1102910;
constexpr double RIVER_X_MIN = -7600.0, RIVER_X_MAX = 10919.0;
constexpr double RIVER_Z_MIN = -16077.0, RIVER_Z_MAX = 10952.0;
// Width of the band along the extent's border in which rivers turn inwards.
constexpr double RIVER_EDGE = 400.0;

struct Point {
  double x, z;
};
using Quad = std::array<Point, 4>;

struct RiverNumbers {
  std::vector<double> values;  // x, z, x, z, ... of every quad in order
  std::vector<int> decimals;
};

std::string render_river(const RiverNumbers& n) {
  std::string out;
  out.reserve(RIVER_BYTES + 64);
  std::size_t k = 0;
  auto quad = [&]() {
    out += '[';
    for (int p = 0; p < 4; ++p) {
      if (p) out += ',';
      out += '[';
      out += fixed(n.values[k], n.decimals[k]);
      out += ',';
      out += fixed(n.values[k + 1], n.decimals[k + 1]);
      out += ']';
      k += 2;
    }
    out += ']';
  };
  out += "{\"channels\":[";
  for (std::size_t c = 0; c < RIVER_CHANNELS; ++c) {
    if (c) out += ',';
    quad();
  }
  out += "],\"bridges\":[";
  for (std::size_t b = 0; b < RIVER_BRIDGES; ++b) {
    if (b) out += ',';
    // Flags mixed along the list: every eighth bridge, up to the count of
    // unflagged ones, is false.
    const bool flagged = !(b % 8 == 3 && b / 8 < RIVER_BRIDGES - RIVER_FLAGGED);
    out += flagged ? "[true," : "[false,";
    quad();
    out += ']';
  }
  out += "]}";
  return out;
}

Point clamp_point(Point p) {
  return {std::clamp(p.x, RIVER_X_MIN, RIVER_X_MAX), std::clamp(p.z, RIVER_Z_MIN, RIVER_Z_MAX)};
}

}  // namespace

std::string make_river_layout() {
  Rng rng{0x7269766572ULL};
  std::vector<Quad> quads;
  std::vector<Quad> bridges;
  // Rivers as meandering strips from fixed sources; each step adds one
  // channel quad between two cross-sections.
  const struct {
    Point from;
    Point dir;
    std::size_t steps;
  } rivers[] = {
      {{-7600.0, -2000.0}, {1.0, 0.05}, 2200},  {{10919.0, 9000.0}, {-0.4, -1.0}, 1500},
      {{-3000.0, 10952.0}, {0.1, -1.0}, 1400}, {{2000.0, -16077.0}, {0.2, 1.0}, 1000},
      {{8000.0, -9000.0}, {-1.0, 0.3}, 667},
  };
  std::size_t total = 0;
  for (const auto& r : rivers) total += r.steps;
  if (total != RIVER_CHANNELS) {
    std::fprintf(stderr, "river step counts do not add up\n");
    std::exit(1);
  }
  // Rotation by about ±2.3 degrees.
  constexpr double c = 0.9991944444444444, s = 0.04012;
  for (const auto& r : rivers) {
    Point at = r.from;
    double len = std::sqrt(r.dir.x * r.dir.x + r.dir.z * r.dir.z);
    Point d{r.dir.x / len, r.dir.z / len};
    double half_width = 14.0 + 30.0 * rng.unit();
    Point left_prev = clamp_point({at.x - d.z * half_width, at.z + d.x * half_width});
    Point right_prev = clamp_point({at.x + d.z * half_width, at.z - d.x * half_width});
    for (std::size_t i = 0; i < r.steps; ++i) {
      const std::int64_t turn = rng.range(-1, 1);
      if (turn != 0) {
        const double sn = turn * s;
        d = Point{d.x * c - d.z * sn, d.x * sn + d.z * c};
        len = std::sqrt(d.x * d.x + d.z * d.z);
        d = Point{d.x / len, d.z / len};
      }
      // Near the edge of the extent a river bends back towards the middle,
      // so that no strip runs along the border where clamping would pile
      // its quads into a few cells.
      if (at.x < RIVER_X_MIN + RIVER_EDGE || at.x > RIVER_X_MAX - RIVER_EDGE || at.z < RIVER_Z_MIN + RIVER_EDGE ||
          at.z > RIVER_Z_MAX - RIVER_EDGE) {
        const Point mid{(RIVER_X_MIN + RIVER_X_MAX) / 2.0 - at.x, (RIVER_Z_MIN + RIVER_Z_MAX) / 2.0 - at.z};
        const double m = std::sqrt(mid.x * mid.x + mid.z * mid.z);
        d = Point{d.x + 0.2 * mid.x / m, d.z + 0.2 * mid.z / m};
        len = std::sqrt(d.x * d.x + d.z * d.z);
        d = Point{d.x / len, d.z / len};
      }
      const double step = 12.0 + 8.0 * rng.unit();
      at = clamp_point(Point{at.x + d.x * step, at.z + d.z * step});
      half_width = std::clamp(half_width + (rng.unit() - 0.5) * 3.0, 8.0, 30.0);
      const Point left = clamp_point({at.x - d.z * half_width, at.z + d.x * half_width});
      const Point right = clamp_point({at.x + d.z * half_width, at.z - d.x * half_width});
      quads.push_back(Quad{left_prev, right_prev, right, left});
      if (bridges.size() < RIVER_BRIDGES && i % 53 == 26) {
        // A deck across the channel, reaching a few metres onto each bank.
        const double reach = half_width + 6.0;
        const double deck = 5.0 + 4.0 * rng.unit();
        const Point a{at.x - d.z * reach, at.z + d.x * reach};
        const Point b{at.x + d.z * reach, at.z - d.x * reach};
        bridges.push_back(Quad{clamp_point({a.x - d.x * deck, a.z - d.z * deck}),
                               clamp_point({b.x - d.x * deck, b.z - d.z * deck}),
                               clamp_point({b.x + d.x * deck, b.z + d.z * deck}),
                               clamp_point({a.x + d.x * deck, a.z + d.z * deck})});
      }
      left_prev = left;
      right_prev = right;
    }
  }
  if (bridges.size() != RIVER_BRIDGES) {
    std::fprintf(stderr, "river bridges: %zu\n", bridges.size());
    std::exit(1);
  }
  RiverNumbers n;
  for (const auto* list : {&quads, &bridges}) {
    for (const Quad& q : *list) {
      for (const Point& p : q) {
        n.values.push_back(p.x);
        n.values.push_back(p.z);
      }
    }
  }
  for (std::size_t i = 0; i < n.values.size(); ++i) n.decimals.push_back(static_cast<int>(rng.range(8, 15)));
  // Reach the exact length by giving numbers one decimal more or less,
  // walking the list in a fixed stride so the change is spread out.
  std::string text = render_river(n);
  long long diff = static_cast<long long>(RIVER_BYTES) - static_cast<long long>(text.size());
  std::size_t k = 0;
  while (diff != 0) {
    int& dec = n.decimals[k];
    if (diff > 0 && dec < 16) {
      ++dec;
      --diff;
    } else if (diff < 0 && dec > 1) {
      --dec;
      ++diff;
    }
    k = (k + 7919) % n.decimals.size();
  }
  text = render_river(n);
  if (text.size() != RIVER_BYTES) {
    std::fprintf(stderr, "river layout is %zu bytes\n", text.size());
    std::exit(1);
  }
  return text;
}

}  // namespace record_gen
