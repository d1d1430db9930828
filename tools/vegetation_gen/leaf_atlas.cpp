/*
 * Paints the atlas into one zeroed buffer, cell by cell: leaf clusters from random lobes, then the
 * white row, then bark from hashed noise. Lobe shapes come from a single Rng running through all
 * the leaf cells, while the grain is a pure function of texel and seed. Adding or removing one
 * random draw therefore changes every leaf cell painted after it, but not the bark.
 */
#include "leaf_atlas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "vegetation_rng.hpp"

namespace kelvo::tools::vegetation {

namespace {

constexpr std::uint32_t ATLAS_W = LEAF_ATLAS_WIDTH, ATLAS_H = LEAF_ATLAS_HEIGHT, TILE = 96;

// Hashes the coordinates with wrapping 32-bit arithmetic and keeps the low 16 bits, giving 0 to 1
// with both ends possible. It holds no state, so the order of calls does not matter.
float hash_noise(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xffffu) / 65535.0f;
}

}  // namespace

std::vector<std::uint8_t> leaf_atlas_texels() {
  // The zero fill is the clear background; the leaf loop writes only texels with some alpha.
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
      // 5 to 8 lobes.
      const int count = 5 + static_cast<int>(rng.next() % 4);
      for (int i = 0; i < count; ++i) {
        const float a = static_cast<float>(rng.unit()) * 6.2831855f;
        const float d = static_cast<float>(rng.unit()) * 14.0f;
        // A centre lies less than 14 texels from the middle and a radius stays below 22, so with
        // the 1.5 texel outer rim a cluster reaches at most 37.5 of the 48 texels to the cell's
        // edge. Neighbouring sprites never touch.
        lobes.push_back({48.0f + d * std::cos(a), 48.0f + d * std::sin(a), 12.0f + static_cast<float>(rng.unit()) * 10.0f});
      }
      for (std::uint32_t y = 0; y < TILE; ++y) {
        for (std::uint32_t x = 0; x < TILE; ++x) {
          float inside = -1e9f;  // signed distance into the union of lobes
          for (const Lobe& l : lobes) {
            const float dx = static_cast<float>(x) + 0.5f - l.x, dy = static_cast<float>(y) + 0.5f - l.y;
            inside = std::max(inside, l.r - std::sqrt(dx * dx + dy * dy));
          }
          // The rim is centred on the outline: 1.5 texels outside gives 0, the outline itself 0.5,
          // 1.5 texels inside 1.
          const float a = std::clamp((inside + 1.5f) / 3.0f, 0.0f, 1.0f);
          if (a <= 0.0f) continue;
          // The three weights add up to 1, so shade runs from about 191 to 235; the last term
          // brightens a texel until it is 12 deep in a lobe.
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
        // Integer division makes the blocks: stripes are 3 texels wide with y left out, rough bark
        // mixes 2 x 6 blocks with single-texel grain. The seeds from 90 up stay clear of the leaf
        // cells' 0 to 27.
        const float n = stripes ? hash_noise(x / 3, 0, 90 + col) - 0.5f
                                : 0.6f * (hash_noise(x / 2, y / 6, 90 + col) - 0.5f) + 0.4f * (hash_noise(x, y, 95 + col) - 0.5f);
        // n stays within half a unit of zero, so grey strays at most 20 from its mean: 189 to 229
        // for column 1.
        const float grey = std::clamp(MEAN[col] + 40.0f * n, 0.0f, 255.0f);
        set(col * TILE + x, 8 * TILE + y, static_cast<std::uint8_t>(std::lround(grey)), 255);
      }
    }
  }
  return px;
}

}  // namespace kelvo::tools::vegetation
