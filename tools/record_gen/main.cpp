// Writes the game's built-in JSON texts whose contents are game data: the
// river layout, the district and world tile catalogs (with the vehicle
// table), the car-centre list and stand, the firework score and the street
// lamp and bench tables. Every byte
// follows from a fixed seed, so two runs on any machine give the same
// files. Besides the .json files it writes one C++ source that holds the
// same texts for the program.
//
// Usage: kelvo_record_gen <output folder>
//
// The mesh sizes in the catalogs are those of the generated city assets:
// `bytes` is each file's length and `uploadBytes` what its part meshes take
// once uploaded (the asset generator writes the same files from the same
// names).
//
// Only integer arithmetic, IEEE additions, multiplications and square roots
// feed the numbers (no libm transcendental functions), so the output does
// not depend on the C library.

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

namespace {

// ---------------------------------------------------------------------------
// deterministic numbers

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

std::string fixed(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// A decimal with `scale` digits after the point, given as an integer count
// of units of 10^-scale; trailing zeros (and a bare point) are dropped.
std::string decimal(std::int64_t units, int scale) {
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

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// ---------------------------------------------------------------------------
// river layout: one line of compact JSON of an exact length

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

// ---------------------------------------------------------------------------
// tile catalogs

std::string cell_name(const char* prefix, int x, int y) {
  return std::string(prefix) + std::to_string(x) + "-" + std::to_string(y) + ".ksp";
}

// The generated file's length and upload size. The random sizes are still
// drawn, so the numbers that follow them keep their values.
std::pair<std::uint64_t, std::uint64_t> file_sizes(const std::string& name) {
  const auto file = kelvo::tools::city_assets::mesh_file(name);
  const auto upload = file ? kelvo::tools::city_assets::upload_bytes(*file) : std::nullopt;
  if (!upload) {
    std::fprintf(stderr, "kelvo_record_gen: no city asset for %s\n", name.c_str());
    std::exit(1);
  }
  return {file->size(), *upload};
}

// Sizes of one asset: the file, and its data once uploaded (never less).
std::pair<std::uint64_t, std::uint64_t> asset_sizes(Rng& rng, std::uint64_t lo, std::uint64_t hi) {
  const auto bytes = static_cast<std::uint64_t>(rng.range(static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)));
  const auto upload = bytes + bytes / 4 + static_cast<std::uint64_t>(rng.range(0, static_cast<std::int64_t>(bytes)));
  return {bytes, upload};
}

std::string make_district_catalog() {
  constexpr int X0 = -37, X1 = 37, Y0 = -51, Y1 = 64;
  constexpr std::size_t COUNT = 3301, WITH_DETAIL = 1081, NULL_ANCHORS = 309;
  Rng rng{0x6469737472696374ULL};
  // Every cell gets a score that favours an oval city core; the best 3301
  // cells are the catalog, the four extreme cells always among them.
  std::vector<std::pair<std::int64_t, std::pair<int, int>>> scored;
  for (int x = X0; x <= X1; ++x) {
    for (int y = Y0; y <= Y1; ++y) {
      const std::int64_t dx = x * 100 / 37, dy = (2 * y - 13) * 100 / 115;
      std::int64_t score = dx * dx + dy * dy + rng.range(0, 9000);
      if (x == X0 || x == X1 || y == Y0 || y == Y1) {
        if ((x == X0 && y == -24) || (x == X1 && y == 3) || (y == Y0 && x == 2) || (y == Y1 && x == -5)) score = -1;
      }
      scored.push_back({score, {x, y}});
    }
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  scored.resize(COUNT);
  std::vector<std::pair<int, int>> cells;
  for (const auto& s : scored) cells.push_back(s.second);
  std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::string out = "{\n\"size\":320,\n\"cells\":[\n";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto [x, y] = cells[i];
    (void)asset_sizes(rng, 20000, 900000);
    const auto [bytes, upload] = file_sizes(cell_name("district-v22-", x, y));
    out += "{\"cell\":[" + std::to_string(x) + "," + std::to_string(y) + "],\"asset\":" +
           quoted(cell_name("district-v22-", x, y)) + ",\"bytes\":" + std::to_string(bytes) +
           ",\"uploadBytes\":" + std::to_string(upload) + ",\"anchor\":";
    if (i % 10 == 5 && i / 10 < NULL_ANCHORS) {
      out += "null";
    } else {
      // The draws are named z, y, x: the catalogs already generated were made in that order, because
      // the one expression that used to hold them left it to the compiler (GCC went right to left).
      const std::string z_text = decimal(y * 3200 + rng.range(0, 3200), 1);
      const std::string y_text = decimal(rng.range(-200, 900), 2);
      const std::string x_text = decimal(x * 3200 + rng.range(0, 3200), 1);
      out += '[';
      out += x_text;
      out += ',';
      out += y_text;
      out += ',';
      out += z_text;
      out += ']';
    }
    if (i % 3 == 1 && i / 3 < WITH_DETAIL) {
      (void)asset_sizes(rng, 50000, 2500000);
      const auto [dbytes, dupload] = file_sizes(cell_name("district-detail-v17-", x, y));
      out += ",\"detailAsset\":" + quoted(cell_name("district-detail-v17-", x, y)) +
             ",\"detailBytes\":" + std::to_string(dbytes) + ",\"detailUploadBytes\":" + std::to_string(dupload);
    }
    out += i + 1 < cells.size() ? "},\n" : "}\n";
  }
  out += "]\n}\n";
  return out;
}

// ---------------------------------------------------------------------------
// vehicle table (the world catalog's "vehicles")

struct VehicleRow {
  const char* id;
  const char* en;
  const char* fa;
  // Millimetres unless noted.
  int wheelbase, radius, width, height, length;
  int front_z;  // 1e-4 m; the rear z is front_z - wheelbase
  int front_half_track;  // 1e-4 m
  int rear_narrower;     // 1e-4 m, 0..180
  std::array<int, 12> tuning;  // 1e-3 units
  std::array<int, 3> head, tail, signal_front, signal_rear;  // 1e-4 m, x > 0 (left lamp)
  std::array<int, 3> color;  // 1e-2
  int exhaust_radius;        // 1e-3 m
  bool angled_exhaust;
};

// The first row is the reference entry; the others are game data in the
// same ranges. Persian names use Persian digits; one holds a zero-width
// non-joiner (U+200C).
const VehicleRow VEHICLES[] = {
    {"sahand", "Sahand", "سهند", 2445, 298, 1684, 1453, 4292, 13085, 7285, 45,
     {1151000, 83000, 850, 144000, 190000, 7500, 580, 60, 7300, 7800, 860, 185},
     {7134, 7183, 18150}, {6968, 8039, -19637}, {7452, 7201, 16259}, {6971, 8241, -19556}, {100, 94, 78}, 23, false},
    {"pars", "Pars", "پارس", 2671, 317, 1808, 1638, 4559, 13870, 7740, 60,
     {1425000, 117000, 880, 202000, 195000, 6800, 610, 52, 7700, 8150, 1320, 215},
     {7600, 7400, 21330}, {7450, 8600, -21440}, {7900, 7300, 20750}, {7300, 8700, -20990}, {88, 95, 100}, 21, false},
    {"tara", "Tara", "تارا", 2345, 285, 1605, 1410, 3835, 11290, 6600, 0,
     {915000, 52000, 720, 111000, 140000, 9900, 490, 87, 4300, 6200, 820, 165},
     {6900, 6800, 14830}, {6700, 7900, -16620}, {7100, 6900, 12530}, {6600, 8000, -15820}, {100, 82, 60}, 19, false},
    {"dena2", "Dena 2", "دنا ۲", 2500, 300, 1700, 1480, 4400, 12800, 7300, 100,
     {1250000, 95000, 860, 160000, 185000, 8200, 560, 70, 6000, 7500, 1000, 195},
     {7200, 7100, 19800}, {7000, 8200, -20500}, {7500, 7000, 17800}, {7000, 8300, -20100}, {100, 90, 80}, 22, false},
    {"rira", "Rira", "ریرا", 2430, 290, 1650, 1450, 4100, 12300, 7000, 18,
     {1050000, 70000, 800, 130000, 170000, 9000, 530, 80, 5500, 7000, 950, 175},
     {7000, 7000, 18300}, {6800, 8100, -18800}, {7200, 7000, 15900}, {6800, 8200, -18400}, {100, 88, 75}, 20, false},
    {"shahin", "Shahin", "شاهین", 2610, 310, 1760, 1500, 4500, 13500, 7550, 120,
     {1320000, 100000, 870, 170000, 192000, 7900, 570, 65, 6800, 7900, 1100, 205},
     {7500, 7200, 20900}, {7300, 8400, -21100}, {7700, 7100, 19500}, {7200, 8500, -20700}, {93, 96, 100}, 22, false},
    {"arya", "Arya", "آریا", 2550, 305, 1720, 1520, 4350, 13000, 7400, 30,
     {1200000, 90000, 840, 150000, 180000, 8500, 550, 75, 6500, 7600, 1050, 195},
     {7300, 7300, 19600}, {7100, 8300, -20200}, {7600, 7200, 17600}, {7100, 8400, -19800}, {100, 92, 80}, 21, false},
    {"kavir", "Kavir", "کویر", 2480, 320, 1740, 1600, 4250, 12500, 7350, 150,
     {1380000, 88000, 780, 190000, 165000, 9500, 510, 85, 5000, 6800, 1250, 215},
     {7400, 8000, 19000}, {7200, 9000, -19800}, {7600, 7800, 17000}, {7200, 9100, -19400}, {100, 85, 70}, 23, true},
    {"nava", "Nava", "نوا", 2400, 288, 1630, 1430, 3950, 11900, 6800, 10,
     {980000, 62000, 760, 120000, 155000, 9700, 500, 84, 4800, 6500, 880, 170},
     {6950, 6900, 15800}, {6750, 7950, -17100}, {7150, 6950, 13800}, {6650, 8050, -16700}, {100, 86, 72}, 19, false},
    {"sepid", "Sepid", "سپید", 2520, 302, 1710, 1470, 4320, 12900, 7250, 80,
     {1180000, 86000, 850, 148000, 186000, 8000, 570, 68, 6900, 7700, 900, 190},
     {7250, 7150, 19400}, {7050, 8150, -19900}, {7550, 7050, 17400}, {7050, 8250, -19600}, {96, 97, 100}, 22, false},
    {"tandis", "Tandis", "تندیس", 2580, 312, 1770, 1550, 4450, 13300, 7500, 40,
     {1300000, 105000, 860, 175000, 188000, 7700, 590, 62, 7100, 8000, 1150, 205},
     {7450, 7350, 20500}, {7250, 8450, -20800}, {7750, 7250, 19000}, {7250, 8550, -20400}, {100, 93, 82}, 22, false},
    {"zagros4", "Zagros 4", "زاگرس ۴", 2640, 337, 1800, 1620, 4480, 13300, 7700, 170,
     {1410000, 110000, 800, 200000, 175000, 8800, 520, 78, 5200, 6900, 1300, 215},
     {7550, 8200, 20200}, {7350, 9200, -20900}, {7800, 8000, 18500}, {7350, 9300, -20500}, {100, 84, 65}, 23, false},
    {"golnar", "Golnar", "گل" "\xe2\x80\x8c" "نار", 2460, 295, 1670, 1460, 4150, 12450, 7100, 20,
     {1080000, 74000, 820, 135000, 172000, 9200, 540, 79, 5800, 7100, 970, 180},
     {7050, 7050, 18600}, {6850, 8100, -19100}, {7250, 7000, 16300}, {6850, 8200, -18700}, {100, 91, 83}, 20, false},
    {"baran", "Baran", "باران", 2560, 306, 1730, 1490, 4380, 13100, 7420, 90,
     {1220000, 92000, 845, 155000, 183000, 8300, 565, 72, 6600, 7650, 1020, 195},
     {7350, 7250, 19800}, {7150, 8250, -20300}, {7650, 7150, 17900}, {7150, 8350, -20000}, {90, 95, 100}, 21, false},
};

// Appended piece by piece: GCC 12 warns of an overlapping copy in "literal" + string chains at -O2.
std::string vec3(std::array<std::int64_t, 3> units, int scale) {
  std::string out = "[";
  out += decimal(units[0], scale);
  out += ',';
  out += decimal(units[1], scale);
  out += ',';
  out += decimal(units[2], scale);
  out += ']';
  return out;
}

std::string lamp_pair(const std::array<int, 3>& left) {
  std::string out = "[";
  out += vec3({-left[0], left[1], left[2]}, 4);
  out += ',';
  out += vec3({left[0], left[1], left[2]}, 4);
  out += ']';
  return out;
}

std::string vehicle_json(const VehicleRow& v) {
  static constexpr const char* TUNING_KEYS[] = {"mass",      "power",         "grip",  "integrity",
                                                "topKph",    "zeroToHundred", "lock",  "speedFade",
                                                "response",  "braking",       "lean",  "tireWidth"};
  const std::string base = std::string(v.id) + "-v10-";
  std::string s = "{\"id\":" + quoted(v.id) + ",\"names\":{\"en\":" + quoted(v.en) + ",\"fa\":" + quoted(v.fa) +
                  "},\"body\":" + quoted(base + "body.ksp") + ",\"tire\":" + quoted(base + "tire.ksp") +
                  ",\"wheelbase\":" + decimal(v.wheelbase, 3) + ",\"radius\":" + decimal(v.radius, 3) +
                  ",\"size\":" + vec3({v.width, v.height, v.length}, 3) + ",\"tuning\":{";
  for (int k = 0; k < 12; ++k) {
    if (k) s += ",";
    s += quoted(TUNING_KEYS[k]) + ":" + decimal(v.tuning[static_cast<std::size_t>(k)], 3);
  }
  s += "},\"lamps\":" + lamp_pair(v.head) + ",\"tailLamps\":" + lamp_pair(v.tail) + ",\"signalLamps\":[" +
       lamp_pair(v.signal_front) + "," + lamp_pair(v.signal_rear) + "],\"headlampColor\":" +
       vec3({v.color[0], v.color[1], v.color[2]}, 2) + ",\"wheels\":[";
  // Rear right, rear left, front right, front left; right wheels at
  // negative x. y is the wheel radius.
  const int rear_z = v.front_z - v.wheelbase * 10;
  const int rear_track = v.front_half_track - v.rear_narrower;
  const struct {
    const char* part;
    int x;
    int z;
    bool front;
  } wheels[] = {{"rear-right", -rear_track, rear_z, false},
                {"rear-left", rear_track, rear_z, false},
                {"front-right", -v.front_half_track, v.front_z, true},
                {"front-left", v.front_half_track, v.front_z, true}};
  for (int w = 0; w < 4; ++w) {
    if (w) s += ",";
    s += "{\"asset\":" + quoted(base + wheels[w].part + "-wheel.ksp") + ",\"at\":" +
         vec3({wheels[w].x, v.radius * 10, wheels[w].z}, 4) + ",\"front\":" + (wheels[w].front ? "true" : "false") +
         ",\"upright\":" + quoted(base + wheels[w].part + "-upright.ksp") + "}";
  }
  // One outlet on the right: x = -0.31 width, z = 0.073 - length / 2 (in
  // 1e-5 m: width mm × 31, 7300 - length mm × 50).
  const std::int64_t ex = -static_cast<std::int64_t>(v.width) * 31;
  const std::int64_t ey = v.angled_exhaust ? 25000 : 21200;
  const std::int64_t ez = (v.angled_exhaust ? 9200 : 7300) - static_cast<std::int64_t>(v.length) * 50;
  s += "],\"exhaust\":[{\"at\":" + vec3({ex, ey, ez}, 5) + ",\"direction\":" +
       (v.angled_exhaust ? std::string("[0,-0.158,-0.987]") : std::string("[0,0,-1]")) +
       ",\"radius\":" + decimal(v.exhaust_radius, 3) + "}]}";
  return s;
}

// The world catalog's other lists: the ground mesh, the covered rectangle,
// wall footprints, lit windows, civic LEDs and a few street lights, all
// within the cells' rectangle (x -384..192, z -240..240).
std::string world_fixtures() {
  Rng rng{0x66697874757265ULL};
  std::string out = "\"ground\":\"ground-v11.ksp\",\n\"coverage\":[-384,-240,192,240],\n\"walls\":[\n";
  for (int i = 0; i < 2316; ++i) {
    out += std::string(i ? ",\n" : "") + "[" + decimal(rng.range(-38000, 19000), 2) + "," +
           decimal(rng.range(-23800, 23800), 2) + "," + decimal(rng.range(50, 1200), 2) + "," +
           decimal(rng.range(-3141, 3141), 3) + "," + decimal(rng.range(80, 600), 2) + "]";
  }
  out += "\n],\n\"windowLights\":[\n";
  static constexpr int KINDS[4] = {1666, 71, 6, 13};
  int written = 0;
  for (int kind = 0; kind < 4; ++kind)
    for (int i = 0; i < KINDS[kind]; ++i) {
      out += std::string(written++ ? ",\n" : "") + "[" + decimal(rng.range(-38000, 19000), 2) + "," +
             decimal(rng.range(300, 4000), 2) + "," + decimal(rng.range(-23800, 23800), 2) + "," +
             decimal(rng.range(0, 100), 2) + "," + std::to_string(kind) + "]";
    }
  out += "\n],\n\"civicLeds\":[\n";
  for (int i = 0; i < 65; ++i) {
    out += std::string(i ? ",\n" : "") + "[[" + decimal(rng.range(-38000, 19000), 2) + "," +
           decimal(rng.range(250, 900), 2) + "," + decimal(rng.range(-23800, 23800), 2) + "],[" +
           decimal(rng.range(-100, 100), 2) + "," + decimal(rng.range(-100, 0), 2) + "," +
           decimal(rng.range(-100, 100), 2) + "]," + (i < 44 ? "3" : "4") + "]";
  }
  out += "\n],\n\"streetLights\":[\n";
  for (int i = 0; i < 24; ++i) {
    out += std::string(i ? ",\n" : "") + "[" + decimal(rng.range(-38000, 19000), 2) + ",5.5," +
           decimal(rng.range(-23800, 23800), 2) + "," + std::to_string(i % 3) + "]";
  }
  out += "\n],\n";
  return out;
}

std::string make_world_catalog() {
  constexpr int X0 = -8, X1 = 3, Y0 = -5, Y1 = 4;
  Rng rng{0x776f726c64ULL};
  std::string out = "{\n\"size\":48,\n\"cells\":[\n";
  std::size_t written = 0, without_detail = 0;
  for (int y = Y0; y <= Y1; ++y) {
    for (int x = X0; x <= X1; ++x) {
      if ((x == -8 && y == 4) || (x == 3 && y == -5)) continue;  // 118 of the 120 cells
      (void)asset_sizes(rng, 100000, 4000000);
      const auto [bytes, upload] = file_sizes(cell_name("cell-v11-", x, y));
      if (written) out += ",\n";
      out += "{\"cell\":[" + std::to_string(x) + "," + std::to_string(y) + "],\"bytes\":" + std::to_string(bytes) +
             ",\"uploadBytes\":" + std::to_string(upload) + ",\"asset\":" + quoted(cell_name("cell-v11-", x, y));
      if (x == 0 && y == 0) {
        ++without_detail;
      } else {
        (void)asset_sizes(rng, 200000, 8000000);
        const auto [dbytes, dupload] = file_sizes(cell_name("detail-v11-", x, y));
        out += ",\"detail\":{\"bytes\":" + std::to_string(dbytes) + ",\"uploadBytes\":" + std::to_string(dupload) +
               ",\"asset\":" + quoted(cell_name("detail-v11-", x, y)) + "}";
      }
      out += "}";
      ++written;
    }
  }
  out += "\n],\n" + world_fixtures() + "\"vehicles\":[\n";
  for (std::size_t i = 0; i < std::size(VEHICLES); ++i) {
    out += vehicle_json(VEHICLES[i]);
    out += i + 1 < std::size(VEHICLES) ? ",\n" : "\n";
  }
  out += "]\n}\n";
  if (written != 118 || without_detail != 1) std::exit(1);
  return out;
}

// ---------------------------------------------------------------------------
// car centres

std::string make_car_centers() {
  return "[\n"
         "  {\"id\": \"squareGarage\", \"at\": [42, -24], \"yaw\": -1.5707963267948966},\n"
         "  {\"id\": \"alphaGarage\", \"at\": [-37, -151], \"yaw\": 0},\n"
         "  {\"id\": \"betaGarage\", \"at\": [-269, 184], \"yaw\": 1.5},\n"
         "  {\"id\": \"deltaGarage\", \"at\": [32.75753869933855, -3348.3393767190237], \"yaw\": 1.6840436057513541},\n"
         "  {\"id\": \"kappaGarage\", \"at\": [820.3299653350003, 1895.513098823663], \"yaw\": 3.061550128029534}\n"
         "]\n";
}

// The car-centre stand: a turned column about 3.5 units tall. Profiles 0
// to 9 stack up the axis from the base disc to the cap closing at 3.469;
// 10 and 11 are four knobs around the base, 12 to 14 four discs facing
// outward near the top. Strokes are the tubes and the lit outlines on the
// four faces. CR LF line ends.
std::string make_stand() {
  const char* lines[] = {
      "{",
      "  \"finishes\": [",
      R"(    {"color": [0.38, 0.39, 0.36], "metallic": 0, "roughness": 0.89},)",
      R"(    {"color": [0.075, 0.12, 0.13], "metallic": 0.51, "roughness": 0.43},)",
      R"(    {"color": [0.09, 0.37, 0.34], "metallic": 0.34, "roughness": 0.31},)",
      R"(    {"color": [0.66, 0.62, 0.50], "metallic": 0.74, "roughness": 0.34},)",
      R"(    {"color": [0.025, 0.09, 0.095], "metallic": 0.20, "roughness": 0.24},)",
      R"(    {"color": [0.29, 0.93, 0.77], "metallic": 0.08, "roughness": 0.28, "emissive": [0.07, 0.68, 0.44]},)",
      R"(    {"color": [0.87, 1, 0.97], "metallic": 0, "roughness": 0.28, "emissive": [0.61, 1.12, 0.91]})",
      "  ],",
      "  \"profiles\": [",
      R"(    {"finish": 0, "sides": 12, "rings": [[0, 0], [0.72, 0], [0.72, 0.1], [0.66, 0.16], [0, 0.16]]},)",
      R"(    {"finish": 1, "sides": 16, "rings": [[0.59, 0.159], [0.59, 0.22], [0.52, 0.28], [0.46, 0.36], [0.4, 0.42], [0.33, 0.47], [0.3, 0.49]]},)",
      R"(    {"finish": 3, "sides": 24, "rings": [[0.26, 0.394], [0.29, 0.41], [0.29, 0.43], [0.25, 0.444]]},)",
      R"(    {"finish": 2, "sides": 12, "rings": [[0.23, 0.433], [0.245, 0.53], [0.206, 1.05], [0.172, 2.38], [0.195, 2.51], [0.24, 2.58]]},)",
      R"(    {"finish": 1, "sides": 16, "rings": [[0.2, 2.39], [0.34, 2.45], [0.5, 2.53], [0.5, 2.6], [0.42, 2.65], [0.3, 2.68]]},)",
      R"(    {"finish": 3, "sides": 24, "rings": [[0.21, 2.514], [0.237, 2.53], [0.237, 2.545], [0.215, 2.56]]},)",
      R"(    {"finish": 2, "sides": 32, "rings": [[0.3, 2.626], [0.45, 2.68], [0.56, 2.76], [0.623, 2.88], [0.623, 3.12], [0.58, 3.22], [0.52, 3.28], [0.47, 3.31]]},)",
      R"(    {"finish": 1, "sides": 32, "rings": [[0.548, 3.299], [0.548, 3.33], [0.5, 3.37], [0.42, 3.41], [0.3, 3.44], [0.18, 3.46], [0.08, 3.468], [0, 3.469]]},)",
      R"(    {"finish": 3, "sides": 32, "rings": [[0.55, 3.317], [0.565, 3.33], [0.565, 3.36], [0.55, 3.375]]},)",
      R"(    {"finish": 5, "sides": 32, "rings": [[0.566, 3.337], [0.576, 3.343], [0.576, 3.356], [0.566, 3.362]]},)",
      R"(    {"finish": 1, "sides": 16, "repeat": 4, "at": [0.365, 0.21, 0.365], "rings": [[0, 0], [0.072, 0], [0.072, 0.014], [0.05, 0.022]]},)",
      R"(    {"finish": 3, "sides": 6, "repeat": 4, "at": [0.365, 0.227, 0.365], "rings": [[0.052, 0], [0.052, 0.02], [0.04, 0.034], [0.024, 0.043], [0, 0.046]]},)",
      R"(    {"finish": 1, "sides": 24, "repeat": 4, "front": true, "at": [0, 2.974, 0.48], "rings": [[0.2, 0], [0.3, 0.04], [0.337, 0.1], [0.337, 0.16], [0.3, 0.18]]},)",
      R"(    {"finish": 3, "sides": 24, "repeat": 4, "front": true, "at": [0, 2.974, 0.645], "rings": [[0.303, 0], [0.303, 0.02], [0.29, 0.028], [0.27, 0.032], [0, 0.032]]},)",
      R"(    {"finish": 4, "sides": 24, "repeat": 4, "front": true, "at": [0, 2.974, 0.659], "rings": [[0.279, 0], [0.279, 0.012], [0, 0.012]]})",
      "  ],",
      "  \"strokes\": [",
      R"(    {"finish": 1, "repeat": 4, "radius": 0.027, "points": [[0.131, 0.56, 0.185], [0.14, 1.0, 0.2], [0.135, 1.6, 0.19], [0.128, 2.1, 0.17], [0.125, 2.414, 0.158]]},)",
      R"(    {"finish": 3, "repeat": 4, "radius": 0.011, "points": [[-0.085, 0.68, 0.208], [0.085, 0.68, 0.208], [0.1, 0.8, 0.21], [0.085, 0.92, 0.208], [-0.085, 0.92, 0.208], [-0.1, 0.8, 0.21], [-0.085, 0.68, 0.208]]},)",
      R"(    {"finish": 5, "repeat": 4, "radius": 0.015, "points": [[0, 1.48, 0.202], [0, 1.87, 0.192]]},)",
      R"(    {"finish": 5, "repeat": 4, "radius": 0.011, "points": [[-0.07, 3.181, 0.678], [0.07, 3.181, 0.678]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.019, "points": [[-0.208, 2.9, 0.681], [0, 2.9, 0.681], [0.208, 2.9, 0.681], [0.22, 2.96, 0.681], [0.2, 3.03, 0.681], [0.15, 3.085, 0.681], [0.07, 3.112, 0.681], [0, 3.117, 0.681], [-0.07, 3.112, 0.681], [-0.15, 3.085, 0.681], [-0.2, 3.03, 0.681], [-0.22, 2.96, 0.681], [-0.208, 2.9, 0.681]]},)",
      R"(    {"finish": 5, "repeat": 4, "radius": 0.013, "points": [[-0.136, 3.016, 0.68], [0.136, 3.016, 0.68]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.016, "points": [[-0.181, 2.963, 0.68], [-0.125, 2.949, 0.68]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.016, "points": [[0.181, 2.963, 0.68], [0.125, 2.949, 0.68]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.022, "points": [[-0.166, 2.895, 0.681], [-0.166, 2.864, 0.681]]},)",
      R"(    {"finish": 6, "repeat": 4, "radius": 0.022, "points": [[0.166, 2.895, 0.681], [0.166, 2.864, 0.681]]})",
      "  ]",
      "}",
  };
  std::string out;
  for (const char* l : lines) out.append(l).append("\r\n");
  return out;
}

// ---------------------------------------------------------------------------
// firework score: LF, two-space indentation, an exact length. The tower,
// show window, pads, palettes, the first four and the last cue, the
// finale's first and last cue, the kind counts and the value ranges are
// the show's; the other cues are invented here within those ranges.

constexpr std::size_t SCORE_BYTES = 4893;

struct CueRow {
  std::int64_t time, pad, a, b, c, d, kind, palette;
};

constexpr std::array<std::array<std::int64_t, 2>, 11> SCORE_PADS{{
    {-20, -23}, {-12, -49}, {39, -34}, {41, -4}, {66, -21}, {-26, 4}, {18, -17}, {-36, -37}, {8, 14}, {26, -53},
    {54, 10},
}};
constexpr const char* SCORE_PALETTES[] = {
    R"(["#ffb849", "#ffe4a1", "#ff6130"])", R"(["#ff4278", "#ffb8d4", "#fc6e36"])",
    R"(["#47e3ff", "#9d87ff", "#d0f8ff"])", R"(["#63ffd4", "#bfff7d", "#55aaff"])",
    R"(["#a76aff", "#f285ff", "#ffcf74"])", R"(["#ffe2a0", "#fff4d8", "#6db9ff"])",
};
// Value ranges of the shell parameters: burst x and z, height, radius.
constexpr std::int64_t CUE_X_MIN = -86, CUE_X_MAX = 99, CUE_Z_MIN = -83, CUE_Z_MAX = 51;
constexpr std::int64_t CUE_HEIGHT_MIN = 115, CUE_HEIGHT_MAX = 264, CUE_RADIUS_MIN = 23, CUE_RADIUS_MAX = 82;
constexpr std::array<std::int64_t, 5> CUE_KIND_COUNTS{16, 15, 13, 15, 18};
constexpr std::array<std::int64_t, 5> FINALE_KIND_COUNTS{6, 7, 4, 5, 8};

std::string render_score(const std::vector<CueRow>& cues, const std::vector<CueRow>& finale) {
  std::string s = "{\n  \"tower\": [-29.9, 21.53, -8],\n  \"showStart\": 82800000,\n  \"showEnd\": 84600000,\n"
                  "  \"cycle\": 48000,\n  \"repeatUntil\": 1780000,\n  \"visibilityRange\": 6500,\n  \"pads\": [\n";
  for (std::size_t i = 0; i < SCORE_PADS.size(); ++i) {
    s += "    [" + std::to_string(SCORE_PADS[i][0]) + ", " + std::to_string(SCORE_PADS[i][1]) + "]" +
         (i + 1 < SCORE_PADS.size() ? ",\n" : "\n");
  }
  s += "  ],\n  \"palettes\": [\n";
  for (std::size_t i = 0; i < std::size(SCORE_PALETTES); ++i) {
    s += std::string("    ") + SCORE_PALETTES[i] + (i + 1 < std::size(SCORE_PALETTES) ? ",\n" : "\n");
  }
  auto rows = [&](const std::vector<CueRow>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const CueRow& c = list[i];
      s += "    [" + std::to_string(c.time) + ", " + std::to_string(c.pad) + ", " + std::to_string(c.a) + ", " +
           std::to_string(c.b) + ", " + std::to_string(c.c) + ", " + std::to_string(c.d) + ", " +
           std::to_string(c.kind) + ", " + std::to_string(c.palette) + "]" + (i + 1 < list.size() ? ",\n" : "\n");
    }
  };
  s += "  ],\n  \"cues\": [\n";
  rows(cues);
  s += "  ],\n  \"finale\": [\n";
  rows(finale);
  s += "  ]\n}\n";
  return s;
}

[[noreturn]] void score_failed(const std::string& what) {
  std::fprintf(stderr, "firework score: %s\n", what.c_str());
  std::exit(1);
}

// The kinds still to hand out once the fixed cues have taken theirs, in a
// shuffled order.
std::vector<std::int64_t> free_kinds(std::array<std::int64_t, 5> counts, const std::vector<CueRow>& fixed, Rng& rng) {
  for (const CueRow& c : fixed) --counts[static_cast<std::size_t>(c.kind)];
  std::vector<std::int64_t> kinds;
  for (std::size_t k = 0; k < counts.size(); ++k) kinds.insert(kinds.end(), static_cast<std::size_t>(counts[k]), static_cast<std::int64_t>(k));
  for (std::size_t i = kinds.size(); i > 1; --i) std::swap(kinds[i - 1], kinds[static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(i) - 1))]);
  return kinds;
}

