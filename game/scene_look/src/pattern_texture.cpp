/*
 * Draws small round marks procedurally, one per kind, and packs each as an RGBA image with its mip
 * chain. For every pixel the code works out a set of shape masks from position and noise, mixes
 * two palette colours with them, and combines the same masks into an alpha chosen by kind. Colour
 * and alpha share the masks, so changing one mask moves both.
 */
#include "kelvo/game/scene_look/pattern_texture.hpp"

#include <algorithm>
#include <cmath>

#include "fw/math/float.hpp"
#include "kelvo/game/texture_mips/mips.hpp"

namespace kelvo::game {
namespace {

struct Rgb {
  float r, g, b;
};
struct KindColours {
  Rgb a;  // bright
  Rgb b;  // dark
};
// Channels are in 0..255, and the index is the same kind number that alpha_for switches on, so the
// rows and the cases must keep the same order.
constexpr KindColours COLOURS[PATTERN_KIND_COUNT] = {
    {{180, 165, 143}, {29, 26, 23}},  {{212, 192, 157}, {42, 34, 28}}, {{79, 76, 70}, {17, 19, 19}},
    {{179, 131, 77}, {31, 20, 15}},   {{219, 238, 246}, {64, 77, 80}}, {{172, 177, 181}, {19, 19, 19}},
    {{200, 191, 173}, {20, 20, 19}},  {{89, 87, 80}, {13, 13, 13}},    {{103, 82, 61}, {52, 42, 30}},
    {{148, 202, 217}, {51, 77, 83}},
};

constexpr float CRACK_LENGTHS[7] = {0.83f, 0.57f, 0.9f, 0.67f, 0.73f, 0.54f, 0.82f};

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Per-pixel noise 0..1 from a wrapping integer hash of row and column.
float pixel_noise(std::uint32_t row, std::uint32_t col) {
  std::uint32_t v = (row * 2246822507u) ^ (col * 2654435769u);
  v ^= v >> 16;
  v *= 2146121005u;
  return static_cast<float>((v ^ (v >> 15)) & 0xFFu) / 255.0f;
}

struct Shape {
  float x, y, theta, d, n;
  float h;  // soft ring
  float l;  // disc
  float e;  // falloff
  float m;
};

// Maps pixel centres to -1..1 with a step of 1/32, which fits 64 pixels a side: index 0 gives
// -0.984375 and index 63 gives 0.984375.
Shape shape_at(std::uint32_t row, std::uint32_t col) {
  Shape s;
  s.y = (static_cast<float>(row) + 0.5f) * 0.03125f - 1.0f;
  s.x = (static_cast<float>(col) + 0.5f) * 0.03125f - 1.0f;
  s.theta = std::atan2(s.y, s.x);
  s.d = std::sqrt(s.x * s.x + s.y * s.y);
  s.n = pixel_noise(row, col);
  // q is the distance with a seven-lobed wobble and noise added, so edges look ragged. The disc
  // fades out at q = 0.29; the ring peaks at 0.33 and vanishes 1/7 to either side.
  const float q = s.d + 0.045f * std::sin(7.0f * s.theta) + 0.105f * (s.n - 0.5f);
  s.h = clamp01(1.0f - 7.0f * std::abs(q - 0.33f));
  s.l = clamp01(1.0f - q / 0.29f);
  const float f = clamp01(1.0f - q);
  s.e = f * f;
  s.m = 0.9f * s.l;
  return s;
}

// Seven cracks from the centre and a wavy ring.
float crack_star_alpha(const Shape& s) {
  float cracks = 0.0f;
  for (int k = 0; k < 7; ++k) {
    const float fk = static_cast<float>(k);
    const float phi = s.theta - (0.12f * std::sin(10.0f * s.d + fk) + 0.923f * fk);
    // The sine is zero along both ends of a line through the centre, so the cosine test keeps one
    // end. Sine times d is the distance from the crack's line, and brightness falls to zero at
    // 0.023: a distance of 0.0115 gives 0.5.
    if (s.d < CRACK_LENGTHS[k] && std::cos(phi) > 0.0f) {
      cracks = std::max(cracks, 1.0f - std::min(std::abs(std::sin(phi)) * s.d / 0.023f, 1.0f));
    }
  }
  const float ring = clamp01(1.0f - std::abs(s.d - 0.3f + 0.04f * std::sin(-6.0f * s.theta)) / 0.025f) * 0.48f;
  return std::max({cracks, ring, 0.92f * s.l, 0.17f * s.e});
}

// Sums may pass 1, so the caller clamps them. Kind 0 takes the default case, and kind 9 is fully
// transparent.
float alpha_for(std::uint32_t kind, const Shape& s) {
  switch (kind) {
    case 1:
      return 0.4f * s.e + 0.33f * s.h + s.m;
    case 2:
      return 0.57f * s.e + s.m;
    case 3:  // with a vertical streak
      return 0.33f * s.e + 0.95f * s.l + clamp01(1.0f - 12.0f * std::abs(s.x)) * (1.0f - std::abs(s.y)) * s.n * 0.62f;
    case 4:
      return crack_star_alpha(s);
    case 5:
      return 0.74f * s.h + s.m;
    case 6:
      return 0.67f * s.h + 0.98f * s.l;
    case 7:
      return 0.62f * s.e + 0.94f * s.l;
    case 8:
      return 0.66f * s.e + 0.82f * s.l;
    case 9:
      return 0.0f;
    default:
      return 0.33f * s.e + 0.43f * s.h + 0.95f * s.l;
  }
}

std::uint8_t channel(float bright, float dark, float mix) {
  return fw::saturating_cast<std::uint8_t>(std::clamp(dark + (bright - dark) * mix, 0.0f, 255.0f));
}

}  // namespace

PatternPixels pattern_texture_pixels(std::uint32_t kind) {
  const std::uint32_t k = kind < PATTERN_KIND_COUNT ? kind : 0;
  const KindColours& c = COLOURS[k];
  std::vector<std::uint8_t> px;
  // Level 0 plus the chain, about a third more.
  px.reserve(PATTERN_TEXTURE_SIZE * PATTERN_TEXTURE_SIZE * 4 * 4 / 3 + 16);
  for (std::uint32_t row = 0; row < PATTERN_TEXTURE_SIZE; ++row) {
    for (std::uint32_t col = 0; col < PATTERN_TEXTURE_SIZE; ++col) {
      const Shape s = shape_at(row, col);
      // A mix of 1 is the bright colour. Kind 4 darkens its middle down to 0.23, while the others
      // brighten along the ring and stay dark inside it.
      const float mix = k == 4 ? 1.0f - 0.77f * s.l : std::min((0.25f * s.n + 0.72f) * s.h, 1.0f);
      px.push_back(channel(c.a.r, c.b.r, mix));
      px.push_back(channel(c.a.g, c.b.g, mix));
      px.push_back(channel(c.a.b, c.b.b, mix));
      px.push_back(fw::saturating_cast<std::uint8_t>(clamp01(alpha_for(k, s)) * 255.0f));
    }
  }
  const std::uint32_t levels =
      texture_mips::generate_mips(px, PATTERN_TEXTURE_SIZE, PATTERN_TEXTURE_SIZE, /*alpha_weighted=*/true);
  return {std::move(px), levels};
}

fw::Image generate_pattern_texture(std::uint32_t kind) {
  PatternPixels p = pattern_texture_pixels(kind);
  fw::Image image = fw::Image::create({PATTERN_TEXTURE_SIZE, PATTERN_TEXTURE_SIZE, 1}, fw::TextureDimension::D2,
                                      std::move(p.bytes), fw::TextureFormat::Rgba8UnormSrgb,
                                      fw::RenderAssetUsages::all(), p.mip_level_count);
  image.texture_descriptor.usage =
      fw::texture_usages::TEXTURE_BINDING | fw::texture_usages::COPY_SRC | fw::texture_usages::COPY_DST;
  return image;
}

}  // namespace kelvo::game
