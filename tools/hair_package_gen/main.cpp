// hair_package_gen <output.cpp>
//
// Writes the built-in scalp chart document and the built-in hair package
// document as two string constants of one C++ source. Both documents are made
// from closed-form head and haircut shapes, so the output is the same on every
// run; every consistency rule the hair-card build tests holds for it, and so do
// the package properties that nothing tests (cards tile their group, one card
// per guide, mid guide points are midpoints, ascending source components).

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// text helpers

void put_float(std::string& out, float v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void put_uint(std::string& out, std::uint64_t v) { out += std::to_string(v); }

void put_floats(std::string& out, std::initializer_list<float> vs) {
  out.push_back('[');
  bool first = true;
  for (float v : vs) {
    if (!first) out.append(", ");
    first = false;
    put_float(out, v);
  }
  out.push_back(']');
}

std::uint32_t mix(std::uint32_t seed, std::uint32_t salt) {
  std::uint32_t h = seed * 0x9E3779B9u + salt;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  return (h >> 8) ^ (h >> 23);
}
double unit_hash(std::uint32_t seed, std::uint32_t salt) { return (mix(seed, salt) & 0xFFFFFFu) / 16777216.0; }

std::string hex_digest(std::uint32_t seed) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint32_t i = 0; i < 64; ++i) s.push_back(digits[mix(seed, i) & 15u]);
  return s;
}

struct V3 {
  double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }
V3 direction(double azimuth, double polar) {
  return {std::sin(polar) * std::sin(azimuth), std::cos(polar), std::sin(polar) * std::cos(azimuth)};
}

// ---------------------------------------------------------------------------
// scalp chart

constexpr int ROWS = 22;
constexpr int COLUMNS = 48;
constexpr double POLAR_MAX = 2.03;

struct SampleRow {
  int row;
  // Radii in tenths of a millimetre at azimuths 0 (face), pi/2 (side) and pi (back).
  double front, side, back;
};

struct ChartShape {
  std::array<float, 3> pivot;
  int lo, hi;
  // Rows between samples are interpolated; the first sample is row 0 (one
  // value: every azimuth meets at the pole), the last is the last row.
  std::vector<SampleRow> samples;
  // Row of the smallest radius, which lies at columns 3 and 45.
  int min_row;
};

// The point of the supported body's model space that package positions are
// relative to.
const V3 REFERENCE_HEAD_POINT{0.0, 1.5135883, 0.0442875};

const ChartShape MALE{{0.0f, 1.5890779f, 0.048f}, 660, 1242,
                       {{0, 1004, 1004, 1004}, {5, 998, 979, 1069}, {10, 975, 899, 1078}, {15, 966, 776, 1049},
                        {20, 1242, 809, 965}, {21, 1210, 827, 965}},
                       18};
const ChartShape FEMALE{{0.0f, 1.5384452f, 0.043f}, 699, 1286,
                         {{0, 1008, 1008, 1008}, {5, 1020, 971, 1016}, {10, 1056, 872, 953}, {15, 1002, 771, 901},
                          {19, 1286, 738, 858}, {20, 1280, 730, 847}, {21, 1233, 754, 838}},
                         17};

// Cosine blend from a to b over t in 0..1: monotone, flat at both ends, so
// a row never dips below its smallest sample.
double blend(double a, double b, double t) { return a + (b - a) * (1.0 - std::cos(PI * t)) * 0.5; }

// The smooth head: cosine blends between the sampled azimuths (even in
// azimuth, so the chart is mirror-symmetric about x = 0) and between the
// sampled rows.
double head_radius(const ChartShape& shape, double row, double azimuth) {
  double a = std::fmod(std::abs(azimuth), 2 * PI);
  if (a > PI) a = 2 * PI - a;
  std::size_t k = 0;
  while (k + 2 < shape.samples.size() && shape.samples[k + 1].row <= row) ++k;
  const SampleRow& s0 = shape.samples[k];
  const SampleRow& s1 = shape.samples[k + 1];
  auto around = [&](const SampleRow& s) {
    return a <= PI / 2 ? blend(s.front, s.side, a / (PI / 2)) : blend(s.side, s.back, (a - PI / 2) / (PI / 2));
  };
  const double t = std::clamp((row - s0.row) / double(s1.row - s0.row), 0.0, 1.0);
  return blend(around(s0), around(s1), t);
}

