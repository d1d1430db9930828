// garment_data_gen <out_dir>
//
// Writes <out_dir>/garment_data.bin (300 garment data rows of 22637 bytes)
// and <out_dir>/garment_tables.cpp, which links that file in as read-only
// bytes and holds the two body surface tables (11167 millimetre values per
// sex). Everything is a pure function of fixed seeds: two runs write the
// same bytes. The values are plausible stand-ins in the exact layout, and
// hold every stated property of the real measurements: row 0's base colour,
// row 150's equal profiles, a white palette entry 255, averaged mip levels,
// and the surface's region bounds, markers and telling values.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/garments/body_fit.hpp"

namespace {

using kelvo::garments::FitBody;
namespace fit = kelvo::garments::fit;

constexpr std::size_t ROWS = 300;
constexpr std::size_t ROW_BYTES = 22637;
constexpr std::size_t SURFACE_VALUES = 11167;
constexpr double PI = 3.14159265358979323846;

struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
};

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l)); }

std::array<double, 3> hsv_to_rgb(double h, double s, double v) {
  const double c = v * s;
  const double hp = std::fmod(h, 1.0) * 6.0;
  const double x = c * (1.0 - std::abs(std::fmod(hp, 2.0) - 1.0));
  std::array<double, 3> rgb{};
  if (hp < 1) rgb = {c, x, 0};
  else if (hp < 2) rgb = {x, c, 0};
  else if (hp < 3) rgb = {0, c, x};
  else if (hp < 4) rgb = {0, x, c};
  else if (hp < 5) rgb = {x, 0, c};
  else rgb = {c, 0, x};
  const double m = v - c;
  return {rgb[0] + m, rgb[1] + m, rgb[2] + m};
}

void profile(Rng& rng, std::uint8_t* out) {
  if (rng.unit() < 0.125) {  // neutral silhouette
    std::fill(out, out + 9, std::uint8_t{128});
    return;
  }
  const double amp = rng.range(4.0, 22.0), phase = rng.range(0.0, PI), tilt = rng.range(-10.0, 10.0);
  for (int k = 0; k < 9; ++k)
    out[k] = to_byte(std::clamp(128.0 + amp * std::sin(PI * k / 8.0 + phase) + tilt * (k / 8.0 - 0.5) +
                                    rng.range(-3.0, 3.0), 96.0, 168.0));
}

void garment_row(std::size_t r, std::uint8_t* row) {
  Rng rng{0x6A72D1E5u + r * 0x100000001B3ull};
  const std::size_t slot = r / 50;
  // Base colour: muted, cloth-like; the first top is a warm off-white.
  std::array<std::uint8_t, 3> base{};
  if (r == 0) {
    base = {229, 225, 220};
  } else {
    const auto rgb = hsv_to_rgb(rng.unit(), rng.range(0.08, 0.65), rng.range(0.18, 0.92));
    base = {to_byte(rgb[0] * 255.0), to_byte(rgb[1] * 255.0), to_byte(rgb[2] * 255.0)};
  }
  std::copy(base.begin(), base.end(), row);
  profile(rng, row + 3);
  for (int i = 0; i < 3; ++i) row[12 + i] = to_byte(128.0 + rng.range(-16.0, 16.0));
  if (slot == 3) {
    std::copy(row + 3, row + 12, row + 15);  // shoes: one profile serves both
  } else {
    profile(rng, row + 15);
  }

  // Palette: a linear ramp from a shade to a light tint of the base colour,
  // so the mean of indices is the mean of colours; entry 255 is white.
  std::uint8_t* palette = row + 24;
  for (int i = 0; i < 255; ++i) {
    const double t = i / 254.0;
    for (int c = 0; c < 3; ++c) {
      const double dark = base[c] * 0.55;
      const double light = std::min(255.0, base[c] * 1.15 + 24.0);
      palette[i * 3 + c] = to_byte(dark + (light - dark) * t);
    }
  }
  palette[255 * 3] = palette[255 * 3 + 1] = palette[255 * 3 + 2] = 255;

  // Texture: a woven pattern at 128x128 that tiles, then each mip level the
  // rounded mean of the 2x2 indices above it.
  std::uint8_t* tex = row + 792;
  const double weave = rng.range(18.0, 60.0), twill = rng.range(0.0, 14.0), grain = rng.range(4.0, 16.0);
  const int period = 4 << (rng.next() % 3);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const double w = std::sin(2.0 * PI * x / period) * std::sin(2.0 * PI * y / period);
      const double t = ((((x + y) / 2) % 4) - 1.5) / 1.5;
      const double n = rng.range(-1.0, 1.0);
      tex[y * 128 + x] = static_cast<std::uint8_t>(std::clamp(std::lround(127.0 + weave * w + twill * t + grain * n), 0l, 254l));
    }
  std::size_t above = 0, size = 128;
  std::size_t at = 128 * 128;
  while (size > 1) {
    const std::size_t half = size / 2;
    for (std::size_t y = 0; y < half; ++y)
      for (std::size_t x = 0; x < half; ++x) {
        const int sum = tex[above + (2 * y) * size + 2 * x] + tex[above + (2 * y) * size + 2 * x + 1] +
                        tex[above + (2 * y + 1) * size + 2 * x] + tex[above + (2 * y + 1) * size + 2 * x + 1];
        tex[at + y * half + x] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
    above = at;
    at += half * half;
    size = half;
  }
  if (at != 21845) std::abort();
}

