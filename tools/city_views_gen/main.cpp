// city_views_gen OUT: writes the city-views texel block.
//
// Each of the fifteen sites sees the same analytic city from its own
// place: a sky graded from a pale horizon to a blue zenith, a ring of
// facades whose roof line and window rows vary with the azimuth and the
// site, and the street below. Mip 0 is evaluated at texel centres; each
// smaller mip is the 2 × 2 mean of the one above it in radiance, so the
// blur the shaders pick by roughness stays energy-true. Stored colour
// c = sqrt(radiance / 4), rounded to 8 bits; alpha 255.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kelvo/game/materials/city_views_layout.hpp"

namespace {

using namespace kelvo::game::materials;

struct Rgb {
  float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb scale(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
float smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The direction through (u, v) in [-1, 1]² of a face, in the graphics API's
// face order +X, -X, +Y, -Y, +Z, -Z.
std::array<float, 3> face_direction(std::uint32_t face, float u, float v) {
  std::array<float, 3> d{};
  switch (face) {
    case 0: d = {1.0f, -v, -u}; break;
    case 1: d = {-1.0f, -v, u}; break;
    case 2: d = {u, 1.0f, v}; break;
    case 3: d = {u, -1.0f, -v}; break;
    case 4: d = {u, -v, 1.0f}; break;
    default: d = {-u, -v, -1.0f}; break;
  }
  const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {d[0] / n, d[1] / n, d[2] / n};
}

// The roof line's elevation (as the sine of the angle) at an azimuth: a
// few site-dependent waves, higher for the inner-city sites 0 to 2.
float roof_line(std::uint32_t site, float azimuth) {
  const float s = static_cast<float>(site);
  const float base = site < 3 ? 0.30f : 0.16f;
  return base + 0.07f * std::sin(azimuth * 3.0f + s * 1.7f) + 0.05f * std::sin(azimuth * 7.0f + s * 0.9f) +
         0.03f * std::sin(azimuth * 13.0f + s * 2.3f);
}

Rgb radiance(std::uint32_t site, const std::array<float, 3>& d) {
  const float y = d[1];
  const float azimuth = std::atan2(d[2], d[0]);
  const Rgb horizon{1.15f, 1.2f, 1.25f};
  const Rgb zenith{0.28f, 0.48f, 0.95f};
  const Rgb sky = mix(horizon, zenith, smooth(0.0f, 0.8f, y));
  if (y < 0.0f) {
    // The street: dark asphalt, lighter toward the horizon where the far
    // pavements and kerbs gather.
    const Rgb asphalt{0.07f, 0.07f, 0.075f};
    const Rgb far{0.22f, 0.21f, 0.2f};
    return mix(far, asphalt, smooth(0.0f, 0.35f, -y));
  }
  const float roof = roof_line(site, azimuth);
  if (y > roof) return sky;
  // Facades: stone bands with window rows every floor, the windows
  // reflecting a dimmed sky; columns by azimuth break the rows.
  const Rgb stone = mix(Rgb{0.42f, 0.38f, 0.34f}, Rgb{0.55f, 0.52f, 0.5f}, 0.5f + 0.5f * std::sin(azimuth * 5.0f + static_cast<float>(site)));
  const float floors = y / 0.045f;
  const float row = floors - std::floor(floors);
  const float columns = azimuth * 40.0f;
  const float column = columns - std::floor(columns);
  const bool window = row > 0.35f && row < 0.8f && column > 0.2f && column < 0.8f;
  const Rgb glass = scale(mix(Rgb{0.12f, 0.15f, 0.2f}, sky, 0.35f), 0.8f);
  return window ? glass : stone;
}

std::uint8_t encode(float radiance) {
  const float c = std::sqrt(std::clamp(radiance, 0.0f, 4.0f) / 4.0f);
  return static_cast<std::uint8_t>(std::lround(c * 255.0f));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: city_views_gen OUT\n");
    return 2;
  }
  std::vector<std::uint8_t> out;
  out.reserve(CITY_VIEW_BYTES);
  for (std::uint32_t layer = 0; layer < CITY_VIEW_LAYERS; ++layer) {
    const std::uint32_t site = layer / 6, face = layer % 6;
    std::uint32_t side = CITY_VIEW_SIZE;
    std::vector<Rgb> level(side * side);
    for (std::uint32_t y = 0; y < side; ++y)
      for (std::uint32_t x = 0; x < side; ++x) {
        const float u = (2.0f * (static_cast<float>(x) + 0.5f)) / static_cast<float>(side) - 1.0f;
        const float v = (2.0f * (static_cast<float>(y) + 0.5f)) / static_cast<float>(side) - 1.0f;
        level[y * side + x] = radiance(site, face_direction(face, u, v));
      }
    for (std::uint32_t m = 0; m < CITY_VIEW_MIPS; ++m) {
      for (const Rgb& t : level) {
        out.push_back(encode(t.r));
        out.push_back(encode(t.g));
        out.push_back(encode(t.b));
        out.push_back(255);
      }
      if (side == 1) break;
      const std::uint32_t half = side / 2;
      std::vector<Rgb> next(half * half);
      for (std::uint32_t y = 0; y < half; ++y)
        for (std::uint32_t x = 0; x < half; ++x) {
          const Rgb a = level[(2 * y) * side + 2 * x], b = level[(2 * y) * side + 2 * x + 1];
          const Rgb c = level[(2 * y + 1) * side + 2 * x], d = level[(2 * y + 1) * side + 2 * x + 1];
          next[y * half + x] = {(a.r + b.r + c.r + d.r) * 0.25f, (a.g + b.g + c.g + d.g) * 0.25f,
                                (a.b + b.b + c.b + d.b) * 0.25f};
        }
      level = std::move(next);
      side = half;
    }
  }
  if (out.size() != CITY_VIEW_BYTES) {
    std::fprintf(stderr, "city_views_gen: %zu bytes instead of %zu\n", out.size(), CITY_VIEW_BYTES);
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "city_views_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