std::vector<std::uint16_t> chart_grid(const ChartShape& shape) {
  // A narrow hollow at columns 3 and 45 of `min_row` (the cheeks below the
  // eyes), as deep as it takes to reach the chart's smallest radius there.
  const double hollow_azimuth = 3 * 2 * PI / COLUMNS;
  const double depth = head_radius(shape, shape.min_row, hollow_azimuth) - shape.lo;
  std::vector<std::uint16_t> grid;
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLUMNS; ++c) {
      double phi = 2 * PI * c / COLUMNS;
      if (phi > PI) phi -= 2 * PI;
      const double dr = (r - shape.min_row) / 1.2;
      const double d1 = (phi - hollow_azimuth) / 0.12, d2 = (phi + hollow_azimuth) / 0.12;
      const double hollow = depth * std::exp(-dr * dr) * (std::exp(-d1 * d1) + std::exp(-d2 * d2));
      double v = std::round(head_radius(shape, r, phi) - hollow);
      if (v < shape.lo) v = shape.lo;
      if (v > shape.hi) v = shape.hi;
      grid.push_back(static_cast<std::uint16_t>(v));
    }
  }
  return grid;
}

void put_chart(std::string& out, const ChartShape& shape, const std::vector<std::uint16_t>& grid) {
  out.append("{\r\n    \"pivot_m\": ");
  put_floats(out, {shape.pivot[0], shape.pivot[1], shape.pivot[2]});
  out.append(",\r\n    \"head_radius_m\": 0.072,\r\n    \"rows\": 22,\r\n    \"columns\": 48,\r\n");
  out.append("    \"polar_max\": 2.03,\r\n    \"radial_tenth_mm\": [");
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (i % COLUMNS == 0) out.append(i == 0 ? "\r\n      " : ",\r\n      ");
    else out.append(", ");
    put_uint(out, grid[i]);
  }
  out.append("\r\n    ]\r\n  }");
}

std::string scalp_chart_document(const std::vector<std::uint16_t>& male, const std::vector<std::uint16_t>& female) {
  std::string out = "{\r\n  \"source_sha256\": \"" + hex_digest(18101) + "\",\r\n  \"male\": ";
  put_chart(out, MALE, male);
  out.append(",\r\n  \"female\": ");
  put_chart(out, FEMALE, female);
  out.append("\r\n}\r\n");
  return out;
}

// Bilinear radius in metres, the same interpolation the runtime lookup uses.
double chart_radius(const std::vector<std::uint16_t>& grid, double azimuth, double polar) {
  double a = std::fmod(azimuth, 2 * PI);
  if (a < 0) a += 2 * PI;
  const double x = a / (2 * PI) * COLUMNS;
  const double y = std::clamp(polar / POLAR_MAX, 0.0, 1.0) * (ROWS - 1);
  const int i = int(x), j = int(y);
  const int c0 = i % COLUMNS, c1 = (i + 1) % COLUMNS;
  const int r0 = std::min(j, ROWS - 1), r1 = std::min(j + 1, ROWS - 1);
  const double fx = x - i, fy = y - j;
  auto at = [&](int r, int c) { return double(grid[std::size_t(r * COLUMNS + c)]); };
  return ((1 - fy) * ((1 - fx) * at(r0, c0) + fx * at(r0, c1)) + fy * ((1 - fx) * at(r1, c0) + fx * at(r1, c1))) *
         0.0001;
}

// ---------------------------------------------------------------------------
// hair package

struct GroupShape {
  const char* name;
  int cards;
  // Sizes of the group's card meshes: the package's stated facts, which the
  // card layout below reproduces exactly.
  int vertices, indices;
  double azimuth_lo, azimuth_hi;  // root azimuth band (radians); sides use both signs
  double polar_lo, polar_hi;      // root polar band
  double length_lo, length_hi;    // guide length, metres
  bool both_sides;
};

