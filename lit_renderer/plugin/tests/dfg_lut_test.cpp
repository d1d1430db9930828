/*
 * Checks the embedded DFG table from two sides: decoded texels against a slow direct integration,
 * and the raw file header and sampler settings against fixed values. The integration hands back
 * two terms through its out parameters, which are compared with the two half floats of each
 * sampled texel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fw/image_io/texel_packing.hpp"
#include "kelvo/lit_renderer/plugin/pbr_plugin.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr double PI = 3.14159265358979323846;

// The split-sum integral by plain quadrature over light directions (not
// importance sampling): a midpoint rule in (cos theta_l, phi) over the upper
// hemisphere, fine enough for the rough lobes checked here.
void reference(double n_dot_v, double perceptual_roughness, double& scale, double& bias) {
  // The floor keeps a2 above zero; with a2 = 0, the lobe at n_dot_h = 1 would be 0/0. The lowest
  // row tested, 24, has roughness 24.5/64 = 0.383, so the floor does not act there.
  const double c = std::fmin(std::fmax(perceptual_roughness, 0.089), 1.0);
  const double alpha = c * c, a2 = alpha * alpha;
  const double vx = std::sqrt(1.0 - n_dot_v * n_dot_v), vz = n_dot_v;
  constexpr int N_THETA = 600, N_PHI = 600;
  double s = 0.0, b = 0.0;
  for (int i = 0; i < N_THETA; ++i) {
    const double lz = (i + 0.5) / N_THETA;  // cos theta_l, uniform: d(omega) = d(cos) d(phi)
    const double sin_l = std::sqrt(1.0 - lz * lz);
    for (int j = 0; j < N_PHI; ++j) {
      const double phi = 2.0 * PI * (j + 0.5) / N_PHI;
      const double lx = sin_l * std::cos(phi), ly = sin_l * std::sin(phi);
      double hx = lx + vx, hy = ly, hz = lz + vz;
      const double len = std::sqrt(hx * hx + hy * hy + hz * hz);
      hx /= len, hy /= len, hz /= len;
      // The view vector has no y component, so v_dot_h needs only two products.
      const double n_dot_h = hz, v_dot_h = vx * hx + vz * hz;
      const double d = a2 / (PI * std::pow(n_dot_h * n_dot_h * (a2 - 1.0) + 1.0, 2.0));
      const double lv = lz * std::sqrt((n_dot_v - a2 * n_dot_v) * n_dot_v + a2);
      const double ll = n_dot_v * std::sqrt((lz - a2 * lz) * lz + a2);
      // This already includes the division by 4 N.L N.V, so the weight below multiplies by lz
      // alone.
      const double vis = 0.5 / (lv + ll);
      const double fc = std::pow(1.0 - v_dot_h, 5.0);
      const double f = d * vis * lz * (2.0 * PI / N_PHI) * (1.0 / N_THETA);
      // Schlick's F0 + (1 - F0) * fc regroups as F0 * (1 - fc) + fc, giving a factor on F0 and an
      // offset.
      s += (1.0 - fc) * f;
      b += fc * f;
    }
  }
  scale = s;
  bias = b;
}

TEST(DfgLut, the_embedded_table_decodes_to_64_by_64_two_half_floats_matching_an_integration) {
  const fw::Image lut = dfg_lut_image();
  EXPECT_EQ(lut.texture_descriptor.size, (fw::Extent3d{64, 64, 1}));
  EXPECT_EQ(lut.texture_descriptor.format, fw::TextureFormat::Rg16Float);
  ASSERT_TRUE(lut.data.has_value());
  ASSERT_EQ(lut.data->size(), std::size_t{64} * 64 * 4);
  // Sixteen texels over the rough half of the table and the whole N.V range.
  const std::uint32_t columns[] = {6, 21, 42, 63}, rows[] = {24, 36, 48, 63};
  for (std::uint32_t j : rows) {
    for (std::uint32_t i : columns) {
      std::uint16_t h[2];
      // Rows are tightly packed at 4 bytes a texel: column 21, row 36 starts at (36 * 64 + 21) * 4
      // = 9300.
      std::memcpy(h, lut.data->data() + (std::size_t{j} * 64 + i) * 4, sizeof h);
      double scale = 0.0, bias = 0.0;
      // Texel centres: columns run over N.V, rows over perceptual roughness.
      reference((i + 0.5) / 64.0, (j + 0.5) / 64.0, scale, bias);
      EXPECT_NEAR(fw::f16_to_f32(h[0]), scale, 1e-3) << "texel " << i << ", " << j;
      EXPECT_NEAR(fw::f16_to_f32(h[1]), bias, 1e-3) << "texel " << i << ", " << j;
    }
  }
}

TEST(DfgLut, the_file_header_names_rg16_float_zstandard_and_the_sampler_is_linear_clamped) {
  const auto bytes = dfg_lut_bytes();
  // Must stop the test on short data, since the copies below read up to byte 48.
  ASSERT_GT(bytes.size(), 80u);
  std::uint32_t vk_format = 0, scheme = 0;
  std::memcpy(&vk_format, bytes.data() + 12, 4);
  std::memcpy(&scheme, bytes.data() + 44, 4);
  EXPECT_EQ(vk_format, 83u);
  EXPECT_EQ(scheme, 2u);
  const fw::SamplerDescriptor s = dfg_lut_sampler();
  EXPECT_EQ(s.mag_filter, fw::FilterMode::Linear);
  EXPECT_EQ(s.mipmap_filter, fw::FilterMode::Linear);
  EXPECT_EQ(s.address_mode_w, fw::AddressMode::ClampToEdge);
  EXPECT_EQ(s.lod_max_clamp, 32.0f);
  EXPECT_FALSE(s.compare.has_value());
}

}  // namespace
}  // namespace kelvo::lit_renderer
