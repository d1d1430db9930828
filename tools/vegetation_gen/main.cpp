// Writes the city's plant table and leaf atlas into the build tree:
//   vegetation_gen <plants.bin> <leaf_atlas.rgba>
//
// Plant table: one 16-byte little-endian record per plant, no header:
// x (f32), z (f32), base height (i16, hundredths), height (u16, hundredths),
// width (u16, tenths), species (u8), 0. The species counts and the height and
// width ranges are the city's; plants stand in 48-unit cells that crowd
// around the city centre (where the start point is) and thin out outwards,
// each plant on the generated city's green ground (see city_green_ground.hpp)
// at the ground's height there.
// Leaf atlas: u32 width 384, u32 height 864, then RGBA8 texels row by row;
// 4 x 9 cells of 96 x 96. Every texel is grey: the meshes' vertex colours
// carry the hue.
//
// Deterministic: the same build gives the same bytes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <tuple>
#include <set>
#include <utility>
#include <vector>

#include "city_green_ground.hpp"
#include "kelvo/platform/atomic_file.hpp"

namespace {

struct Rng {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  double unit() { return static_cast<double>(next()) / 2147483648.0; }  // [0, 1)
  std::int32_t range(std::int32_t lo, std::int32_t hi) {  // inclusive
    return lo + static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(hi - lo + 1));
  }
};

struct SpeciesRow {
  std::uint32_t plants;
  float height_min, height_max;
  float width_min, width_max;
};
// Plants, height range and width range of species 0..7.
constexpr std::array<SpeciesRow, 8> SPECIES_ROWS = {{{1388, 3.27f, 14.18f, 1.7f, 11.2f},
                                                      {1471, 3.27f, 13.56f, 1.7f, 7.5f},
                                                      {1840, 2.72f, 13.95f, 1.7f, 12.3f},
                                                      {529, 3.90f, 13.41f, 2.0f, 8.8f},
                                                      {550, 3.90f, 14.19f, 3.0f, 14.1f},
                                                      {257, 3.92f, 13.72f, 0.9f, 4.0f},
                                                      {438, 3.58f, 13.82f, 0.8f, 2.9f},
                                                      {14, 6.35f, 7.47f, 5.3f, 6.0f}}};
constexpr std::size_t CELLS = 2259;
constexpr std::uint32_t MAX_PER_CELL = 38;
constexpr float CELL = 48.0f;
// A cell is planted when at least this many of its sample points are green,
// so a plant finds its spot in a few draws; a plant that finds none in
// PLANT_TRIES draws stops the build (the city changed under the table).
constexpr int CELL_SAMPLES = 16, MIN_GREEN_SAMPLES = 4, PLANT_TRIES = 4096;

void put(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  out.insert(out.end(), b, b + n);  // the build machine is little-endian (x86-64)
}

// A point of cell (cx, cz), 2 % of the cell clear of its edges.
std::pair<float, float> point_in(std::pair<std::int32_t, std::int32_t> cell, Rng& rng) {
  const float x = (static_cast<float>(cell.first) + 0.02f + 0.96f * static_cast<float>(rng.unit())) * CELL;
  const float z = (static_cast<float>(cell.second) + 0.02f + 0.96f * static_cast<float>(rng.unit())) * CELL;
  return {x, z};
}