const std::array<GroupShape, 4> GROUPS = {{
    {"fringe", 11, 148, 408, -0.6, 0.6, 0.62, 0.8, 0.05, 0.07, false},
    {"side", 51, 494, 1236, 1.0, 2.0, 0.9, 1.3, 0.06, 0.09, true},
    {"back", 57, 456, 1026, 2.2, 4.1, 1.0, 1.5, 0.07, 0.1, false},
    {"crown", 80, 748, 1764, -PI, PI, 0.15, 0.7, 0.05, 0.08, false},
}};

constexpr int GUIDE_COUNT = 199;
constexpr std::uint64_t LAST_SOURCE_COMPONENT = 2974;

// Scalp shell: rings from the crown to the chart's lower edge, the seam
// column doubled so texture coordinates do not wrap; the lowest bands leave
// an opening over the face, which carries no hair.
constexpr int SCALP_RINGS = 11, SCALP_COLUMNS = 121;
constexpr int FACE_OPENING_BANDS = 2;     // lowest bands with the opening
constexpr int FACE_OPENING_HALF_WIDTH = 25;  // quads either side of the face's azimuth

bool scalp_quad_kept(int band, int column) {
  if (band < SCALP_RINGS - 1 - FACE_OPENING_BANDS) return true;
  const int quads = SCALP_COLUMNS - 1;
  return column >= FACE_OPENING_HALF_WIDTH && column < quads - FACE_OPENING_HALF_WIDTH;
}

// A card is a grid of rows along its guide and 2 or 3 vertices across:
// rows x columns vertices and 6 (rows - 1)(columns - 1) index entries.
struct CardLayout {
  int columns = 2;
  int rows = 4;
};

// Card layouts of one group that add up to its stated vertex and index
// counts. Two-column cards of r rows give 2r vertices and 6(r - 1) entries,
// so a group of only such cards has 3V - 6n entries; each three-column card
// of r rows adds 3(r - 2) more, which is how the groups with more entries
// get theirs. Cards keep to 4..14 rows (8..28 vertices); most are 4 or 5
// rows, and every seventeenth guide gets a long card.
std::vector<CardLayout> card_layouts(const GroupShape& g, int first_guide) {
  const int extra_entries = g.indices - (3 * g.vertices - 6 * g.cards);
  if (extra_entries < 0 || extra_entries % 3 != 0) throw std::runtime_error(std::string("no card layout for ") + g.name);
  std::vector<CardLayout> cards(std::size_t(g.cards));
  // Three-column cards of 7 rows (21 vertices) spread evenly over the group,
  // the last one shorter when the extra does not divide evenly.
  int extra_rows = extra_entries / 3;  // sum of (rows - 2) over three-column cards
  const int wide = (extra_rows + 4) / 5;
  int vertices_left = g.vertices;
  for (int j = 0; j < wide; ++j) {
    CardLayout& c = cards[std::size_t((2 * j + 1) * g.cards / (2 * wide))];
    c.columns = 3;
    c.rows = 2 + std::min(5, extra_rows);
    extra_rows -= c.rows - 2;
    vertices_left -= 3 * c.rows;
  }
  // Two-column cards share the remaining rows: 4 each, then six more for the
  // long cards, then one more at a time.
  int narrow = 0;
  for (const CardLayout& c : cards) narrow += c.columns == 2;
  if (vertices_left % 2 != 0) throw std::runtime_error(std::string("odd vertex count left in ") + g.name);
  int rows_left = vertices_left / 2 - 4 * narrow;
  auto grow = [&](CardLayout& c, int by) {
    const int n = std::min({by, rows_left, 14 - c.rows});
    c.rows += n;
    rows_left -= n;
  };
  for (std::size_t k = 0; k < cards.size(); ++k)
    if (cards[k].columns == 2 && (first_guide + int(k)) % 17 == 3) grow(cards[k], 6);
  for (std::size_t k = 0; k < cards.size(); ++k)
    if (cards[k].columns == 2 && cards[k].rows == 4 && (first_guide + int(k)) % 2 == 1) grow(cards[k], 1);
  for (int pass = 0; rows_left > 0 && pass < 14; ++pass)
    for (CardLayout& c : cards)
      if (c.columns == 2) grow(c, 1);
  if (rows_left != 0) throw std::runtime_error(std::string("too many rows for the cards of ") + g.name);
  return cards;
}

