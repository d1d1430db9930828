// Writes the baked texture pack: "KMT1", the 128-entry row table, then one
// record per present row (width, height, levels, byte length, texels with
// the full mip chain). Usage: baked_pack_gen <output file>.
//
// The leaf row is the plants' leaf atlas (tools/vegetation_gen/leaf_atlas.hpp).
// The other texels are procedural and tile seamlessly: value noise on a lattice
// whose period divides the texture, so repeat-addressed surfaces show no
// seams. Nothing here depends on the clock, the host or the run.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "kelvo/game/render_assets/baked_pack_layout.hpp"
#include "kelvo/game/texture_mips/mips.hpp"
#include "leaf_atlas.hpp"

namespace {

using namespace kelvo::game::render_assets;

std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

double lattice(std::uint32_t x, std::uint32_t y, std::uint32_t period, std::uint32_t seed) {
  return (hash3(x % period, y % period, seed) & 0xFFFFu) / 65535.0;
}

// Smooth value noise in 0..1 with `period` cells across the unit square.
double value_noise(double u, double v, std::uint32_t period, std::uint32_t seed) {
  const double x = u * period, y = v * period;
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<std::uint32_t>(static_cast<std::int64_t>(fx) % period + period);
  const auto iy = static_cast<std::uint32_t>(static_cast<std::int64_t>(fy) % period + period);
  const double tx = x - fx, ty = y - fy;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const double a = lattice(ix, iy, period, seed), b = lattice(ix + 1, iy, period, seed);
  const double c = lattice(ix, iy + 1, period, seed), d = lattice(ix + 1, iy + 1, period, seed);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

double fbm(double u, double v, std::uint32_t seed) {
  double sum = 0, amp = 0.5, norm = 0;
  std::uint32_t period = 4;
  for (int o = 0; o < 4; ++o, period *= 2, amp *= 0.5) {
    sum += amp * value_noise(u, v, period, seed + o);
    norm += amp;
  }
  return sum / norm;
}

std::uint8_t byte_of(double x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(x * 255.0));
}

struct Rgba {
  double r, g, b, a;
};

// A base colour per surface set, spread around the hue circle.
Rgba set_colour(std::uint32_t set) {
  const double h = (set * 0.137) - std::floor(set * 0.137);
  return {0.35 + 0.3 * std::cos(6.2831853 * h), 0.35 + 0.3 * std::cos(6.2831853 * (h - 0.333)),
          0.35 + 0.3 * std::cos(6.2831853 * (h - 0.667)), 1.0};
}

// The street sets (paving 2, road 4, kerbs and markings 19): a light
// neutral grey, so the street parts' own colours (dark asphalt, pale paving)
// decide their look. A hue there multiplies a dark road colour into black:
// set 4's teal has a red of 0.06, and the city's 0.2 grey roads drew at
// about 1/255.
constexpr Rgba STREET_COLOUR{0.8, 0.8, 0.8, 1.0};
constexpr bool is_street_set(std::uint32_t set) { return set == 2 || set == 4 || set == 19; }

// Tangent-space normal from a height function by central differences.
template <class Height>
Rgba normal_from(Height height, double u, double v, double texel, double strength) {
  const double dx = (height(u + texel, v) - height(u - texel, v)) * strength;
  const double dy = (height(u, v + texel) - height(u, v - texel)) * strength;
  const double len = std::sqrt(dx * dx + dy * dy + 1.0);
  return {0.5 - 0.5 * dx / len, 0.5 - 0.5 * dy / len, 0.5 + 0.5 / len, 1.0};
}

Rgba paint(const BakedRowSpec& spec, double u, double v) {
  const double texel = 1.0 / spec.width;
  const std::uint32_t seed = static_cast<std::uint32_t>(spec.content) * 131u + spec.set * 7u;
  switch (spec.content) {
    case BakedRowContent::SurfaceColor: {
      const Rgba base = is_street_set(spec.set) ? STREET_COLOUR : set_colour(spec.set);
      const double n = 0.75 + 0.5 * fbm(u, v, spec.set);
      return {base.r * n, base.g * n, base.b * n, 1.0};
    }
    case BakedRowContent::SurfaceNormal:
      return normal_from([&](double x, double y) { return fbm(x, y, spec.set); }, u, v, texel, 4.0);
    case BakedRowContent::SurfaceResponse:
      return {fbm(u, v, seed), 0.2 + 0.6 * fbm(u, v, seed + 1), 1.0 - 0.3 * fbm(u, v, seed + 2), 1.0};
    case BakedRowContent::SurfaceDepth: {
      const double h = fbm(u, v, spec.set);
      return {h, h, h, 1.0};
    }
    case BakedRowContent::FacadeColor: {
      // Window grid over a noisy wall.
      const bool window = std::fmod(u * 8, 1.0) > 0.2 && std::fmod(v * 8, 1.0) > 0.25;
      const double n = 0.8 + 0.4 * fbm(u, v, seed);
      return window ? Rgba{0.12, 0.14, 0.17, 1.0} : Rgba{0.55 * n, 0.5 * n, 0.45 * n, 1.0};
    }
    case BakedRowContent::FacadeNormal:
      return normal_from(
          [](double x, double y) { return (std::fmod(x * 8 + 8, 1.0) > 0.2 && std::fmod(y * 8 + 8, 1.0) > 0.25) ? 0.0 : 0.05; },
          u, v, texel, 8.0);
    case BakedRowContent::FacadeEmission: {
      const bool window = std::fmod(u * 8, 1.0) > 0.2 && std::fmod(v * 8, 1.0) > 0.25;
      const bool lit = (hash3(static_cast<std::uint32_t>(u * 8), static_cast<std::uint32_t>(v * 8), seed) & 3u) == 0;
      return window && lit ? Rgba{1.0, 0.85, 0.6, 1.0} : Rgba{0, 0, 0, 1.0};
    }
    case BakedRowContent::LeafAtlas: break;  // copied from the leaf atlas, never painted
    case BakedRowContent::TerrainLight: {
      const double l = 0.55 + 0.45 * fbm(u, v, seed);
      return {l, l, l, 1.0};
    }
    case BakedRowContent::OpticsNormal: {
      // Concentric lens ridges; the ring count follows the lamp class.
      const double rings = 3.0 + spec.set;
      return normal_from(
          [&](double x, double y) {
            const double d = std::sqrt((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5));
            return 0.02 * std::sin(d * rings * 6.2831853);
          },
          u, v, texel, 16.0);
    }
  }
  return {0, 0, 0, 1};
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: baked_pack_gen <output file>\n");
    return 2;
  }
  std::vector<std::uint8_t> pack(BAKED_TABLE_END, 0);
  pack[0] = 'K', pack[1] = 'M', pack[2] = 'T', pack[3] = '1';
  for (std::uint32_t row = 0; row < BAKED_ROW_COUNT; ++row) {
    const auto spec = baked_row_spec(row);
    if (!spec) continue;  // the table entry stays 0: absent
    const bool cut_out = spec->content == BakedRowContent::LeafAtlas;
    std::vector<std::uint8_t> texels;
    if (cut_out) {
      // The plants' own atlas, so the world's leaf material and the plant
      // meshes sample one image.
      if (spec->width != kelvo::tools::vegetation::LEAF_ATLAS_WIDTH ||
          spec->height != kelvo::tools::vegetation::LEAF_ATLAS_HEIGHT) {
        std::fprintf(stderr, "baked_pack_gen: leaf row %u x %u is not the leaf atlas' size\n", spec->width, spec->height);
        return 1;
      }
      texels = kelvo::tools::vegetation::leaf_atlas_texels();
    } else {
      texels.resize(std::size_t{spec->width} * spec->height * 4);
      for (std::uint32_t y = 0; y < spec->height; ++y)
        for (std::uint32_t x = 0; x < spec->width; ++x) {
          const Rgba c = paint(*spec, (x + 0.5) / spec->width, (y + 0.5) / spec->height);
          std::uint8_t* p = &texels[(std::size_t{y} * spec->width + x) * 4];
          p[0] = byte_of(c.r), p[1] = byte_of(c.g), p[2] = byte_of(c.b), p[3] = byte_of(c.a);
        }
    }
    const std::uint32_t levels = kelvo::game::texture_mips::generate_mips(texels, spec->width, spec->height, cut_out);
    const std::size_t at = pack.size();
    put_u32(pack, 4 + 4 * row, static_cast<std::uint32_t>(at));
    pack.resize(at + BAKED_RECORD_HEADER);
    put_u32(pack, at, spec->width);
    put_u32(pack, at + 4, spec->height);
    put_u32(pack, at + 8, levels);
    put_u32(pack, at + 12, static_cast<std::uint32_t>(texels.size()));
    pack.insert(pack.end(), texels.begin(), texels.end());
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(pack.data()), static_cast<std::streamsize>(pack.size()));
  if (!out) {
    std::fprintf(stderr, "baked_pack_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
