// The framework medium as the renderer bakes it: the earth-like air's
// density rows at the ground and the ozone layer, its scattering table by
// the shared texel formula, and the resolutions refused before any texture
// is made.

#include "kelvo/lit_renderer/medium/scattering_medium.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/lit_renderer/medium/gpu_scattering_medium.hpp"
#include "kelvo/lit_renderer/medium/scattering_lut_texel.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

TEST(ScatteringMedium, the_earthlike_air_bakes_its_density_rows_by_height) {
  // F counts the height columns and 8 the phase rows. The density table has two rows of F texels,
  // absorption first and scattering second, hence the 2 * F checked below.
  constexpr std::uint32_t F = 100;
  const ScatteringMediumDescription d = scattering_medium_description(fw::ScatteringMedium::earthlike(F, 8));
  EXPECT_EQ(d.label, "earthlike_atmosphere");
  ASSERT_EQ(d.terms.size(), 3u);
  const std::vector<fw::Vec4> density = scattering_medium_density_texels(d);
  ASSERT_EQ(density.size(), 2u * F);
  // Column F - 1 is 0.5 km above the ground (t = 0.995), column 74 at
  // 25.5 km, near the ozone peak.
  const float h0 = 500.0f;
  // Texel i sits at t = (i + 0.5) / F over 100 km, counted from the top down, so F - 1 = 99 gives
  // t = 0.995 and 500 m. The same column in the second row is F + 99 = 2 * F - 1.
  const fw::Vec4 absorption_low = density[F - 1];
  const fw::Vec4 scattering_low = density[2 * F - 1];
  // Two terms add up here, with scale heights of 8000 m and 1200 m. At 500 m their falloffs are
  // about 0.939 and 0.659, giving roughly 33.7e-6.
  EXPECT_NEAR(scattering_low.z, 33.1e-6f * std::exp(-h0 / 8000.0f) + 3.996e-6f * std::exp(-h0 / 1200.0f), 1e-9f);
  // No ozone part is expected: its tent gives 1 - 24500 / 15000, which is below zero at this
  // height and must count as nothing instead of lowering the sum.
  EXPECT_NEAR(absorption_low.y, 4.4e-6f * std::exp(-h0 / 1200.0f), 1e-10f);
  const float h1 = 25'500.0f;
  // A tent centred on 25 km that reaches zero 15 km to either side; at 25.5 km it is 1 - 500 /
  // 15000, about 0.967.
  const float ozone = 1.0f - std::fabs(h1 - 25'000.0f) / 15'000.0f;
  EXPECT_NEAR(density[74].y, 1.881e-6f * ozone + 4.4e-6f * std::exp(-h1 / 1200.0f), 1e-10f);
  EXPECT_EQ(absorption_low.w, 0.0f);

  // The scattering table: ozone adds nothing, the haze peaks forwards.
  const std::vector<fw::Vec4> table = scattering_medium_scattering_texels(d, &scattering_lut_texel);
  ASSERT_EQ(table.size(), F * 8u);
  // Rows run along the phase axis, F texels each. Index 99 is the ground column of row 0
  // (backward) and 799 the same column of row 7 (forward), so just the direction differs.
  const fw::Vec4 backward = table[F - 1];
  const fw::Vec4 forward = table[7 * F + F - 1];
  EXPECT_GT(forward.x, 5.0f * backward.x);
}

TEST(ScatteringMedium, resolutions_of_zero_or_past_the_texture_limit_are_refused) {
  // The limit is inclusive: 8192 passes on both axes and 8193 fails. Each refused row has one bad
  // axis, so the message must name that one.
  const struct {
    std::uint32_t f, p;
    const char* refusal;
  } rows[] = {{256, 256, nullptr},
              {0, 256, "falloff resolution 0 is outside 1..8192"},
              {256, 0, "phase resolution 0 is outside 1..8192"},
              {8193, 4, "falloff resolution 8193 is outside 1..8192"},
              {8192, 8192, nullptr}};
  for (const auto& r : rows) {
    const auto refusal = scattering_medium_refusal(fw::ScatteringMedium::earthlike(r.f, r.p), 8192);
    if (r.refusal == nullptr) {
      // The streamed text is evaluated only when the check fails, which is when the optional holds
      // a message to read.
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value()) << r.f << "x" << r.p;
      EXPECT_EQ(*refusal, r.refusal);
    }
  }
}

TEST(GpuScatteringMedium, prepares_both_tables_with_labels_and_refuses_sizes_the_device_cannot_make) {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::RenderQueue{gpu.pair.second});
  const auto id = fw::AssetId<fw::ScatteringMedium>::from_index(1, 0);
  const auto prepared = GpuScatteringMedium::prepare(fw::ScatteringMedium::earthlike(8, 4), id, render, nullptr);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->terms.size(), 3u);
  EXPECT_EQ(prepared->luts.falloff_resolution, 8u);
  EXPECT_EQ(prepared->luts.phase_resolution, 4u);
  EXPECT_EQ(prepared->luts.density_lut.object.size().width, 8u);
  // Height 2 is the absorption and scattering rows; the scattering table's height of 4 is the
  // phase resolution.
  EXPECT_EQ(prepared->luts.density_lut.object.size().height, 2u);
  EXPECT_EQ(prepared->luts.scattering_lut.object.size().height, 4u);
  EXPECT_FALSE(GpuScatteringMedium::upload_size(fw::ScatteringMedium{}).has_value());

  // One axis is bad in each pair: zero in the first two, and 1,048,576 texels in the third, too
  // wide for the device.
  for (const fw::UVec2 bad : {fw::UVec2{0, 4}, fw::UVec2{8, 0}, fw::UVec2{1u << 20, 4}}) {
    fw::ScatteringMedium m = fw::ScatteringMedium::earthlike(bad.x, bad.y);
    const auto refused = GpuScatteringMedium::prepare(m, id, render, nullptr);
    ASSERT_FALSE(refused.has_value()) << bad.x << "x" << bad.y;
    // The size belongs to the asset, so preparing it again would fail the same way; the error must
    // not ask for a retry.
    EXPECT_FALSE(refused.error().is_retry());
  }
  const ScatteringMediumMissingError missing{fw::UntypedAssetId(id)};
  const std::string text = display(missing);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // id's own text is left unchecked.
  EXPECT_EQ(text.rfind("ScatteringMedium missing with id ", 0), 0u);
  EXPECT_TRUE(text.ends_with(": make sure the asset was not removed."));
}

}  // namespace
}  // namespace kelvo::lit_renderer
