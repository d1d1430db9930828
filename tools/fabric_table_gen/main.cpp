// fabric_table_gen <out_dir>
//
// Writes the nine fabric tables as raw RGBA8 files. Every table is a pure
// function of its size and fixed constants, periodic over its own side so
// it tiles: the detail tables carry (albedo modulation, detail normal x, y,
// roughness offset), the authored tables (albedo, normal x, y, roughness).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double TAU = 6.283185307179586;

// Integer hash of a lattice point, 0..1.
double lattice(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x9E3779B9u ^ y * 0x85EBCA6Bu ^ seed * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return static_cast<double>(h & 0xFFFFu) / 65535.0;
}

// Value noise repeating every px lattice cells along u and py along v; u, v
// in lattice units.
double noise(double u, double v, int px, int py, std::uint32_t seed) {
  const double fu = std::floor(u), fv = std::floor(v);
  const auto wrap = [](double i, int period) {
    const long long m = static_cast<long long>(i) % period;
    return static_cast<std::uint32_t>(m < 0 ? m + period : m);
  };
  const double tx = u - fu, ty = v - fv;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const std::uint32_t x0 = wrap(fu, px), x1 = wrap(fu + 1, px), y0 = wrap(fv, py), y1 = wrap(fv + 1, py);
  const double a = lattice(x0, y0, seed) + (lattice(x1, y0, seed) - lattice(x0, y0, seed)) * sx;
  const double b = lattice(x0, y1, seed) + (lattice(x1, y1, seed) - lattice(x0, y1, seed)) * sx;
  return a + (b - a) * sy;
}

double cyc(double t) { return 0.5 + 0.5 * std::cos(TAU * t); }

struct Fabric {
  // Height and albedo at (u, v) in turns of the tile (0..1), roughness too.
  std::function<double(double, double)> height, albedo, roughness;
  double relief;  // normal strength
};

std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// The normal from central differences of the height, wrapping at the edges.
std::pair<double, double> slope(const Fabric& f, int x, int y, int n) {
  const auto h = [&](int i, int j) {
    return f.height(static_cast<double>((i + n) % n) / n, static_cast<double>((j + n) % n) / n);
  };
  const double dx = (h(x - 1, y) - h(x + 1, y)) * f.relief;
  const double dy = (h(x, y - 1) - h(x, y + 1)) * f.relief;
  const double l = std::sqrt(dx * dx + dy * dy + 1.0);
  return {dx / l, dy / l};
}

// One table of n x n texels: R albedo (or its modulation), G and B the
// normal's x and y through `encode`, A roughness (or its offset). Detail
// tables encode a normal component as byte / 255 x 2 - 1, authored tables
// as byte / 127.5 - 1.
std::vector<std::uint8_t> fabric_table(const Fabric& f, int n, std::uint8_t (*encode)(double)) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(n) * n * 4);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double u = static_cast<double>(x) / n, v = static_cast<double>(y) / n;
      const auto [nx, ny] = slope(f, x, y, n);
      out.push_back(byte_of(f.albedo(u, v)));
      out.push_back(encode(nx));
      out.push_back(encode(ny));
      out.push_back(byte_of(f.roughness(u, v)));
    }
  return out;
}

std::uint8_t detail_normal(double c) { return byte_of(c * 0.5 + 0.5); }
std::uint8_t authored_normal(double c) {
  return static_cast<std::uint8_t>(std::lround(std::clamp((c + 1.0) * 127.5, 0.0, 255.0)));
}

std::vector<std::uint8_t> detail_table(const Fabric& f, int n) { return fabric_table(f, n, &detail_normal); }
std::vector<std::uint8_t> authored_table(const Fabric& f, int n) { return fabric_table(f, n, &authored_normal); }