// `count` free cues strictly between the times `from` and `to`, evenly
// spread with a little jitter, ascending.
std::vector<CueRow> free_cues(std::int64_t from, std::int64_t to, std::size_t count, std::vector<std::int64_t> kinds,
                              Rng& rng) {
  std::vector<CueRow> rows;
  const double step = static_cast<double>(to - from) / static_cast<double>(count + 1);
  const std::int64_t jitter = static_cast<std::int64_t>(step / 4.0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t t = from + static_cast<std::int64_t>(step * static_cast<double>(i + 1)) + rng.range(-jitter, jitter);
    rows.push_back(CueRow{t / 10 * 10, rng.range(0, 10), rng.range(CUE_X_MIN, CUE_X_MAX), rng.range(CUE_Z_MIN, CUE_Z_MAX),
                          rng.range(CUE_HEIGHT_MIN, CUE_HEIGHT_MAX - 1), rng.range(CUE_RADIUS_MIN + 1, CUE_RADIUS_MAX - 1),
                          kinds[i], rng.range(0, 5)});
  }
  return rows;
}

void check_score_rows(const std::vector<CueRow>& cues, const std::vector<CueRow>& finale) {
  std::array<std::int64_t, 5> kinds{}, finale_kinds{};
  std::int64_t xmin = 1000, xmax = -1000, zmin = 1000, zmax = -1000, hmin = 1000, hmax = 0, rmin = 1000, rmax = 0;
  std::array<bool, 11> pads{};
  std::array<bool, 6> palettes{};
  for (const auto* list : {&cues, &finale}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const CueRow& c = (*list)[i];
      if (i > 0 && c.time <= (*list)[i - 1].time) score_failed("cue times do not ascend");
      if (c.pad < 0 || c.pad > 10 || c.palette < 0 || c.palette > 5 || c.kind < 0 || c.kind > 4) score_failed("index out of range");
      (list == &cues ? kinds : finale_kinds)[static_cast<std::size_t>(c.kind)]++;
      pads[static_cast<std::size_t>(c.pad)] = palettes[static_cast<std::size_t>(c.palette)] = true;
      xmin = std::min(xmin, c.a), xmax = std::max(xmax, c.a), zmin = std::min(zmin, c.b), zmax = std::max(zmax, c.b);
      hmin = std::min(hmin, c.c), hmax = std::max(hmax, c.c), rmin = std::min(rmin, c.d), rmax = std::max(rmax, c.d);
    }
  }
  if (kinds != CUE_KIND_COUNTS || finale_kinds != FINALE_KIND_COUNTS) score_failed("kind counts");
  if (xmin != CUE_X_MIN || xmax != CUE_X_MAX || zmin != CUE_Z_MIN || zmax != CUE_Z_MAX) score_failed("x or z range");
  if (hmin != CUE_HEIGHT_MIN || hmax != CUE_HEIGHT_MAX || rmin != CUE_RADIUS_MIN || rmax != CUE_RADIUS_MAX)
    score_failed("height or radius range");
  for (bool b : pads) if (!b) score_failed("a pad is never used");
  for (bool b : palettes) if (!b) score_failed("a palette is never used");
  if (cues.front().time != 0 || cues.back().time != 46530 || finale.front().time != 1780000 || finale.back().time != 1792300)
    score_failed("first or last times");
}