std::vector<std::uint8_t> plant_table() {
  Rng rng{0x5eed7ee5ull};
  kelvo::tools::vegetation::CityGreenGround green;
  // Cells: normal-ish spread around the centre, distinct, with enough of
  // the city's green ground in them.
  std::vector<std::pair<std::int32_t, std::int32_t>> cells;
  std::set<std::pair<std::int32_t, std::int32_t>> taken;
  while (cells.size() < CELLS) {
    const double spread = cells.size() < 40 ? 3.0 : 40.0;
    const double a = rng.unit() * 6.283185307179586, r = std::sqrt(-2.0 * std::log(1.0 - rng.unit())) * spread;
    const auto cx = static_cast<std::int32_t>(std::lround(r * std::cos(a)));
    const auto cz = static_cast<std::int32_t>(std::lround(r * std::sin(a) * 1.8 + 100.0 * (cells.size() >= 40)));
    if (!taken.insert({cx, cz}).second) continue;
    int greens = 0;
    for (int i = 0; i < CELL_SAMPLES; ++i) {
      const auto [x, z] = point_in({cx, cz}, rng);
      greens += green.is_green(x, z);
    }
    if (greens >= MIN_GREEN_SAMPLES) cells.emplace_back(cx, cz);
  }
  std::uint32_t total = 0;
  for (const SpeciesRow& s : SPECIES_ROWS) total += s.plants;
  // One plant a cell, the rest spread at random up to the cap; the first
  // cell is a full park.
  std::vector<std::uint32_t> per_cell(CELLS, 1);
  per_cell[0] = MAX_PER_CELL;
  std::uint32_t placed = static_cast<std::uint32_t>(CELLS) - 1 + MAX_PER_CELL;
  while (placed < total) {
    const std::size_t c = rng.next() % CELLS;
    if (per_cell[c] < MAX_PER_CELL) ++per_cell[c], ++placed;
  }
  // Species in a shuffled order; each species' first two plants take the
  // ends of its height and width ranges.
  std::vector<std::uint8_t> species;
  for (std::uint8_t s = 0; s < SPECIES_ROWS.size(); ++s) species.insert(species.end(), SPECIES_ROWS[s].plants, s);
  for (std::size_t i = species.size() - 1; i > 0; --i) std::swap(species[i], species[rng.next() % (i + 1)]);
  std::array<std::uint32_t, 8> seen{};
  std::vector<std::uint8_t> out;
  std::size_t k = 0;
  for (std::size_t c = 0; c < CELLS; ++c) {
    for (std::uint32_t p = 0; p < per_cell[c]; ++p, ++k) {
      const std::uint8_t s = species[k];
      const SpeciesRow& row = SPECIES_ROWS[s];
      const std::uint32_t n = seen[s]++;
      const double t = n == 0 ? 0.0 : n == 1 ? 1.0 : std::pow(rng.unit(), 2.2);  // most trees small
      const double tw = n == 0 ? 0.0 : n == 1 ? 1.0 : std::pow(rng.unit(), 1.8);
      const auto height = static_cast<std::uint16_t>(std::lround((row.height_min + t * (row.height_max - row.height_min)) * 100.0));
      const auto width = static_cast<std::uint16_t>(std::lround((row.width_min + tw * (row.width_max - row.width_min)) * 10.0));
      auto [x, z] = point_in(cells[c], rng);
      for (int tries = 1; !green.is_green(x, z); ++tries) {
        if (tries == PLANT_TRIES) {
          std::fprintf(stderr, "vegetation_gen: no green ground found in cell %d, %d\n", cells[c].first, cells[c].second);
          std::exit(1);
        }
        std::tie(x, z) = point_in(cells[c], rng);
      }
      const auto y = static_cast<std::int16_t>(std::lround(green.height_at(x, z) * 100.0f));
      const std::uint8_t tail[2] = {s, 0};
      put(out, &x, 4);
      put(out, &z, 4);
      put(out, &y, 2);
      put(out, &height, 2);
      put(out, &width, 2);
      put(out, tail, 2);
    }
  }
  return out;
}

constexpr std::uint32_t ATLAS_W = 384, ATLAS_H = 864, TILE = 96;

float hash_noise(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xffffu) / 65535.0f;
}