bool write_if_changed(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      const std::vector<char> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old.size() == bytes.size() && std::equal(old.begin(), old.end(), bytes.begin(),
                                                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Knit: columns of V-shaped loops, 8 across and 8 down the tile.
Fabric knit() {
  return {[](double u, double v) {
            const double loop = std::max(cyc(8 * u - 0.15 * cyc(8 * v)), cyc(8 * u + 0.15 * cyc(8 * v)));
            return 0.7 * std::pow(loop, 3) + 0.3 * cyc(8 * v + 0.5);
          },
          [](double u, double v) { return 0.4 + 0.3 * cyc(8 * u) * cyc(8 * v) + 0.2 * noise(16 * u, 16 * v, 16, 16, 3); },
          [](double u, double v) { return 0.45 + 0.1 * noise(8 * u, 8 * v, 8, 8, 5); }, 6.0};
}

// Wool: felted fibres, two octaves of noise.
Fabric wool() {
  const auto fibre = [](double u, double v) {
    return 0.6 * noise(16 * u, 16 * v, 16, 16, 11) + 0.4 * noise(32 * u, 8 * v, 32, 8, 13);
  };
  return {fibre, [fibre](double u, double v) { return 0.35 + 0.4 * fibre(u, v); },
          [](double u, double v) { return 0.5 + 0.15 * (noise(8 * u, 8 * v, 8, 8, 17) - 0.5); }, 4.0};
}

// Denim: a 3/1 twill, diagonal wales climbing one thread a row.
Fabric denim(int threads) {
  return {[threads](double u, double v) { return cyc(threads * (u + v)) * 0.8 + 0.2 * cyc(2 * threads * v); },
          [threads](double u, double v) {
            return 0.3 + 0.45 * cyc(threads * (u + v)) + 0.15 * noise(threads * u, 4 * v, threads, 4, 23);
          },
          [](double u, double v) { return 0.55 + 0.1 * (noise(4 * u, 4 * v, 4, 4, 29) - 0.5); }, 5.0};
}

// Satin: long smooth floats, shallow relief.
Fabric satin() {
  return {[](double u, double v) { return cyc(16 * u + 2 * v); },
          [](double u, double v) { return 0.55 + 0.25 * cyc(16 * u + 2 * v); },
          [](double u, double v) { return 0.35 + 0.1 * cyc(16 * u + 2 * v) + 0.05 * noise(8 * u, 8 * v, 8, 8, 31); }, 1.5};
}

// Rib: vertical ribs for neckbands and cuffs.
Fabric rib() {
  return {[](double u, double) { return std::pow(cyc(32 * u), 0.7); },
          [](double u, double v) { return 0.45 + 0.3 * cyc(32 * u) + 0.1 * noise(32 * u, 32 * v, 32, 32, 37); },
          [](double u, double) { return 0.7 + 0.1 * cyc(32 * u); }, 5.0};
}

// Herringbone: twill that reverses direction every eighth of the tile.
Fabric herringbone() {
  const auto h = [](double u, double v) {
    const double band = std::floor(8 * u);
    const double dir = static_cast<long long>(band) % 2 == 0 ? 1.0 : -1.0;
    return cyc(32 * (u + dir * v));
  };
  return {h, [h](double u, double v) { return 0.3 + 0.35 * h(u, v) + 0.2 * noise(32 * u, 32 * v, 32, 32, 41); },
          [](double u, double v) { return 0.8 + 0.1 * noise(16 * u, 16 * v, 16, 16, 43); }, 4.0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fabric_table_gen <out_dir>\n";
    return 2;
  }
  const std::string dir = argv[1];
  struct Table {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Table tables[] = {
      {"fabric_detail_knit.bin", detail_table(knit(), 64)},
      {"fabric_detail_wool.bin", detail_table(wool(), 64)},
      {"fabric_detail_denim.bin", detail_table(denim(16), 64)},
      {"fabric_detail_satin.bin", detail_table(satin(), 64)},
      {"fabric_authored_top_main.bin", authored_table(knit(), 256)},
      {"fabric_authored_top_trim.bin", authored_table(rib(), 256)},
      {"fabric_authored_coat_main.bin", authored_table(herringbone(), 256)},
      {"fabric_authored_coat_trim.bin", authored_table(satin(), 256)},
      {"fabric_authored_jeans.bin", authored_table(denim(64), 256)},
  };
  for (const Table& t : tables)
    if (!write_if_changed(dir + "/" + t.name, t.bytes)) {
      std::cerr << "fabric_table_gen: cannot write " << dir << "/" << t.name << "\n";
      return 1;
    }
  return 0;
}
