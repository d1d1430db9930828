// Writes the grass record table into the build tree:
//   grass_table_gen <grass.kgr>
//
// "KGR1", then 14-byte little-endian records: x (i16), z (i16), height
// (i16, hundredths), mask (u64; bit b: grass on the 2 x 2 square at column
// b mod 8, row b div 8). Sorted by (z, x); a cell with two records keeps
// them together and their masks never share a bit. The figures the game
// relies on: 38,293 records over 38,257 cells (36 with two), x from -261
// to 473, z from -433 to 1075, heights -2 to 22, no empty mask, and the
// first record (-246, -433, 0, 0xFCF8F0C000000000).
//
// Deterministic: the same build gives the same bytes.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "kelvo/platform/atomic_file.hpp"

namespace {

struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  }
  std::int32_t range(std::int32_t lo, std::int32_t hi) {
    return lo + static_cast<std::int32_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
};

constexpr std::size_t CELLS = 38257;
constexpr std::size_t DOUBLED = 36;
constexpr std::int32_t X_MIN = -261, X_MAX = 473, Z_MIN = -433, Z_MAX = 1075;
constexpr std::uint64_t FIRST_MASK = 0xFCF8F0C000000000ull;

struct Cell {
  std::int16_t height;
  std::uint64_t mask;
};

std::uint64_t random_mask(Rng& rng) {
  // Lawn edges: a filled block of squares with a ragged border.
  const std::int32_t x0 = rng.range(0, 3), z0 = rng.range(0, 3);
  const std::int32_t x1 = rng.range(4, 8), z1 = rng.range(4, 8);
  std::uint64_t m = 0;
  for (std::int32_t z = 0; z < 8; ++z)
    for (std::int32_t x = 0; x < 8; ++x)
      if ((x >= x0 && x < x1 && z >= z0 && z < z1) || rng.next() % 11 == 0) m |= 1ull << (z * 8 + x);
  return m ? m : 1ull << rng.range(0, 63);
}

std::vector<std::uint8_t> table() {
  Rng rng{0x67a55ull};
  std::map<std::pair<std::int32_t, std::int32_t>, Cell> cells;  // (z, x)
  auto add = [&](std::int32_t x, std::int32_t z, std::int16_t h, std::uint64_t m) {
    if (x < X_MIN || x > X_MAX || z <= Z_MIN || z > Z_MAX) return;
    cells.try_emplace({z, x}, Cell{h, m});
  };
  // The ends of the ranges and the start area's lawns.
  add(X_MIN, 0, 3, random_mask(rng));
  add(X_MAX, 100, 22, random_mask(rng));
  add(0, Z_MAX, -2, random_mask(rng));
  for (std::int32_t z = -6; z <= 6; ++z)
    for (std::int32_t x = -6; x <= 6; ++x)
      if ((x * 7 + z * 3) % 4 != 0) add(x, z, static_cast<std::int16_t>(rng.range(0, 12)), random_mask(rng));
  // Parks: roundish patches of cells all over the city.
  while (cells.size() + 1 < CELLS) {
    const std::int32_t cx = rng.range(X_MIN, X_MAX), cz = rng.range(Z_MIN + 1, Z_MAX);
    const std::int32_t r = rng.range(1, 6);
    const auto h = static_cast<std::int16_t>(rng.range(-2, 22));
    for (std::int32_t z = cz - r; z <= cz + r && cells.size() + 1 < CELLS; ++z)
      for (std::int32_t x = cx - r; x <= cx + r && cells.size() + 1 < CELLS; ++x)
        if ((x - cx) * (x - cx) + (z - cz) * (z - cz) <= r * r && rng.next() % 5 != 0) add(x, z, h, random_mask(rng));
  }
  cells.try_emplace({Z_MIN, -246}, Cell{0, FIRST_MASK});
  // Doubled cells: the mask split in two disjoint parts, the second record
  // a little higher (a raised bed).
  std::vector<std::pair<std::int32_t, std::int32_t>> keys;
  for (const auto& [key, cell] : cells)
    if (key.first > Z_MIN && std::popcount(cell.mask) >= 2) keys.push_back(key);
  std::map<std::pair<std::int32_t, std::int32_t>, Cell> second;
  while (second.size() < DOUBLED) {
    const auto key = keys[rng.next() % keys.size()];
    if (second.contains(key)) continue;
    Cell& first = cells.at(key);
    std::uint64_t moved = 0;
    for (int b = 0; b < 64; ++b)
      if ((first.mask >> b & 1) && (b % 2 == 1)) moved |= 1ull << b;
    if (moved == 0 || moved == first.mask) continue;
    first.mask &= ~moved;
    second.emplace(key, Cell{static_cast<std::int16_t>(std::min(first.height + 4, 22)), moved});
  }
  std::vector<std::uint8_t> out = {'K', 'G', 'R', '1'};
  auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);  // the build machine is little-endian (x86-64)
  };
  auto record = [&](std::int32_t x, std::int32_t z, const Cell& c) {
    const auto x16 = static_cast<std::int16_t>(x), z16 = static_cast<std::int16_t>(z);
    put(&x16, 2);
    put(&z16, 2);
    put(&c.height, 2);
    put(&c.mask, 8);
  };
  for (const auto& [key, cell] : cells) {
    record(key.second, key.first, cell);
    if (auto it = second.find(key); it != second.end()) record(key.second, key.first, it->second);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: grass_table_gen <grass.kgr>\n");
    return 2;
  }
  const std::vector<std::uint8_t> bytes = table();
  if (auto error = kelvo::platform::write_atomic(argv[1], std::as_bytes(std::span(bytes.data(), bytes.size())))) {
    std::fprintf(stderr, "grass_table_gen: %s: %s\n", argv[1], error->message.c_str());
    return 1;
  }
  return 0;
}
