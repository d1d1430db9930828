// Writes the DFG lookup table of image-based specular lighting:
//
//   dfg_lut_gen <out file>   ->  a 64 x 64 Rg16Float KTX2 file (Zstandard)
//
// Texel (i, j) holds, for N.V = (i + 0.5) / 64 and perceptual roughness
// r = (j + 0.5) / 64 (the texel centres the shader's lookup lands on), the
// split-sum scale (red) and bias (green) of the specular lobe:
//   scale = E[(1 - Fc) w],  bias = E[Fc w],  Fc = (1 - V.H)^5,
//   w = Vis(N.V, N.L) * 4 * N.L * V.H / N.H
// over half vectors H drawn from the GGX distribution of alpha =
// clamp(r, 0.089, 1)^2, Vis the height-correlated Smith visibility of the
// shading model. The estimate uses a 65536-point Hammersley set per texel
// (4096 points leave errors of 4e-3 at grazing N.V); the half vectors depend
// on the roughness only, so each row draws them once. The same bytes on
// every build.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fw/image_io/ktx2.hpp"
#include "fw/image_io/texel_packing.hpp"
#include "kelvo/platform/atomic_file.hpp"

namespace {

constexpr std::uint32_t SIZE = 64;
constexpr std::uint32_t SAMPLES = 65536;
constexpr double PI = 3.14159265358979323846;

double radical_inverse(std::uint32_t bits) {
  bits = (bits << 16u) | (bits >> 16u);
  bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
  bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
  bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
  bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
  return static_cast<double>(bits) * 2.3283064365386963e-10;
}

double visibility(double alpha, double n_dot_v, double n_dot_l) {
  const double a2 = alpha * alpha;
  const double lambda_v = n_dot_l * std::sqrt((n_dot_v - a2 * n_dot_v) * n_dot_v + a2);
  const double lambda_l = n_dot_v * std::sqrt((n_dot_l - a2 * n_dot_l) * n_dot_l + a2);
  return 0.5 / (lambda_v + lambda_l);
}

// One roughness row's half vectors (x and z; V lies in the xz plane, so y
// never enters).
struct HalfVectors {
  double alpha = 0.0;
  std::vector<double> x, z;
};

HalfVectors half_vectors(double perceptual_roughness) {
  const double c = std::fmin(std::fmax(perceptual_roughness, 0.089), 1.0);
  HalfVectors h;
  h.alpha = c * c;
  h.x.resize(SAMPLES);
  h.z.resize(SAMPLES);
  for (std::uint32_t s = 0; s < SAMPLES; ++s) {
    const double u = (static_cast<double>(s) + 0.5) / SAMPLES, w = radical_inverse(s);
    const double phi = 2.0 * PI * u;
    const double cos_t = std::sqrt((1.0 - w) / (1.0 + (h.alpha * h.alpha - 1.0) * w));
    h.x[s] = std::sqrt(1.0 - cos_t * cos_t) * std::cos(phi);
    h.z[s] = cos_t;
  }
  return h;
}

void integrate(double n_dot_v, const HalfVectors& h, double& scale, double& bias) {
  const double vx = std::sqrt(1.0 - n_dot_v * n_dot_v), vz = n_dot_v;
  double a = 0.0, b = 0.0;
  for (std::uint32_t s = 0; s < SAMPLES; ++s) {
    const double hx = h.x[s], hz = h.z[s];
    const double v_dot_h = vx * hx + vz * hz;
    const double n_dot_l = 2.0 * v_dot_h * hz - vz;
    if (n_dot_l <= 0.0 || v_dot_h <= 0.0) continue;
    const double weight = visibility(h.alpha, n_dot_v, n_dot_l) * 4.0 * n_dot_l * v_dot_h / hz;
    const double m = 1.0 - v_dot_h, m2 = m * m;
    const double fc = m2 * m2 * m;
    a += (1.0 - fc) * weight;
    b += fc * weight;
  }
  scale = a / SAMPLES;
  bias = b / SAMPLES;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dfg_lut_gen <out file>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::vector<std::uint8_t> data(static_cast<std::size_t>(SIZE) * SIZE * 4);
  for (std::uint32_t j = 0; j < SIZE; ++j) {
    const HalfVectors h = half_vectors((j + 0.5) / SIZE);
    for (std::uint32_t i = 0; i < SIZE; ++i) {
      double scale = 0.0, bias = 0.0;
      integrate((i + 0.5) / SIZE, h, scale, bias);
      const std::uint16_t h[2] = {fw::f32_to_f16(static_cast<float>(scale)), fw::f32_to_f16(static_cast<float>(bias))};
      std::memcpy(&data[(static_cast<std::size_t>(j) * SIZE + i) * 4], h, sizeof h);
    }
  }
  fw::Image image;
  image.texture_descriptor.size = {SIZE, SIZE, 1};
  image.texture_descriptor.dimension = fw::TextureDimension::D2;
  image.texture_descriptor.format = fw::TextureFormat::Rg16Float;
  image.texture_descriptor.mip_level_count = 1;
  image.data_order = fw::TextureDataOrder::MipMajor;
  image.data = std::move(data);
  const auto file = fw::encode_ktx2(image, {.supercompression = fw::Ktx2Supercompression::Zstandard, .zstd_level = 19});
  if (!file) {
    std::fprintf(stderr, "dfg_lut_gen: %s: %s\n", out.c_str(), std::string(fw::to_string(file.error())).c_str());
    return 1;
  }
  const auto bytes = std::as_bytes(std::span(file->data(), file->size()));
  if (auto error = kelvo::platform::write_atomic(out, bytes)) {
    std::fprintf(stderr, "dfg_lut_gen: %s: %s\n", out.c_str(), error->message.c_str());
    return 1;
  }
  return 0;
}