std::string make_score() {
  Rng rng{0x6669726577ULL};
  const std::vector<CueRow> first{{0, 0, -31, -25, 151, 34, 0, 0}, {340, 9, 47, -67, 122, 23, 1, 2},
                                  {680, 5, -48, 16, 136, 31, 3, 1}, {1200, 2, 64, -43, 116, 25, 1, 3}};
  const CueRow last{46530, 0, -51, -29, 206, 50, 0, 5};
  const CueRow finale_first{1780000, 7, -65, -51, 137, 34, 3, 2};
  const CueRow finale_last{1792300, 6, 1, -22, 264, 82, 2, 0};

  std::vector<CueRow> fixed = first;
  fixed.push_back(last);
  std::vector<CueRow> middle = free_cues(1200, 46530, 72, free_kinds(CUE_KIND_COUNTS, fixed, rng), rng);
  std::vector<CueRow> finale_middle =
      free_cues(1780000, 1792300, 28, free_kinds(FINALE_KIND_COUNTS, {finale_first, finale_last}, rng), rng);
  // Anchors: the ends of the x, z and height ranges; never length-tuned.
  middle[10].a = CUE_X_MIN;
  middle[30].a = CUE_X_MAX;
  middle[20].b = CUE_Z_MIN;
  middle[40].b = CUE_Z_MAX;
  middle[50].c = CUE_HEIGHT_MIN;
  auto assemble = [&](std::vector<CueRow>& cues, std::vector<CueRow>& finale) {
    cues = first;
    cues.insert(cues.end(), middle.begin(), middle.end());
    cues.push_back(last);
    finale = {finale_first};
    finale.insert(finale.end(), finale_middle.begin(), finale_middle.end());
    finale.push_back(finale_last);
  };
  std::vector<CueRow> cues, finale;
  auto length = [&] {
    assemble(cues, finale);
    return static_cast<long long>(render_score(cues, finale).size());
  };
  // Reach the exact length one character at a time: x and z of the free
  // cues gain a digit or a sign, or lose one, staying in range.
  struct Tunable {
    std::int64_t* value;
    std::int64_t lo, hi;
  };
  std::vector<Tunable> tunable;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    if (i != 10 && i != 30) tunable.push_back({&middle[i].a, CUE_X_MIN, CUE_X_MAX});
    if (i != 20 && i != 40) tunable.push_back({&middle[i].b, CUE_Z_MIN, CUE_Z_MAX});
  }
  for (CueRow& c : finale_middle) {
    tunable.push_back({&c.a, CUE_X_MIN, CUE_X_MAX});
    tunable.push_back({&c.b, CUE_Z_MIN, CUE_Z_MAX});
  }
  long long diff = static_cast<long long>(SCORE_BYTES) - length();
  for (std::size_t k = 0; diff != 0 && k < 4 * tunable.size(); ++k) {
    const Tunable& t = tunable[k % tunable.size()];
    const std::int64_t v = *t.value;
    std::int64_t next = v;
    if (diff > 0) {
      if (v >= 0 && v <= 9) next = v + 10;
      else if (v >= 10 && v <= 99) next = -v;
    } else {
      if (v <= -10) next = -v;
      else if (v >= 10 && v <= 99) next = v % 10;
      else if (v < 0) next = -v;
    }
    if (next == v || next < t.lo || next > t.hi) continue;
    *t.value = next;
    diff = static_cast<long long>(SCORE_BYTES) - length();
  }
  assemble(cues, finale);
  const std::string text = render_score(cues, finale);
  if (text.size() != SCORE_BYTES) score_failed("is " + std::to_string(text.size()) + " bytes");
  check_score_rows(cues, finale);
  return text;
}

