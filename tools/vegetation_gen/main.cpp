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
// Leaf atlas: u32 width 384, u32 height 864, then the RGBA8 texels of
// leaf_atlas.hpp row by row (the baked pack's leaf row holds the same).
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
#include "leaf_atlas.hpp"
#include "vegetation_rng.hpp"
#include "kelvo/platform/atomic_file.hpp"

namespace {

using kelvo::tools::vegetation::Rng;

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

std::vector<std::uint8_t> leaf_atlas() {
  const std::uint32_t w = kelvo::tools::vegetation::LEAF_ATLAS_WIDTH, h = kelvo::tools::vegetation::LEAF_ATLAS_HEIGHT;
  const std::vector<std::uint8_t> px = kelvo::tools::vegetation::leaf_atlas_texels();
  std::vector<std::uint8_t> out;
  put(out, &w, 4);
  put(out, &h, 4);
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
