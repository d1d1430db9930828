#pragma once
// One texel of the 128^3 cloud volume: two octaves of tiled lattice noise
// (cells of 8 texels over a 16^3 lattice, cells of 4 over a 32^3 lattice),
// smoothed with f^2 (3 - 2f), mixed 0.77 : 0.23 and scaled to a byte.
//
// Texel index i = x + 128 y + 16384 z. Lattices hold their values as
// (z n + y) n + x; indices wrap on every axis, so the volume tiles.
// Pure; 16 lattice reads and about 30 multiplies per texel.

#include <array>
#include <cstdint>
#include <span>

namespace kelvo::game::scenery {

inline constexpr std::uint32_t CLOUD_SIDE = 128;
inline constexpr std::uint32_t CLOUD_TEXELS = CLOUD_SIDE * CLOUD_SIDE * CLOUD_SIDE;  // 2,097,152
inline constexpr std::uint32_t CLOUD_LATTICE_1 = 16;  // values per axis, octave 1
inline constexpr std::uint32_t CLOUD_LATTICE_2 = 32;  // values per axis, octave 2

namespace detail {

constexpr float smooth(float f) { return f * f * (3.0f - 2.0f * f); }

// The fractions of a cell take only 8 (octave 1) or 4 (octave 2) values:
// their smoothed weights are tabled once.
template <int N>
constexpr std::array<float, N> smoothed_steps() {
  std::array<float, N> out{};
  for (int i = 0; i < N; ++i) out[i] = smooth(static_cast<float>(i) * (1.0f / N));
  return out;
}
constexpr auto SMOOTH_8 = smoothed_steps<8>();
constexpr auto SMOOTH_4 = smoothed_steps<4>();

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// One octave: the cell (cx, cy, cz) of a lattice of n per axis, with
// fractions already smoothed.
inline float octave(std::span<const float> lattice, std::uint32_t n, std::uint32_t cx, std::uint32_t cy,
                    std::uint32_t cz, float fx, float fy, float fz) {
  const std::uint32_t mask = n - 1;  // n is a power of two
  const std::uint32_t x0 = cx & mask, x1 = (cx + 1) & mask;
  const std::uint32_t y0 = cy & mask, y1 = (cy + 1) & mask;
  const auto layer = [&](std::uint32_t z) {
    const std::uint32_t base = z * n;
    const float a = lattice[(base + y0) * n + x0], b = lattice[(base + y0) * n + x1];
    const float c = lattice[(base + y1) * n + x0], d = lattice[(base + y1) * n + x1];
    return lerp(lerp(a, b, fx), lerp(c, d, fx), fy);
  };
  return lerp(layer(cz & mask), layer((cz + 1) & mask), fz);
}

}  // namespace detail

// `octave1` holds 16^3 values, `octave2` 32^3. Inline: the caller's loop
// over two million texels should not pay a call per texel.
inline std::uint8_t noise_texel(std::uint32_t i, std::span<const float> octave1, std::span<const float> octave2) {
  const std::uint32_t x = i & 127u, y = (i >> 7) & 127u, z = (i >> 14) & 127u;
  using detail::SMOOTH_4;
  using detail::SMOOTH_8;
  const float o1 = detail::octave(octave1, CLOUD_LATTICE_1, x >> 3, y >> 3, z >> 3, SMOOTH_8[x & 7u], SMOOTH_8[y & 7u],
                                  SMOOTH_8[z & 7u]);
  const float o2 = detail::octave(octave2, CLOUD_LATTICE_2, x >> 2, y >> 2, z >> 2, SMOOTH_4[x & 3u], SMOOTH_4[y & 3u],
                                  SMOOTH_4[z & 3u]);
  const float v = (o1 * 0.77f + o2 * 0.23f) * 255.0f;
  // NaN and negatives clamp to 0.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

}  // namespace kelvo::game::scenery
