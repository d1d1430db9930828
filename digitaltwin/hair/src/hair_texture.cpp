/*
 * Computes an RGBA hair image from sums of sines and keeps its whole mip chain in one byte vector.
 * The base level is filled row by row from hair_texel, then each further level is averaged from
 * the one before it, down to 1 by 1. The loop that builds the chain and append_mip_level must
 * halve sizes in the same way, because a level is found only by its offset in the shared vector.
 */
#include "kelvo/digitaltwin/hair/hair_texture.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::digitaltwin::hair {

namespace {

constexpr float TWO_PI = 6.2831855f;

// Truncates instead of rounding, so 0.5 becomes 127; the clamp comes before the cast because an
// out-of-range float to integer cast is undefined.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::trunc(std::clamp(v * 255.0f, 0.0f, 255.0f)));
}

}  // namespace

std::array<std::uint8_t, 4> hair_texel(std::uint32_t j, std::uint32_t i) {
  const float d = static_cast<float>(j) / 255.0f;
  const float b = static_cast<float>(i) / 511.0f;
  // c reaches 1 halfway down the image, so terms in 1 - c fade out over the first half.
  const float c = std::min(2.0f * b, 1.0f);
  const float e = std::sin((std::sin(7.0f * d + 24.0f * b) * 0.12f + 25.0f * d) * TWO_PI);
  const float f = TWO_PI * d;
  float luminance = 0.0f;
  float alpha = 0.0f;
  // With 512 rows, rows 409 and up take this branch, rows 0 to 255 get separate strands, and the
  // rows between are fully opaque.
  if (b > 0.8f) {
    const float h = std::sin((std::sin(19.0f * d + 84.0f * b) * 0.17f + 61.0f * d) * TWO_PI);
    const float l = std::sin(107.0f * f - 86.0f * b);
    const float m = std::sin(63.0f * f - 66.0f * b);
    luminance = std::clamp(0.082f * e + 0.093f * h + 0.76f + 0.064f * l, 0.45f, 1.0f);
    alpha = std::clamp(0.13f * e + 0.84f + 0.1f * m, 0.0f, 1.0f);
  } else {
    luminance = std::clamp(std::sin(112.3f * d + 5.0f * b) * 0.042f + 0.075f * e + 0.82f, 0.0f, 1.0f);
    if (b < 0.5f) {
      // The sine factor lies between 1.5 and 13.5, so columns start to fade at different heights:
      // at c = 1/3 for 1.5, at about c = 0.93 for 13.5.
      const float taper = std::clamp((6.0f * std::sin(125.0f * d) + 7.5f) * (1.0f - c), 0.0f, 1.0f);
      const float wave = 0.014f * std::sin(6.0f * d + 11.1f * c) + 0.046f * std::sin(6.1f * c);
      const float strand =
          std::clamp(17.0f * (0.47f - 0.39f * (c * c * c) - std::abs(d - 0.5f - wave)), 0.0f, 1.0f);
      const float shade = std::min(std::max(0.44f * e + 0.54f + 0.1f * std::cos(17.0f * f - 5.0f * c), 0.0f), 1.0f);
      alpha = taper * strand * shade;
    } else {
      alpha = 1.0f;
    }
  }
  const std::uint8_t grey = to_byte(luminance);
  return {grey, grey, grey, to_byte(alpha)};
}

void append_mip_level(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t width,
                      std::uint32_t height) {
  const std::uint32_t w = std::max(width / 2, 1u);
  const std::uint32_t h = std::max(height / 2, 1u);
  bytes.reserve(bytes.size() + std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    // The clamp repeats the last texel once a side has shrunk to 1, so a 1-wide level still
    // averages four samples.
    const std::uint32_t y0 = std::min(2 * y, height - 1);
    const std::uint32_t y1 = std::min(2 * y + 1, height - 1);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t x0 = std::min(2 * x, width - 1);
      const std::uint32_t x1 = std::min(2 * x + 1, width - 1);
      for (std::uint32_t ch = 0; ch < 4; ++ch) {
        auto at = [&](std::uint32_t cx, std::uint32_t cy) {
          // The source level sits in the vector that is growing, so it is read by index; a pointer
          // would dangle if push_back moved the storage.
          return static_cast<std::uint32_t>(bytes[offset + (std::size_t{cy} * width + cx) * 4 + ch]);
        };
        const std::uint32_t sum = at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1);
        // Adding 2 before the shift rounds to nearest: a sum of 6 gives 2, not 1.
        bytes.push_back(static_cast<std::uint8_t>((sum + 2) >> 2));
      }
    }
  }
}

HairTextureImage make_hair_texture_image() {
  HairTextureImage image;
  image.width = HAIR_TEXTURE_WIDTH;
  image.height = HAIR_TEXTURE_HEIGHT;
  image.bytes.reserve(std::size_t{HAIR_TEXTURE_WIDTH} * HAIR_TEXTURE_HEIGHT * 4 * 4 / 3 + 64);
  for (std::uint32_t i = 0; i < HAIR_TEXTURE_HEIGHT; ++i) {
    for (std::uint32_t j = 0; j < HAIR_TEXTURE_WIDTH; ++j) {
      const auto texel = hair_texel(j, i);
      image.bytes.insert(image.bytes.end(), texel.begin(), texel.end());
    }
  }
  image.mip_level_count = 1;
  std::size_t offset = 0;
  std::uint32_t w = HAIR_TEXTURE_WIDTH, h = HAIR_TEXTURE_HEIGHT;
  while (w > 1 || h > 1) {
    // The size before appending is the start of the new level, which is the source of the next
    // pass.
    const std::size_t next = image.bytes.size();
    append_mip_level(image.bytes, offset, w, h);
    offset = next;
    w = std::max(w / 2, 1u);
    h = std::max(h / 2, 1u);
    ++image.mip_level_count;
  }
  return image;
}

}  // namespace kelvo::digitaltwin::hair