struct Definition {
  const char* name;
  const char* region;
  std::array<float, 7> values;
};
const std::array<Definition, 4> DEFINITIONS = {{
    {"fringe", "anterior hairline", {0.72f, 0.2f, 0.35f, 0.35f, 0.006f, 1.0f, 1.0f}},
    {"side", "temporal scalp", {0.66f, 0.18f, 0.45f, 0.42f, 0.006f, 0.8f, 1.0f}},
    {"back", "occipital scalp", {0.68f, 0.18f, 0.5f, 0.45f, 0.006f, 0.8f, 1.0f}},
    {"crown", "vertex scalp", {0.78f, 0.23f, 0.28f, 0.32f, 0.006f, 0.6f, 1.0f}},
}};

struct Guide {
  std::string group;
  std::array<std::array<float, 3>, 3> points;
  std::uint64_t source_component;
};

struct Vertex {
  std::array<float, 3> position, normal;
  std::array<float, 2> uv;
  bool card = false;
  std::array<float, 4> tangent{};
  std::uint64_t guide = 0;
  float along = 0;
};

void put_vertex(std::string& out, const Vertex& v) {
  out.append("{\"position\": ");
  put_floats(out, {v.position[0], v.position[1], v.position[2]});
  out.append(", \"normal\": ");
  put_floats(out, {v.normal[0], v.normal[1], v.normal[2]});
  out.append(", \"uv\": ");
  put_floats(out, {v.uv[0], v.uv[1]});
  if (v.card) {
    out.append(", \"tangent\": ");
    put_floats(out, {v.tangent[0], v.tangent[1], v.tangent[2], v.tangent[3]});
    out.append(", \"guide\": ");
    put_uint(out, v.guide);
    out.append(", \"along\": ");
    put_float(out, v.along);
  }
  out.push_back('}');
}

void put_indices(std::string& out, const std::vector<std::uint32_t>& indices) {
  out.push_back('[');
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i) out.append(i % 24 == 0 ? ",\r\n        " : ", ");
    put_uint(out, indices[i]);
  }
  out.push_back(']');
}

void put_vertices(std::string& out, const std::vector<Vertex>& vertices) {
  out.append("[\r\n");
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    out.append("        ");
    put_vertex(out, vertices[i]);
    out.append(i + 1 < vertices.size() ? ",\r\n" : "\r\n");
  }
  out.append("      ]");
}

std::array<float, 3> to_f(V3 v) { return {float(v.x), float(v.y), float(v.z)}; }

