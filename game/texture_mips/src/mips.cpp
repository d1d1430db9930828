/*
 * Builds two sRGB lookup tables once and uses them to extend an RGBA buffer with successively
 * halved levels. Each pass reads the level made by the pass before it, decodes four texels through
 * one table, averages them as integers and encodes the result through the other. A level is
 * assembled in a scratch vector and then appended, since appending may move the storage being
 * read. Rounding and divisor choices here are mirrored by a compute shader in the GPU test, which
 * compares bytes.
 */
#include "kelvo/game/texture_mips/mips.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "fw/core/fatal.hpp"

namespace kelvo::game::texture_mips {

namespace {

SrgbTables make_tables() {
  SrgbTables t{};
  for (int v = 0; v < 256; ++v) {
    const double c = v / 255.0;
    const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    t.to_linear[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(std::round(linear * 4095.0));
  }
  for (int i = 0; i < 4096; ++i) {
    const double x = i / 4095.0;
    const double encoded = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    // Keeps the value in byte range before the cast, whatever the floating-point power returns
    // near 1.
    const double scaled = std::clamp(std::round(encoded * 255.0), 0.0, 255.0);
    t.to_srgb[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(scaled);
  }
  return t;
}

}  // namespace

const SrgbTables& build_srgb_tables() {
  // Function-local static: initialised once, safely under concurrent first
  // calls.
  static const SrgbTables tables = make_tables();
  return tables;
}

std::uint32_t generate_mips(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                            bool alpha_weighted) {
  // The zero tests come first because the third test divides by width. Dividing the buffer size,
  // instead of multiplying width by height by 4, cannot overflow for huge dimensions.
  if (width == 0 || height == 0 || pixels.size() / 4 / width < height) {
    fw::fatal("mip generation needs a non-empty image whose level 0 fits the buffer");
  }
  const SrgbTables& t = build_srgb_tables();
  std::uint32_t w = width;
  std::uint32_t h = height;
  std::size_t offset = 0;
  std::uint32_t levels = 1;
  std::vector<std::uint8_t> next;
  while (w > 1 || h > 1) {
    const std::uint32_t nw = std::max(w / 2, 1u);
    const std::uint32_t nh = std::max(h / 2, 1u);
    next.resize(static_cast<std::size_t>(nw) * nh * 4);
    // Taken afresh in each pass: the insert at the end of the loop can reallocate pixels and leave
    // an older pointer dangling.
    const std::uint8_t* src = pixels.data() + offset;
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return src + (static_cast<std::size_t>(y) * w + x) * 4; };
    for (std::uint32_t y = 0; y < nh; ++y) {
      // An odd last row or column is read twice, not dropped.
      const std::uint32_t y0 = std::min(2 * y, h - 1);
      const std::uint32_t y1 = std::min(2 * y + 1, h - 1);
      for (std::uint32_t x = 0; x < nw; ++x) {
        const std::uint32_t x0 = std::min(2 * x, w - 1);
        // The clamp takes effect when w is 1, where both reads hit column 0. With w = 5, nw is 2
        // and the pairs are columns 0-1 and 2-3.
        const std::uint32_t x1 = std::min(2 * x + 1, w - 1);
        const std::uint8_t* p[4] = {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
        const std::uint32_t a_sum = std::uint32_t{p[0][3]} + p[1][3] + p[2][3] + p[3][3];
        const bool weighted = alpha_weighted && a_sum != 0;
        // Falls back to a plain average when all four alphas are 0, which also keeps the divisor
        // from being 0.
        const std::uint32_t divisor = weighted ? a_sum : 4;
        std::uint8_t* out = next.data() + (static_cast<std::size_t>(y) * nw + x) * 4;
        for (int c = 0; c < 3; ++c) {
          std::uint32_t sum = 0;
          for (const std::uint8_t* s : p) {
            const std::uint32_t lin = t.to_linear[s[c]];
            sum += weighted ? lin * s[3] : lin;
          }
          // At most 4095 * 1020 + 510: well inside 32 bits. The quotient is
          // at most 4095, the last table entry.
          out[c] = t.to_srgb[(sum + divisor / 2) / divisor];
        }
        // 11 / 40 is the average of four times 1.1, truncated: four alphas of 100 sum to 400 and
        // give 110.
        out[3] = alpha_weighted ? static_cast<std::uint8_t>(std::min(a_sum * 11 / 40, 255u))
                                : static_cast<std::uint8_t>(a_sum / 4);
      }
    }
    // The next pass reads the level where it was appended (the same place
    // as right after this level when the buffer held exactly level 0).
    offset = pixels.size();
    pixels.insert(pixels.end(), next.begin(), next.end());
    w = nw;
    h = nh;
    ++levels;
  }
  return levels;
}

}  // namespace kelvo::game::texture_mips