std::vector<std::uint8_t> leaf_atlas() {
  std::vector<std::uint8_t> px(std::size_t{ATLAS_W} * ATLAS_H * 4, 0);
  auto set = [&](std::uint32_t x, std::uint32_t y, std::uint8_t grey, std::uint8_t alpha) {
    std::uint8_t* p = &px[(std::size_t{y} * ATLAS_W + x) * 4];
    p[0] = p[1] = p[2] = grey;
    p[3] = alpha;
  };
  Rng rng{0xa71a5ull};
  // Rows 0..6: a leaf cluster per cell, several overlapping lobes, alpha 255
  // inside and a rim about three texels wide; the background is clear.
  for (std::uint32_t row = 0; row < 7; ++row) {
    for (std::uint32_t col = 0; col < 4; ++col) {
      struct Lobe { float x, y, r; };
      std::vector<Lobe> lobes;
      const int count = 5 + static_cast<int>(rng.next() % 4);
      for (int i = 0; i < count; ++i) {
        const float a = static_cast<float>(rng.unit()) * 6.2831855f;
        const float d = static_cast<float>(rng.unit()) * 14.0f;
        lobes.push_back({48.0f + d * std::cos(a), 48.0f + d * std::sin(a), 12.0f + static_cast<float>(rng.unit()) * 10.0f});
      }
      for (std::uint32_t y = 0; y < TILE; ++y) {
        for (std::uint32_t x = 0; x < TILE; ++x) {
          float inside = -1e9f;  // signed distance into the union of lobes
          for (const Lobe& l : lobes) {
            const float dx = static_cast<float>(x) + 0.5f - l.x, dy = static_cast<float>(y) + 0.5f - l.y;
            inside = std::max(inside, l.r - std::sqrt(dx * dx + dy * dy));
          }
          const float a = std::clamp((inside + 1.5f) / 3.0f, 0.0f, 1.0f);
          if (a <= 0.0f) continue;
          const float shade = 168.0f + 67.0f * (0.35f + 0.45f * hash_noise(x, y, row * 4 + col) +
                                                0.2f * std::clamp(inside / 12.0f, 0.0f, 1.0f));
          set(col * TILE + x, row * TILE + y, static_cast<std::uint8_t>(std::clamp(shade, 168.0f, 235.0f)),
              static_cast<std::uint8_t>(std::lround(a * 255.0f)));
        }
      }
    }
  }
  // Row 7: the frond form's opaque white.
  for (std::uint32_t y = 7 * TILE; y < 8 * TILE; ++y)
    for (std::uint32_t x = 0; x < ATLAS_W; ++x) set(x, y, 255, 255);
  // Row 8: bark. Columns 1 and 2 are stripes along a tube (vary across u
  // only); columns 0 and 3 are rough in both directions.
  constexpr std::array<float, 4> MEAN = {204.0f, 209.0f, 212.0f, 182.0f};
  for (std::uint32_t col = 0; col < 4; ++col) {
    for (std::uint32_t y = 0; y < TILE; ++y) {
      for (std::uint32_t x = 0; x < TILE; ++x) {
        const bool stripes = col == 1 || col == 2;
        const float n = stripes ? hash_noise(x / 3, 0, 90 + col) - 0.5f
                                : 0.6f * (hash_noise(x / 2, y / 6, 90 + col) - 0.5f) + 0.4f * (hash_noise(x, y, 95 + col) - 0.5f);
        const float grey = std::clamp(MEAN[col] + 40.0f * n, 0.0f, 255.0f);
        set(col * TILE + x, 8 * TILE + y, static_cast<std::uint8_t>(std::lround(grey)), 255);
      }
    }
  }
  std::vector<std::uint8_t> out;
  put(out, &ATLAS_W, 4);
  put(out, &ATLAS_H, 4);
  out.insert(out.end(), px.begin(), px.end());
  return out;
}

int write(const char* path, const std::vector<std::uint8_t>& bytes) {
  if (auto error = kelvo::platform::write_atomic(path, std::as_bytes(std::span(bytes.data(), bytes.size())))) {
    std::fprintf(stderr, "vegetation_gen: %s: %s\n", path, error->message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vegetation_gen <plants.bin> <leaf_atlas.rgba>\n");
    return 2;
  }
  if (write(argv[1], plant_table()) != 0) return 1;
  return write(argv[2], leaf_atlas());
}
