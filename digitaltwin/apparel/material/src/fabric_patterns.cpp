/*
 * Computes the fabric patterns from cosine waves and lattice noise, averages them into a grid, and
 * turns the grid into fabric samples with normals, detail and roughness for fabric_images to
 * encode. The waves run a whole number of cycles over the tile and each noise period equals its
 * scale, so opposite edges meet; a changed frequency must keep both. Neighbour lookups wrap for
 * the same reason. The only mutable shared state is an atomic count of the image sets computed.
 */
#include "kelvo/digitaltwin/apparel/material/fabric_patterns.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include "kelvo/digitaltwin/apparel/material/fabric_tables.hpp"

namespace kelvo::apparel::material {

namespace {

constexpr float TWO_PI = 6.28318530717958647692f;
std::atomic<std::size_t> computations{0};

// Converting a float outside the integer range is undefined, so the ends are clamped first. The
// result is 64 bits wide, which lets callers add 1 to it without overflow.
std::int64_t floor_to_int(float x) noexcept {
  const float f = std::floor(x);
  if (!(f >= -2147483648.0f)) return std::numeric_limits<std::int32_t>::min();  // NaN too
  if (f >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(f);
}

// The remainder of a negative number is negative in C++, so it is shifted up: -1 with period 64
// gives 63. A period of zero or less counts as 1.
std::uint32_t wrap(std::int64_t i, std::int32_t period) noexcept {
  const std::int64_t p = period > 0 ? period : 1;
  const std::int64_t m = i % p;
  return static_cast<std::uint32_t>(m < 0 ? m + p : m);
}

float fract(float x) noexcept { return x - std::floor(x); }
// A cosine wave moved into 0..1, with its peak at whole t and its low at the halves.
float c(float t) noexcept { return 0.5f + 0.5f * std::cos(TWO_PI * t); }
// The power narrows the ridges, which makes them read as threads: at t = 0.25 the plain wave is
// 0.5 and this one about 0.31.
float p(float t) noexcept { return std::pow(c(t), 1.7f); }
float s(float q) noexcept { return q * q * (3.0f - 2.0f * q); }
float clamp01(float x) noexcept { return std::min(1.0f, std::max(0.0f, x)); }

float leather_cells(float u, float v) noexcept {
  const float x = 7.0f * u, y = 7.0f * v;
  const std::int64_t fx = floor_to_int(x), fy = floor_to_int(y);
  float f1 = std::numeric_limits<float>::infinity(), f2 = std::numeric_limits<float>::infinity();
  for (std::int64_t dy = -1; dy <= 1; ++dy)
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      const std::int64_t cellx = fx + dx, celly = fy + dy;
      // Only the hash takes wrapped cell numbers; the point's position keeps the unwrapped ones.
      // Cell -1 thus has the same point as cell 6 but lies next to cell 0, so distances hold
      // across the tile's edge.
      const std::uint32_t cx = wrap(cellx, 7), cy = wrap(celly, 7);
      // The point stays between 0.19 and 0.81 of its cell. The y coordinate hashes shifted cell
      // numbers, so it does not simply repeat x.
      const float px = static_cast<float>(cellx) + 0.19f + 0.62f * lattice_hash(cx, cy);
      const float py = static_cast<float>(celly) + 0.19f + 0.62f * lattice_hash(cx + 43, cy + 17);
      const float d = (x - px) * (x - px) + (y - py) * (y - py);
      // Keeps the nearest and second nearest squared distances; the old nearest moves down to
      // second place.
      if (d < f1) {
        f2 = f1;
        f1 = d;
      } else if (d < f2) {
        f2 = d;
      }
    }
  // Where two points are equally near, f2 - f1 is 0 and the value sinks to the 0.22 crease between
  // cells. The last term presses a dent of up to 0.19 around each point, ending where f1 reaches
  // 1/18.
  return 0.22f + 0.72f * std::sqrt(std::min(std::max(2.5f * (f2 - f1), 0.0f), 1.0f)) -
         0.19f * std::max(0.0f, 1.0f - 18.0f * f1);
}

// One detail table texel channel set, bilinear with wrap-around.
std::array<float, 4> detail_at(DetailTable table, float tx, float ty) noexcept {
  const std::int64_t x0 = floor_to_int(tx), y0 = floor_to_int(ty);
  // The weights use the unwrapped floor and wrapping happens only at the table read, so a position
  // of -0.25 blends column 63 with column 0 at weight 0.75.
  const float wx = tx - static_cast<float>(x0), wy = ty - static_cast<float>(y0);
  const auto texel = [&](std::int64_t x, std::int64_t y, std::size_t ch) {
    const std::size_t i = (wrap(y, 64) * DETAIL_TABLE_SIDE + wrap(x, 64)) * 4 + ch;
    return static_cast<float>(table[i]) / 255.0f;
  };
  std::array<float, 4> out{};
  for (std::size_t ch = 0; ch < 4; ++ch) {
    const float a = texel(x0, y0, ch) + (texel(x0 + 1, y0, ch) - texel(x0, y0, ch)) * wx;
    const float b = texel(x0, y0 + 1, ch) + (texel(x0 + 1, y0 + 1, ch) - texel(x0, y0 + 1, ch)) * wx;
    out[ch] = a + (b - a) * wy;
  }
  return out;
}

}  // namespace

// Unsigned products wrap modulo 2^32, so the result is repeatable. The low 16 bits over 65535
// cover both 0 and 1; the point (0, 0) hashes to exactly 0.
float lattice_hash(std::uint32_t x, std::uint32_t y) noexcept {
  std::uint32_t h = (x * 2654435769u) ^ (y * 2246822507u);
  h ^= h >> 16;
  h *= 2146121005u;
  h ^= h >> 15;
  return static_cast<float>((h * 42635u) & 0xFFFFu) / 65535.0f;
}

float periodic_noise(float x, float y, std::int32_t px, std::int32_t py) noexcept {
  const std::int64_t ix = floor_to_int(x), iy = floor_to_int(y);
  const float fx = x - std::floor(x), fy = y - std::floor(y);
  // The smoothed weights are flat at the lattice points, so no crease shows where cells meet.
  const float wx = fx * fx * (3.0f - 2.0f * fx), wy = fy * fy * (3.0f - 2.0f * fy);
  // The far corner is wrapped on its own: with period 4, x = 3.5 blends columns 3 and 0, which
  // closes the tile.
  const std::uint32_t x0 = wrap(ix, px), x1 = wrap(ix + 1, px), y0 = wrap(iy, py), y1 = wrap(iy + 1, py);
  const float a = lattice_hash(x0, y0) + (lattice_hash(x1, y0) - lattice_hash(x0, y0)) * wx;
  const float b = lattice_hash(x0, y1) + (lattice_hash(x1, y1) - lattice_hash(x0, y1)) * wx;
  return a + (b - a) * wy;
}

// The fine and coarse noise and the plain weave are worked out first, as many kinds share them.
// Heights and shades may leave 0..1; the sample step clamps shade, while height is used for slopes
// and the open knit's alpha.
PatternSample pattern_at(std::uint8_t kind, float u, float v) noexcept {
  const float gf = periodic_noise((u + 0.29f) * 19.0f, (v + 0.47f) * 17.0f, 19, 17) - 0.5f;
  const float gc = periodic_noise(4.0f * u, 4.0f * v, 4, 4) - 0.5f;
  const float warp = p(7.0f * u);
  const float weft = p(8.0f * v);
  const float t = 0.43f * c(4.0f * v + 3.0f * u);
  // The higher thread wins. As t goes from 0 to 0.43 the warp's weight climbs from 0.57 to 1 and
  // the weft's falls from 1 to 0.57, so the two take turns on top.
  const float W = std::max(warp * (0.57f + t), (1.0f - t) * weft);
  switch (kind) {
    case 1: {  // knit
      const float sv = 5.0f * u + 0.08f * std::sin(2.0f * TWO_PI * v);
      const float d = 0.19f * (1.0f - c(4.0f * v));
      // Two strands bent by d in opposite directions meet and part four times along v, forming the
      // stitches' V shapes.
      const float Q = std::max(c(sv - d), c(sv + d));
      const float K = std::max(0.25f + 0.7f * std::pow(Q, 8.0f),
                               0.66f * std::pow(c(4.0f * v), 6.0f) * std::pow(c(sv + 0.5f), 10.0f));
      const float m = periodic_noise(22.0f * u, 11.0f * v, 22, 11);
      return {0.78f * K + 0.28f * (m - 0.5f), 0.94f * K + 0.16f * gc, 0.08f * (0.5f - K)};
    }
    case 2: {  // openknit
      const float L = std::max(p(3.0f * u + 2.0f * v), p(3.0f * u - 2.0f * v));
      return {L, 0.62f + 0.33f * L, 0.06f * (0.58f - L)};
    }
    case 3: {  // linen
      const float m = periodic_noise(15.0f * u, 5.0f * v, 15, 5);
      // The noise both thins the warp, down to 66 percent, and pushes it sideways by up to 0.28 of
      // a cycle, so the threads look uneven.
      const float L = std::max((0.57f + t) * (0.66f + 0.34f * m) * p(6.0f * u + 0.28f * m), (1.0f - t) * weft);
      return {L, 0.78f * L + 0.39f * m, 0.05f * (0.5f - m)};
    }
    case 4: {  // wool
      const float m1 = periodic_noise(12.0f * u, 12.0f * v, 12, 12);
      const float m2 = periodic_noise(28.0f * (u + 0.62f), 21.0f * v, 28, 21);
      return {0.28f * W + 0.43f * m1 + 0.29f * m2, 0.22f * W + 0.66f * m1 + 0.17f * m2, 0.08f * (0.58f - m1)};
    }
    case 5: {  // denim
      const float T = p(6.0f * u - 4.0f * v);
      // Each of the six rows shifts the threads by a third of a cycle. Six rows add up to two
      // whole cycles, so the last row meets the first.
      const float f = fract(9.0f * u - std::floor(6.0f * v) / 3.0f);
      const float e = s(std::min(std::max(fract(6.0f * v) - 0.28f, 0.0f), 0.72f) / 0.72f);
      // Past the first 28 percent of a row, e eases from 0 to 1 and fades to p(f - 1/3), the next
      // row's phase, so there is no jump between rows.
      const float F = (1.0f - e) * p(f) + e * p(f - 1.0f / 3.0f);
      const float C = (1.0f - T) * p(12.0f * v);
      return {0.2f + 0.57f * T + 0.22f * F + 0.16f * C, 0.22f + 0.24f * T + 0.51f * C + 0.18f * gf, 0.1f * (0.4f - T)};
    }
    case 6: {  // leather
      const float S = leather_cells(u, v);
      return {0.78f * S + 0.19f * gf, 0.35f + 0.31f * S + 0.35f * gc, 0.21f * (0.5f - S)};
    }
    case 7: {  // suede
      const float m = periodic_noise(17.0f * (u + 0.11f), 7.0f * v, 17, 7);
      return {0.2f + 0.48f * m + 0.35f * gf, 0.23f + 0.71f * m + 0.47f * gc, 0.07f * (0.58f - m)};
    }
    case 8: {  // satin
      const float e = p(11.0f * u + 2.0f * v);
      return {0.43f + 0.36f * e + 0.1f * gf, 0.61f + 0.24f * e + 0.1f * gc, 0.07f * (0.45f - e)};
    }
    case 9: {  // synthetic
      // The sixth power leaves only thin raised lines, a grid of four by four per tile, over the
      // weave.
      const float G = std::pow(std::max(p(4.0f * u), p(4.0f * v)), 6.0f);
      return {0.26f + 0.36f * W + 0.39f * G, 0.51f + 0.4f * G, 0.14f * (0.48f - G)};
    }
    case 10: {  // mesh
      const float M = std::max(p(5.0f * u + 5.0f * v), p(5.0f * u - 5.0f * v));
      return {M, M, 0.1f * (0.44f - M)};
    }
    case 11: {  // cord
      const float R = std::pow(p(5.0f * u), 2.0f);
      return {0.75f * R + 0.2f * W + 0.16f * gf, 0.92f * R + 0.29f * gf, 0.1f * (0.5f - R)};
    }
    case 12: {  // straw
      const float j = 0.1f * gc;
      const float q = 0.43f * c(2.0f * u + 3.0f * v);
      const float S = std::max((0.57f + q) * p(5.0f * u + j), (1.0f - q) * p(5.0f * v + j));
      return {0.88f * S + 0.13f * gf, 0.79f * S + 0.29f * gc, 0.15f * (0.5f - S)};
    }
    case 13: {  // pile
      const float m = periodic_noise(10.0f * u, 9.0f * v, 10, 9);
      return {0.18f + 0.61f * m + 0.32f * gf, 0.18f + 0.72f * m + 0.29f * gc, 0.04f};
    }
    case 14: {  // jacquard
      const float J = c(2.0f * u + 2.0f * v) * c(2.0f * u - 2.0f * v);
      return {0.48f * J + 0.43f * W, 0.72f * J + 0.23f * W, 0.18f * (0.38f - J)};
    }
    case 15: {  // rubber
      const float m = periodic_noise(13.0f * u, 13.0f * v, 13, 13);
      // Noise below about 0.19 becomes flat floor and above about 0.78 flat top, with slopes
      // between.
      const float X = std::min(std::max(1.7f * m - 0.32f, 0.0f), 1.0f);
      return {0.16f + 0.64f * X, 0.52f + 0.28f * X, 0.15f * (0.46f - X)};
    }
    case 16: {  // fur
      // The sway is a full sine over v, so the strands return to their place at the tile's edge.
      const float m = periodic_noise(17.0f * (u + 0.09f * std::sin(TWO_PI * v)), 5.0f * v, 17, 5);
      const float F = p(0.48f * m + 13.0f * u + v);
      return {0.14f + 0.49f * m + 0.34f * F, 0.22f + 0.62f * m + 0.2f * F, 0.11f * (0.5f - m)};
    }
    default:  // cotton
      return {0.79f * W + 0.18f * gf, 0.58f * W + 0.28f * gf, 0.03f};
  }
}

std::vector<PatternSample> pattern_grid(std::uint8_t kind, std::uint32_t size) {
  // The sub-samples sit at the centres of the texel's four quarters; averaging them softens
  // threads too thin for one sample per texel.
  static constexpr float OFFSETS[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
  std::vector<PatternSample> grid(static_cast<std::size_t>(size) * size);
  const float n = static_cast<float>(size);
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      PatternSample sum;
      for (const auto& o : OFFSETS) {
        const PatternSample q =
            pattern_at(kind, (static_cast<float>(x) + o[0]) / n, (static_cast<float>(y) + o[1]) / n);
        sum.height += q.height;
        sum.shade += q.shade;
        sum.roughness_offset += q.roughness_offset;
      }
      grid[static_cast<std::size_t>(y) * size + x] = {sum.height / 4.0f, sum.shade / 4.0f, sum.roughness_offset / 4.0f};
    }
  return grid;
}

std::vector<FabricSample> procedural_fabric_samples(std::uint8_t kind, const FabricParams& params, std::uint32_t size,
                                                    bool maps) {
  const std::vector<PatternSample> pattern = pattern_grid(kind, size);
  const std::optional<DetailTable> detail = detail_table(kind);
  // The lookup wraps, so the slope at an edge is taken against the opposite edge and the normals
  // tile as well.
  const auto height = [&](std::int64_t x, std::int64_t y) {
    const auto n = static_cast<std::int32_t>(size);
    return pattern[static_cast<std::size_t>(wrap(y, n)) * size + wrap(x, n)].height;
  };
  const float n = static_cast<float>(size);
  // Height steps between neighbours shrink as the grid grows; the factor n makes up for that, so
  // the relief looks alike at each size. Size 64 with relief 0.25 gives 0.5.
  const float slope_scale = n * params.relief / 32.0f;
  std::vector<FabricSample> samples(pattern.size());
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      const PatternSample& q = pattern[static_cast<std::size_t>(y) * size + x];
      FabricSample& out = samples[static_cast<std::size_t>(y) * size + x];
      out.roughness = std::min(1.0f, std::max(0.12f, q.roughness_offset + params.roughness));
      // Shade 1 gives albedo 1 and shade 0 gives 1 - contrast, which is 0.88 for cotton.
      out.albedo = 1.0f - (1.0f - clamp01(q.shade)) * params.contrast;
      out.metallic = 0.0f;
      out.normal_x = 0.0f;
      out.normal_y = 0.0f;
      out.normal_z = 1.0f;
      out.alpha = 1.0f;
      const auto ix = static_cast<std::int64_t>(x), iy = static_cast<std::int64_t>(y);
      if (maps) {
        // Left minus right: ground rising to the right tilts the normal to the left, away from the
        // slope.
        const float dx = (height(ix - 1, iy) - height(ix + 1, iy)) * slope_scale;
        const float dy = (height(ix, iy - 1) - height(ix, iy + 1)) * slope_scale;
        const float l = std::sqrt(dx * dx + dy * dy + 1.0f);
        out.normal_x = dx / l;
        out.normal_y = dy / l;
        out.normal_z = 1.0f / l;
      }
      if (detail) {
        // Maps texel centres onto the 64-wide table. At size 64 this is exactly x; at size 128 the
        // first texel lands at -0.25 and wraps.
        const auto d = detail_at(*detail, (static_cast<float>(x) + 0.5f) / n * 64.0f - 0.5f,
                                 (static_cast<float>(y) + 0.5f) / n * 64.0f - 0.5f);
        // The detail changes the albedo by at most 8 percent either way.
        out.albedo = clamp01(out.albedo * (0.92f + 0.16f * d[0]));
        if (maps) {
          const float gx = 2.0f * d[1] - 1.0f, gy = 2.0f * d[2] - 1.0f;
          const float gz = std::sqrt(std::max(0.0f, 1.0f - gx * gx - gy * gy));
          // The blend is 53 percent detail and 47 percent pattern slope, and must be brought back
          // to unit length, or the encoder would read the shortfall as roughness.
          const float mx = 0.53f * gx + 0.47f * out.normal_x, my = 0.53f * gy + 0.47f * out.normal_y,
                      mz = 0.53f * gz + 0.47f * out.normal_z;
          const float inverse = 1.0f / std::sqrt(mx * mx + my * my + mz * mz);
          // Opposed normals can cancel out to zero length; the texel then falls back to the flat
          // normal.
          if (std::isnormal(inverse) && inverse > 0.0f) {
            out.normal_x = mx * inverse;
            out.normal_y = my * inverse;
            out.normal_z = mz * inverse;
          } else {
            out.normal_x = 0.0f;
            out.normal_y = 0.0f;
            out.normal_z = 1.0f;
          }
          // A table value of 0.5 is neutral and the ends move roughness by 0.115. This needs the
          // maps, as only they store roughness per texel.
          out.roughness = std::min(1.0f, std::max(0.12f, out.roughness + 0.23f * (d[3] - 0.5f)));
        }
      }
      // Gaps get alpha 0.28 and threads are opaque from a height of about 0.42, leaving a soft
      // edge for the material's mask to cut.
      if (kind == OPENKNIT) out.alpha = std::min(1.0f, 1.7f * q.height + 0.28f);
    }
  return samples;
}

FabricImages procedural_fabric_images(std::uint8_t kind, const FabricParams& params, std::uint32_t size, bool maps) {
  // Counts each computation, not each request, so a material served from a cache leaves it
  // unchanged. Relaxed order is enough, since no other data depends on the count.
  computations.fetch_add(1, std::memory_order_relaxed);
  return fabric_images(size, size, procedural_fabric_samples(kind, params, size, maps), maps);
}

std::size_t procedural_fabric_computations() noexcept { return computations.load(std::memory_order_relaxed); }

}  // namespace kelvo::apparel::material