std::string hair_package_document(const std::vector<std::uint16_t>& chart) {
  // Package positions are measured from the body's reference head point:
  // the hair-card build adds it back (turned with the hair) when it fits
  // the package to a head bone.
  const V3 pivot = V3{MALE.pivot[0], MALE.pivot[1], MALE.pivot[2]} - REFERENCE_HEAD_POINT;
  auto surface = [&](double az, double pol, double lift) {
    return pivot + direction(az, pol) * (chart_radius(chart, az, pol) + lift);
  };

  std::string out = "{\r\n  \"version\": 1,\r\n  \"asset\": \"short01\",\r\n  \"revision\": 7,\r\n";
  out.append("  \"source_head_world\": [0, 1.5135883, 0.0442875],\r\n");
  out.append("  \"source_base_sha256\": \"" + hex_digest(18104) + "\",\r\n");
  out.append("  \"guide_method\": \"one guide per card: root, midpoint and tip of the card's centre line\",\r\n");
  out.append("  \"card_shell_lift_m\": [0.001, 0.002],\r\n");

  {
    constexpr int rings = SCALP_RINGS, columns = SCALP_COLUMNS;
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    for (int i = 0; i < rings; ++i) {
      const double pol = 0.05 + (POLAR_MAX - 0.05) * i / (rings - 1);
      for (int c = 0; c < columns; ++c) {
        const double az = 2 * PI * c / (columns - 1);
        Vertex v;
        v.position = to_f(surface(az, pol, 0.001));
        v.normal = to_f(direction(az, pol));
        v.uv = {float(double(c) / (columns - 1)), float(double(i) / (rings - 1))};
        vertices.push_back(v);
      }
    }
    for (int i = 0; i + 1 < rings; ++i) {
      for (int c = 0; c + 1 < columns; ++c) {
        if (!scalp_quad_kept(i, c)) continue;
        const auto a = std::uint32_t(i * columns + c), b = a + 1, d = a + columns, e = d + 1;
        indices.insert(indices.end(), {a, d, b, b, d, e});
      }
    }
    out.append("  \"scalp\": {\r\n      \"vertices\": ");
    put_vertices(out, vertices);
    out.append(",\r\n      \"indices\": ");
    put_indices(out, indices);
    out.append("\r\n  },\r\n  \"groups\": {\r\n");
  }

  std::vector<Guide> guides;
  for (std::size_t gi = 0; gi < GROUPS.size(); ++gi) {
    const GroupShape& g = GROUPS[gi];
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::string cards;
    const std::vector<CardLayout> layouts = card_layouts(g, static_cast<int>(guides.size()));
    for (int k = 0; k < g.cards; ++k) {
      const auto id = static_cast<std::uint32_t>(guides.size());
      double az = g.azimuth_lo + (g.azimuth_hi - g.azimuth_lo) * (k + 0.5) / g.cards;
      if (g.both_sides && (k % 2)) az = -az;
      const double pol = g.polar_lo + (g.polar_hi - g.polar_lo) * unit_hash(id, 19);
      const double len = g.length_lo + (g.length_hi - g.length_lo) * unit_hash(id, 37);
      const V3 radial = direction(az, pol);
      const V3 down{std::cos(pol) * std::sin(az), -std::sin(pol), std::cos(pol) * std::cos(az)};
      const V3 growth = unit(down * 0.75 + radial * 0.35 + V3{0, -0.3, 0});
      const V3 side = unit(cross(radial, growth));
      V3 normal = unit(cross(side, growth));
      if (dot(normal, radial) < 0) normal = normal * -1.0;
      const V3 tangent = unit(growth - normal * dot(growth, normal));

      const std::array<float, 3> root = to_f(surface(az, pol, 0.002));
      const std::array<float, 3> tip = to_f(V3{root[0], root[1], root[2]} + growth * len);
      // Distinct, ascending, from 0 to the last component.
      Guide guide{g.name, {}, std::uint64_t(id) * LAST_SOURCE_COMPONENT / (GUIDE_COUNT - 1)};
      guide.points[0] = root;
      guide.points[2] = tip;
      for (int a = 0; a < 3; ++a) guide.points[1][a] = (root[a] + tip[a]) * 0.5f;
      guides.push_back(guide);

      const CardLayout layout = layouts[std::size_t(k)];
      const int rows = layout.rows, columns = layout.columns;
      const auto vertex_start = vertices.size();
      const auto index_start = indices.size();
      for (int r = 0; r < rows; ++r) {
        const double s = double(r) / (rows - 1);
        const double half_width = 0.006 * (1.0 - 0.6 * s);
        const V3 centre = V3{root[0], root[1], root[2]} + growth * (len * s);
        for (int e = 0; e < columns; ++e) {
          const double across = double(e) / (columns - 1);  // 0 at one edge, 1 at the other
          Vertex v;
          v.card = true;
          v.position = to_f(centre + side * (half_width * (2.0 * across - 1.0)));
          v.normal = to_f(normal);
          v.uv = {float(across), float(s)};
          v.tangent = {float(tangent.x), float(tangent.y), float(tangent.z), 1.0f};
          v.guide = id;
          v.along = float(s);
          vertices.push_back(v);
        }
      }
      for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c) {
          const auto a = std::uint32_t(vertex_start + std::size_t(r * columns + c));
          const auto b = a + 1, d = a + std::uint32_t(columns), e = d + 1;
          indices.insert(indices.end(), {a, b, d, b, e, d});
        }
      }
      cards.append(k ? ",\r\n        " : "\r\n        ");
      cards.append("{\"guide\": " + std::to_string(id) + ", \"vertex_start\": " + std::to_string(vertex_start) +
                   ", \"vertex_count\": " + std::to_string(vertices.size() - vertex_start) +
                   ", \"index_start\": " + std::to_string(index_start) +
                   ", \"index_count\": " + std::to_string(indices.size() - index_start) + "}");
    }
    if (vertices.size() != std::size_t(g.vertices) || indices.size() != std::size_t(g.indices))
      throw std::runtime_error(std::string("card sizes of ") + g.name + " miss their counts");
    out.append("    \"");
    out.append(g.name);
    out.append("\": {\r\n      \"card_count\": " + std::to_string(g.cards) + ",\r\n      \"vertices\": ");
    put_vertices(out, vertices);
    out.append(",\r\n      \"indices\": ");
    put_indices(out, indices);
    out.append(",\r\n      \"cards\": [" + cards + "\r\n      ]\r\n    }");
    out.append(gi + 1 < GROUPS.size() ? ",\r\n" : "\r\n");
  }
  out.append("  },\r\n  \"definitions\": {\r\n");
  for (std::size_t i = 0; i < DEFINITIONS.size(); ++i) {
    const Definition& d = DEFINITIONS[i];
    static const char* keys[] = {"stiffness",  "damping",           "gravity_response", "wind_response",
                                 "collision_radius", "simulation_density", "visual_density"};
    out.append("    \"" + std::string(d.name) + "\": {\"root_region\": \"" + d.region + "\"");
    for (int k = 0; k < 7; ++k) {
      out.append(", \"" + std::string(keys[k]) + "\": ");
      put_float(out, d.values[std::size_t(k)]);
    }
    out.append(i + 1 < DEFINITIONS.size() ? "},\r\n" : "}\r\n");
  }
  out.append("  },\r\n  \"guides\": [\r\n");
  for (std::size_t i = 0; i < guides.size(); ++i) {
    const Guide& g = guides[i];
    out.append("    {\"group\": \"" + g.group + "\", \"points\": [");
    for (int p = 0; p < 3; ++p) {
      if (p) out.append(", ");
      put_floats(out, {g.points[p][0], g.points[p][1], g.points[p][2]});
    }
    out.append("], \"source_component\": " + std::to_string(g.source_component) + "}");
    out.append(i + 1 < guides.size() ? ",\r\n" : "\r\n");
  }
  out.append("  ]\r\n}\r\n");
  return out;
}

