// Writes the three tonemapping lookup tables:
//
//   tonemap_lut_gen <out dir>   ->  blender_filmic.ktx2, agx.ktx2, tony_mc_mapface.ktx2
//
// A texel at normalised coordinate (r, g, b) holds the display value (linear,
// 0..1) of the encoded input (r, g, b). Texel i of n on an axis stands for
// the encoded value i / (n - 1), the coordinate the shader's lookup maps onto
// that texel's centre. The curves are analytic stand-ins for the three
// transforms, each over its own input encoding: per channel, monotone,
// black for the smallest encoded input and below 1 everywhere.
//   - Filmic: a 23-stop log2 window around mid-grey (2⁻¹¹ to 2¹²); a logistic
//     contrast curve in log space pivoting at mid-grey.
//   - AgX: a 16.5-stop window (2⁻¹⁰ to 2^6.5) after the inset matrix; a
//     sigmoid in the log encoding.
//   - Tony McMapface: Reinhard-encoded, x = c / (c + 1); an exponential
//     shoulder on the decoded stimulus.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/image_io/ktx2.hpp"
#include "fw/image_io/texel_packing.hpp"

namespace {

// Display values are written as linear light; the curves below shape
// display-encoded values, decoded with a 2.2 power.
double to_linear(double display) { return std::pow(display, 2.2); }

// Logistic through the log window, rescaled so the window's ends map to
// exactly 0 and 1.
double filmic_curve(double e) {
  constexpr double PIVOT = 11.0 / 23.0;  // mid-grey's place in the window
  constexpr double SLOPE = 9.0;
  auto logistic = [](double x) { return 1.0 / (1.0 + std::exp(-SLOPE * (x - PIVOT))); };
  const double lo = logistic(0.0), hi = logistic(1.0);
  return to_linear((logistic(e) - lo) / (hi - lo) * 0.98);
}

double agx_curve(double e) {
  constexpr double POWER = 2.2;
  const double a = std::pow(e, POWER), b = std::pow(1.0 - e, POWER);
  return to_linear(a / (a + b));
}

double tony_curve(double x) {
  if (x >= 1.0) return 1.0 - 1e-3;
  const double stimulus = x / (1.0 - x);
  return to_linear((1.0 - std::exp(-1.6 * stimulus)) * (1.0 - 1e-3));
}

template <class Curve, class Write>
std::vector<std::uint8_t> fill(std::uint32_t n, std::uint32_t texel_bytes, Curve curve, Write write) {
  std::vector<double> axis(n);
  for (std::uint32_t i = 0; i < n; ++i) axis[i] = curve(static_cast<double>(i) / static_cast<double>(n - 1));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(n) * n * n * texel_bytes);
  std::size_t at = 0;
  for (std::uint32_t b = 0; b < n; ++b) {
    for (std::uint32_t g = 0; g < n; ++g) {
      for (std::uint32_t r = 0; r < n; ++r, at += texel_bytes) {
        write(&data[at], static_cast<float>(axis[r]), static_cast<float>(axis[g]), static_cast<float>(axis[b]));
      }
    }
  }
  return data;
}

void write_rgba16f(std::uint8_t* p, float r, float g, float b) {
  const std::uint16_t h[4] = {fw::f32_to_f16(r), fw::f32_to_f16(g), fw::f32_to_f16(b), fw::f32_to_f16(1.0f)};
  std::memcpy(p, h, sizeof h);
}

void write_rgb9e5(std::uint8_t* p, float r, float g, float b) {
  const std::uint32_t v = fw::pack_rgb9e5(r, g, b);
  std::memcpy(p, &v, sizeof v);
}

bool write_table(const std::filesystem::path& path, std::uint32_t n, fw::TextureFormat format,
                 std::vector<std::uint8_t> data) {
  fw::Image image;
  image.texture_descriptor.size = {n, n, n};
  image.texture_descriptor.dimension = fw::TextureDimension::D3;
  image.texture_descriptor.format = format;
  image.texture_descriptor.mip_level_count = 1;
  image.data_order = fw::TextureDataOrder::MipMajor;
  image.data = std::move(data);
  const auto file = fw::encode_ktx2(image, {.supercompression = fw::Ktx2Supercompression::Zstandard, .zstd_level = 19});
  if (!file) {
    std::fprintf(stderr, "tonemap_lut_gen: %s: %s\n", path.c_str(), std::string(fw::to_string(file.error())).c_str());
    return false;
  }
  const std::filesystem::path partial = path.string() + ".partial";
  std::FILE* f = std::fopen(partial.c_str(), "wb");
  if (!f) {
    std::perror(partial.c_str());
    return false;
  }
  const bool ok = std::fwrite(file->data(), 1, file->size(), f) == file->size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(partial.c_str());
    return false;
  }
  std::filesystem::rename(partial, path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tonemap_lut_gen <out dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const bool ok =
      write_table(out / "blender_filmic.ktx2", 64, fw::TextureFormat::Rgba16Float, fill(64, 8, filmic_curve, write_rgba16f)) &&
      write_table(out / "agx.ktx2", 32, fw::TextureFormat::Rgba16Float, fill(32, 8, agx_curve, write_rgba16f)) &&
      write_table(out / "tony_mc_mapface.ktx2", 48, fw::TextureFormat::Rgb9e5Ufloat, fill(48, 4, tony_curve, write_rgb9e5));
  return ok ? 0 : 1;
}