std::int16_t mm(double metres) { return static_cast<std::int16_t>(std::lround(metres * 1000.0)); }

// Radius of a rounded box (exponent n) of half extents (hx, hz) at azimuth a
// measured by atan2(x, z).
double rounded_box_radius(double hx, double hz, double a, double n) {
  const double s = std::abs(std::sin(a)), c = std::abs(std::cos(a));
  return 1.0 / std::pow(std::pow(s / hx, n) + std::pow(c / hz, n), 1.0 / n);
}

void remap_radii(std::int16_t* ring, int lo, int hi) {
  const auto [mn, mx] = std::minmax_element(ring + 2, ring + 50);
  const double a = *mn, b = *mx;
  for (int k = 0; k < 48; ++k)
    ring[2 + k] = static_cast<std::int16_t>(lo + std::lround((ring[2 + k] - a) * (hi - lo) / (b - a)));
}

// Sets ring `first` to the anchor (centre, radii remapped into [lo, hi]) and
// moves the following rings of the run part of the way, fading over 5 rings.
void anchor_rings(std::vector<std::int16_t>& v, int first, int step, int cx, int cz, int lo, int hi) {
  std::int16_t anchored[50];
  std::copy(&v[first * 50], &v[first * 50] + 50, anchored);
  anchored[0] = static_cast<std::int16_t>(cx);
  anchored[1] = static_cast<std::int16_t>(cz);
  remap_radii(anchored, lo, hi);
  int delta[50];
  for (int k = 0; k < 50; ++k) delta[k] = anchored[k] - v[first * 50 + k];
  for (int i = 0; i < 5; ++i) {
    const double w = 1.0 - i / 5.0;
    std::int16_t* ring = &v[(first + i * step) * 50];
    for (int k = 0; k < 50; ++k)
      if (ring[k] > 0 || k < 2) ring[k] = static_cast<std::int16_t>(ring[k] + std::lround(delta[k] * w));
  }
}

std::vector<std::int16_t> body_surface(bool female) {
  std::vector<std::int16_t> v(SURFACE_VALUES, 0);
  const FitBody body = fit::fit_body(female ? 1 : 0, {});
  // Torso rings 0..38.
  for (int r = 0; r < 39; ++r) {
    const double h = 0.83 + 0.015 * r;
    const auto o = fit::body_outline_at(body, static_cast<float>(h));
    const double zc = (o.back_z + o.front_z) / 2.0, hz = (o.front_z - o.back_z) / 2.0;
    std::int16_t* ring = &v[r * 50];
    ring[0] = 0;
    ring[1] = mm(zc);
    for (int k = 0; k < 48; ++k) {
      const double a = 2.0 * PI * k / 48.0;
      ring[2 + k] = mm(rounded_box_radius(o.half_width * 0.92, hz, a, 2.4));
    }
    // Where the arm hides the side of the chest there is no measurement.
    if (h >= 1.16 && h <= 1.31)
      for (int k : {11, 12, 13, 35, 36, 37}) ring[2 + k] = 0;
  }
  // Leg rings: 39..73 negative side, 74..108 positive side.
  for (int side = -1; side <= 1; side += 2) {
    for (int k = 0; k < 35; ++k) {
      const double h = 0.075 + 0.02 * k;
      const auto s = fit::body_section_at(body, static_cast<float>(h), static_cast<float>(side));
      std::int16_t* ring = &v[((side < 0 ? 39 : 74) + k) * 50];
      ring[0] = mm(s.centre_x);
      ring[1] = mm(s.centre_z);
      for (int j = 0; j < 48; ++j)
        ring[2 + j] = mm(rounded_box_radius(s.radius_x, s.radius_z, 2.0 * PI * j / 48.0, 2.0));
    }
  }
  if (!female) {
    // Measured anchors of the male scan (waist ring and both ankles), faded
    // into the next rings so the surface has no step after the anchor.
    anchor_rings(v, 0, 1, 0, 27, 100, 176);
    anchor_rings(v, 39, 1, -176, -44, 31, 59);
    anchor_rings(v, 74, 1, 176, -44, 31, 59);
  }
  // Shoulder top heights: 37 rows (z) by 15 columns (|x|); 0 outside.
  const double peak = female ? 1.405 : 1.448;
  for (int j = 0; j < 37; ++j)
    for (int i = 0; i < 15; ++i) {
      const double z = -0.115 + 0.0075 * j, ax = 0.065 + 0.0075 * i;
      const double dz = z - 0.02, dx = ax - 0.065;
      const double depth = 0.112 - 0.15 * dx;
      double top = 0.0;
      if (std::abs(dz) <= depth) top = peak - 0.55 * dx - 4.0 * dz * dz;
      v[5450 + j * 15 + i] = mm(top);
    }
  // Back surface z: 28 rows (male-scale height) by 35 columns (|x|).
  const double spine = female ? 0.055 : 0.063;
  for (int j = 0; j < 28; ++j)
    for (int i = 0; i < 35; ++i) {
      const double hy = 1.11 + 0.012 * j, ax = 0.008 * i;
      const double blade = 0.040 * (1.0 - std::exp(-(i * (i + 1.0)) / 40.0)) * (1.0 - 0.4 * j / 27.0);
      const double round_back = 0.012 * j / 27.0;
      const double side = 2.5 * std::pow(std::max(0.0, ax - 0.15), 2.0);
      std::int16_t value = mm(-(spine + round_back + blade - side));
      if (hy > 1.40 && ax > 0.2) value = 32767;  // over the shoulder: not measured
      v[6005 + j * 35 + i] = value;
    }
  // Feet: 41 rows (z) by 51 columns (|x|), negative side then positive side.
  // Each row's centre line turns out with the shoe lasts fitted over it
  // (as fit::foot_turn_out): toe_out times the forefoot weight
  // (z + 0.058) / 0.22, clamped to [0, 1], so a straight foot under a
  // splayed last cannot leave its inner forefoot outside the shoe.
  const double foot_x = female ? 0.126 : 0.179, half_w = female ? 0.054 : 0.066, toe = female ? 0.166 : 0.162;
  const double toe_out = female ? 0.035 : 0.062;
  for (int side = 0; side < 2; ++side)
    for (int j = 0; j < 41; ++j)
      for (int i = 0; i < 51; ++i) {
        const double z = 0.015 + 0.005 * j, ax = 0.055 + 0.005 * i;
        const double along = (z - 0.015) / (toe - 0.015);
        const double hw = half_w * (1.0 - 0.45 * std::pow(std::clamp(along, 0.0, 1.0), 3.0));
        const double centre = foot_x + toe_out * std::clamp((z + 0.058) / 0.22, 0.0, 1.0);
        const double dx = (ax - centre) / hw;
        double top = 0.0;
        if (along <= 1.0 && std::abs(dx) < 1.0)
          top = 0.012 + (0.058 * std::pow(1.0 - along, 0.8) + 0.004) * std::sqrt(1.0 - dx * dx);
        v[(side == 0 ? 6985 : 9076) + j * 51 + i] = mm(top);
      }
  return v;
}