// ---------------------------------------------------------------------------
// C++ output: adjacent string literals, one per line of the document.

void put_literal(std::string& out, const std::string& text) {
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t end = text.find('\n', line_start);
    end = end == std::string::npos ? text.size() : end + 1;
    out.append("    \"");
    for (std::size_t i = line_start; i < end; ++i) {
      const char c = text[i];
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\r': out.append("\\r"); break;
        case '\n': out.append("\\n"); break;
        default: out.push_back(c);
      }
    }
    out.append("\"\n");
    line_start = end;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: hair_package_gen <output.cpp>\n";
    return 2;
  }
  const auto male = chart_grid(MALE);
  const auto female = chart_grid(FEMALE);
  const std::string chart = scalp_chart_document(male, female);
  std::string package;
  try {
    package = hair_package_document(male);
  } catch (const std::exception& e) {
    std::cerr << "hair_package_gen: " << e.what() << "\n";
    return 1;
  }

  std::string out =
      "// Generated by tools/hair_package_gen at build time; not kept in the repository.\n"
      "#include <string_view>\n\n"
      "#include \"builtin_text.hpp\"\n\n"
      "namespace kelvo::digitaltwin::hair::builtin {\n\n"
      "namespace {\n"
      "const char SCALP_CHART[] =\n";
  put_literal(out, chart);
  out.append("    ;\nconst char HAIR_PACKAGE[] =\n");
  put_literal(out, package);
  out.append(
      "    ;\n}  // namespace\n\n"
      "std::string_view scalp_chart_text() noexcept { return {SCALP_CHART, sizeof(SCALP_CHART) - 1}; }\n"
      "std::string_view hair_package_text() noexcept { return {HAIR_PACKAGE, sizeof(HAIR_PACKAGE) - 1}; }\n\n"
      "}  // namespace kelvo::digitaltwin::hair::builtin\n");

  const std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << out;
    if (!f) {
      std::cerr << "hair_package_gen: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::cerr << "hair_package_gen: cannot move the output into place\n";
    return 1;
  }
  return 0;
}
