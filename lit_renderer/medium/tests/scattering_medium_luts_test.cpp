// The scattering medium's lookup tables: single texels at n = m = 1, a term
// without a phase value adding to the density only, both label sets, and
// the uploaded textures read back equal to the CPU texels.

#include "kelvo/lit_renderer/medium/scattering_medium_luts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::lit_renderer {
namespace {

// A texel function that takes the same steps as `scattering_lut_texel`
// (altitude s and phase coordinate c of the texel, c mapped to the cosine
// sign(c)(1 - (1 - |c|)^2), the terms' falloff x scattering x phase summed)
// and also records what it was asked, which the real one cannot.
struct StandInTexel {
  // Not owned, and null when no record is wanted. It is a pointer because the functor is copied
  // into a `std::function`: the copies then append to the caller's one vector, even from a const
  // call operator.
  std::vector<std::pair<float, float>>* asked = nullptr;  // (s, cosine)
  fw::Vec4 operator()(std::uint32_t index, std::uint32_t n, std::uint32_t m, std::span<const ScatteringTerm> terms) const {
    const std::uint32_t x = index % n, y = index / n;
    const float s = (static_cast<float>(x) + 0.5f) / static_cast<float>(n);
    const float c = 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(m) - 1.0f;
    const float a = 1.0f - std::fabs(c);
    const float cosine = (c >= 0.0f ? 1.0f : -1.0f) * (1.0f - a * a);
    // Recorded before the terms are looked at, so there is one entry per texel however many terms
    // there are.
    if (asked) asked->emplace_back(s, cosine);
    fw::Vec3 sum{};
    for (const ScatteringTerm& t : terms) {
      if (const auto p = t.phase(cosine)) sum += t.scattering * *p * t.falloff(s);
    }
    return {sum.x, sum.y, sum.z, 0.0f};
  }
};

// Builds a term whose falloff drops linearly from `falloff_scale` at s = 0 to 0 at s = 1. The
// three phase components differ, and the first depends on the cosine, so swapped channels or a
// wrong angle change the result.
ScatteringTerm term(float falloff_scale, fw::Vec3 absorption, fw::Vec3 scattering, bool has_phase) {
  ScatteringTerm t;
  t.falloff = [falloff_scale](float s) { return falloff_scale * (1.0f - s); };
  t.phase = [has_phase](float cosine) -> std::optional<fw::Vec3> {
    // The phase function itself is still set here; it is its answer that is empty, which is the
    // case the texel function has to skip.
    if (!has_phase) return std::nullopt;
    return fw::Vec3{1.0f + cosine, 2.0f, 3.0f};
  };
  t.absorption = absorption;
  t.scattering = scattering;
  return t;
}

// With one texel per axis, s = 0.5 and c = 2 x 0.5 / 1 - 1 = 0, so every expected value can be
// worked out by hand.
TEST(ScatteringMediumLuts, one_by_one_tables_hold_the_texels_at_the_middle_and_cosine_zero) {
  ScatteringMediumDescription medium;
  medium.falloff_resolution = 1;
  medium.phase_resolution = 1;
  medium.terms = {term(2.0f, {0.1f, 0.2f, 0.3f}, {1.0f, 2.0f, 4.0f}, true)};
  const auto density = scattering_medium_density_texels(medium);
  ASSERT_EQ(density.size(), 2u);
  EXPECT_EQ(density[0], (fw::Vec4{0.1f, 0.2f, 0.3f, 0.0f} * 1.0f));  // falloff(0.5) = 2 x 0.5
  // The density is 1 here, so row 1 is the scattering colour unchanged.
  EXPECT_EQ(density[1], (fw::Vec4{1.0f, 2.0f, 4.0f, 0.0f}));
  std::vector<std::pair<float, float>> asked;
  const auto scattering = scattering_medium_scattering_texels(medium, StandInTexel{&asked});
  ASSERT_EQ(asked.size(), 1u);
  // c = 0 takes the positive sign and a = 1, so the cosine is 1 - 1 = 0.
  EXPECT_EQ(asked[0], (std::pair<float, float>{0.5f, 0.0f}));
  ASSERT_EQ(scattering.size(), 1u);
  // Scattering (1, 2, 4) times phase (1, 2, 3) times density 1, since the phase at cosine 0 is (1
  // + 0, 2, 3).
  EXPECT_EQ(scattering[0], (fw::Vec4{1.0f, 4.0f, 12.0f, 0.0f}));
}

TEST(ScatteringMediumLuts, a_term_without_a_phase_value_adds_to_the_density_only) {
  ScatteringMediumDescription medium;
  medium.falloff_resolution = 4;
  medium.phase_resolution = 2;
  const ScatteringTerm with_phase = term(1.0f, {0.5f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, true);
  // The large scattering of 8 would show clearly if this term reached the scattering table.
  const ScatteringTerm without = term(1.0f, {0.0f, 0.25f, 0.0f}, {8.0f, 8.0f, 8.0f}, false);
  medium.terms = {with_phase, without};
  const auto density = scattering_medium_density_texels(medium);
  const auto scattering = scattering_medium_scattering_texels(medium, StandInTexel{});
  ScatteringMediumDescription alone = medium;
  alone.terms = {with_phase};
  // Baking with the phaseless term must give exactly the table baked without it.
  EXPECT_EQ(scattering, scattering_medium_scattering_texels(alone, StandInTexel{}));
  for (std::uint32_t x = 0; x < 4; ++x) {
    // f runs 0.875, 0.625, 0.375, 0.125 over x. These values and the colours are exact in binary,
    // so the sums can be compared for equality without a tolerance.
    const float f = 1.0f - (static_cast<float>(x) + 0.5f) / 4.0f;
    // The terms absorb in different channels, 0.5 in x and 0.25 in y, so each one's share can be
    // seen on its own.
    EXPECT_EQ(density[x], (fw::Vec4{0.5f * f, 0.25f * f, 0.0f, 0.0f})) << x;
    // 9 is 1 + 8: both terms scatter in the density table, the phaseless one included. Row 1
    // begins at element 4 because n = 4.
    EXPECT_EQ(density[4 + x], (fw::Vec4{9.0f * f, 9.0f * f, 9.0f * f, 0.0f})) << x;
  }
}

// A missing label falls back to "scattering_medium", a given one replaces that base, and the four
// suffixes stay the same.
TEST(ScatteringMediumLuts, media_with_and_without_a_label_name_their_tables) {
  const ScatteringMediumLabels plain = scattering_medium_labels(std::nullopt);
  EXPECT_EQ(plain.density_lut, "scattering_medium_density_lut");
  EXPECT_EQ(plain.density_lut_view, "scattering_medium_density_lut_view");
  EXPECT_EQ(plain.scattering_lut, "scattering_medium_scattering_lut");
  EXPECT_EQ(plain.scattering_lut_view, "scattering_medium_scattering_lut_view");
  const ScatteringMediumLabels named = scattering_medium_labels("earth");
  EXPECT_EQ(named.density_lut, "earth_density_lut");
  EXPECT_EQ(named.density_lut_view, "earth_density_lut_view");
  EXPECT_EQ(named.scattering_lut, "earth_scattering_lut");
  EXPECT_EQ(named.scattering_lut_view, "earth_scattering_lut_view");
}

// Undoes the packing done for the upload, 16 bytes to a texel. A trailing part of a texel would be
// dropped by the division.
std::vector<fw::Vec4> as_texels(const std::vector<std::byte>& bytes) {
  std::vector<fw::Vec4> out(bytes.size() / 16);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float f[4];
    std::memcpy(f, bytes.data() + 16 * i, 16);
    out[i] = {f[0], f[1], f[2], f[3]};
  }
  return out;
}

// The expected texels come from the same CPU functions that the build uses, so this checks
// packing, texture size, format and upload; the formulas are checked by the tests above.
TEST(ScatteringMediumLuts, the_uploaded_tables_read_back_equal_to_the_cpu_texels) {
  render::testing::PipelineTestGpu gpu("scattering medium");
  ScatteringMediumDescription medium;
  medium.label = "earth";
  medium.falloff_resolution = 16;
  medium.phase_resolution = 8;
  // The second term has no phase value, so it enters the density table only. Width, height and the
  // two row counts all differ, so exchanged sizes would be noticed.
  medium.terms = {term(1.0f, {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, true), term(3.0f, {1, 1, 1}, {2, 2, 2}, false)};
  const auto want_density = scattering_medium_density_texels(medium);
  const auto want_scattering = scattering_medium_scattering_texels(medium, StandInTexel{});
  const ScatteringMediumLuts luts = build_scattering_medium_luts(medium, gpu.device, gpu.queue, StandInTexel{});
  EXPECT_EQ(luts.falloff_resolution, 16u);
  EXPECT_EQ(luts.phase_resolution, 8u);
  EXPECT_EQ(luts.density_lut.object.size(), (gpu_core::Extent3d{16, 2, 1}));
  EXPECT_EQ(luts.scattering_lut.object.size(), (gpu_core::Extent3d{16, 8, 1}));
  EXPECT_EQ(luts.scattering_lut.object.format(), gpu_core::TextureFormat::Rgba32Float);
  // Masking with the flag checks that binding is allowed and leaves room for other usage bits on
  // the texture.
  EXPECT_EQ(luts.scattering_lut.object.usage() & gpu_core::texture_usage::TEXTURE_BINDING,
            gpu_core::texture_usage::TEXTURE_BINDING);
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
  (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  // The reads come after the empty submit and the poll, so that uploads still waiting in the queue
  // are carried out first. Equality is exact because 32-bit floats are stored without conversion.
  EXPECT_EQ(as_texels(gpu.core().debug_read_texture(luts.density_lut.object.id())), want_density);
  EXPECT_EQ(as_texels(gpu.core().debug_read_texture(luts.scattering_lut.object.id())), want_scattering);
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