std::uint64_t fnv1a64(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

void write_table(std::ostringstream& out, const char* name, const std::vector<std::int16_t>& v) {
  out << "constexpr std::int16_t " << name << "[" << v.size() << "] = {";
  for (std::size_t i = 0; i < v.size(); ++i) out << (i % 24 == 0 ? "\n    " : "") << v[i] << ",";
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: garment_data_gen <out_dir>\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::uint8_t> data(ROWS * ROW_BYTES);
  for (std::size_t r = 0; r < ROWS; ++r) garment_row(r, data.data() + r * ROW_BYTES);
  const std::string bin = dir + "/garment_data.bin";
  {
    std::ofstream f(bin, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) {
      std::cerr << "garment_data_gen: cannot write " << bin << "\n";
      return 1;
    }
  }
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(fnv1a64(data)));

  std::ostringstream cpp;
  cpp << "// Generated by garment_data_gen. Do not edit.\n"
         "#include <cstdint>\n\n#include \"garment_data_blob.hpp\"\n\n"
         "// The data table is linked in as bytes; the digest in the assembly text\n"
         "// makes a changed table change this translation unit too.\n"
         "__asm__(\".section .rodata\\n\"\n"
         "        \".balign 64\\n\"\n"
         "        \".globl kelvo_garment_data_blob\\n\"\n"
         "        \".type kelvo_garment_data_blob, @object\\n\"\n"
         "        \"kelvo_garment_data_blob:\\n\"\n"
         "        \".incbin \\\""
      << bin << "\\\"\\n\"\n"
      << "        \".size kelvo_garment_data_blob, " << data.size() << "\\n\"\n"
      << "        \"# fnv1a64 " << digest << "\\n\"\n"
      << "        \".previous\\n\");\n\n"
         "extern \"C\" const std::uint8_t kelvo_garment_data_blob[];\n\n"
         "namespace kelvo::garments::detail {\n\nnamespace {\n";
  write_table(cpp, "MALE_SURFACE", body_surface(false));
  write_table(cpp, "FEMALE_SURFACE", body_surface(true));
  cpp << "}  // namespace\n\n"
         "const std::uint8_t* garment_data_blob() noexcept { return kelvo_garment_data_blob; }\n"
         "const std::int16_t* body_surface_table(bool female) noexcept { return female ? FEMALE_SURFACE : MALE_SURFACE; }\n\n"
         "}  // namespace kelvo::garments::detail\n";
  const std::string path = dir + "/garment_tables.cpp";
  // Rewrite only on change so an unchanged table does not recompile.
  std::string old;
  {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    old = s.str();
  }
  if (old != cpp.str()) {
    std::ofstream f(path);
    f << cpp.str();
    if (!f) {
      std::cerr << "garment_data_gen: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