// ---------------------------------------------------------------------------
// street lamps and benches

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

// ---------------------------------------------------------------------------
// output

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// The text as a char array initialiser: no length limit on string literals
// to worry about and no escaping rules to get wrong.
std::string as_array(const std::string& name, const std::string& bytes) {
  std::string s = "constexpr unsigned char " + name + "[] = {\n";
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    s += "0x";
    s += hex[b >> 4];
    s += hex[b & 15];
    s += (i % 24 == 23) ? ",\n" : ",";
  }
  s += "0};\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvo_record_gen <output folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::pair<const char*, std::string> texts[] = {
      {"river_layout", make_river_layout()},     {"district_catalog", make_district_catalog()},
      {"world_catalog", make_world_catalog()},   {"car_centers", make_car_centers()},
      {"car_center_stand", make_stand()},        {"firework_score", make_score()},
      {"street_lamps", make_street_lamps()},     {"street_benches", make_street_benches()},
  };
  std::string cpp =
      "// Generated by kelvo_record_gen; do not edit.\n#include \"kelvo/game/records/builtin_texts.hpp\"\n\n"
      "namespace kelvo::game::builtin {\nnamespace {\n";
  for (const auto& [name, text] : texts) {
    write_file(dir + "/" + name + ".json", text);
    cpp += as_array(std::string(name) + "_bytes", text);
  }
  cpp += "}  // namespace\n\n";
  for (const auto& [name, text] : texts) {
    cpp += "std::string_view " + std::string(name) + "_json() {\n  return {reinterpret_cast<const char*>(" + name +
           "_bytes), " + std::to_string(text.size()) + "};\n}\n";
  }
  cpp += "\n}  // namespace kelvo::game::builtin\n";
  write_file(dir + "/builtin_texts.cpp", cpp);
  return 0;
}
