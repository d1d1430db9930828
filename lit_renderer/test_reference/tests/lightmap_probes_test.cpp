/*
 * Checks the reference lightmap and light probe functions against values worked out by hand. The
 * lightmap tests go from the B-spline weights, through the pairs that merge four taps into two, to
 * bilinear and bicubic sampling of a single bright texel. The probe tests start with the weight
 * inside one unit cube and then look up overlapping probes, with and without an index list.
 */
#include "kelvo/lit_renderer/reference/lightmap_probes.hpp"

#include <gtest/gtest.h>

namespace kelvo::lit_renderer::reference {
namespace {

TEST(LightmapReference, b_spline_weights_sum_to_one_and_do_not_interpolate_at_texel_centres) {
  struct Row {
    float a, w0, w1, w2, w3;
  };
  for (const Row& r : {Row{0.0f, 1.0f / 6, 4.0f / 6, 1.0f / 6, 0.0f}, Row{0.5f, 1.0f / 48, 23.0f / 48, 23.0f / 48, 1.0f / 48},
                       Row{1.0f, 0.0f, 1.0f / 6, 4.0f / 6, 1.0f / 6}}) {
    EXPECT_NEAR(lightmap_w0(r.a), r.w0, 1e-6f) << r.a;
    EXPECT_NEAR(lightmap_w1(r.a), r.w1, 1e-6f) << r.a;
    EXPECT_NEAR(lightmap_w2(r.a), r.w2, 1e-6f) << r.a;
    EXPECT_NEAR(lightmap_w3(r.a), r.w3, 1e-6f) << r.a;
    EXPECT_NEAR(lightmap_g0(r.a) + lightmap_g1(r.a), 1.0f, 1e-6f);
  }
  // At f = 0: g0 = 5/6, g1 = 1/6, taps at -0.2 and 1.
  EXPECT_NEAR(lightmap_g0(0.0f), 5.0f / 6.0f, 1e-6f);
  // g0 merges w0 and w1, and g1 merges w2 and w3. Each tap sits at its pair's weighted mean: (-1 *
  // 1/6 + 0 * 4/6) / (5/6) = -0.2.
  EXPECT_NEAR(lightmap_g1(0.0f), 1.0f / 6.0f, 1e-6f);
  EXPECT_FLOAT_EQ(lightmap_h0_approx(0.0f), -0.2f);
  EXPECT_FLOAT_EQ(lightmap_h1_approx(0.0f), 1.0f);
}

TEST(LightmapReference, the_full_rectangle_maps_uv_unchanged_and_bicubic_blends_neighbours) {
  // Each 32-bit word packs two 16-bit coordinates, so 0 and 0xFFFFFFFF span 0 to 65535 / 65535 = 1
  // on both axes.
  const Vec2 same = lightmap_uv(0, 0xFFFFFFFFu, {0.3f, 0.7f});
  EXPECT_FLOAT_EQ(same.x, 0.3f);
  EXPECT_FLOAT_EQ(same.y, 0.7f);
  // Beyond 0-1 the rectangle extrapolates.
  EXPECT_FLOAT_EQ(lightmap_uv(0, 0x80008000u, {2.0f, 0.0f}).x, 2.0f * (32768.0f / 65535.0f));
  // One bright texel on a 16 x 16 map: bilinear at its centre reads it
  // exactly, bicubic spreads it to the neighbours.
  Texture2d t{16, 16, std::vector<Vec4>(256, Vec4{0, 0, 0, 1})};
  t.texels[5 * 16 + 7] = {1, 1, 1, 1};
  const Vec2 centre{7.5f / 16, 5.5f / 16};
  EXPECT_FLOAT_EQ(lightmap_sample(t, {}, centre, false).x, 1.0f);
  const float cubic = lightmap_sample(t, {}, centre, true).x;
  // At a texel centre its own weight is 4/6 per axis, about 0.444 in all; a direct neighbour gets
  // 1/6 * 4/6, about 0.111.
  EXPECT_NEAR(cubic, (4.0f / 6) * (4.0f / 6), 0.02f);
  EXPECT_GT(lightmap_sample(t, {}, {8.5f / 16, 5.5f / 16}, true).x, 0.05f);
}

TEST(LightProbeReference, a_probe_weighs_zero_on_its_face_and_an_empty_range_finds_nothing) {
  EXPECT_EQ(light_probe_weight({0.5f, 0, 0}, {0.1f, 0.1f, 0.1f}), 0.0f);
  EXPECT_EQ(light_probe_weight({0, -0.7f, 0}, {0.1f, 0.1f, 0.1f}), 0.0f);
  EXPECT_FLOAT_EQ(light_probe_weight({0, 0, 0}, {0.1f, 0.1f, 0.1f}), 1.0f);
  // The weight is the distance to the face over the falloff: (0.5 - 0.45) / 0.1 = 0.5.
  EXPECT_FLOAT_EQ(light_probe_weight({0.45f, 0, 0}, {0.1f, 0.1f, 0.1f}), 0.5f);
  // A falloff of 0 is a step, kept finite by the floor.
  EXPECT_EQ(light_probe_weight({0.499f, 0, 0}, {0, 0, 0}), 1.0f);
  EXPECT_EQ(light_probe_weight({0.5f, 0, 0}, {0, 0, 0}), 0.0f);
  // Two overlapping unit probes scaled by 1/4 about x = 0 and x = 1.
  auto probe = [](float x, std::int32_t index) {
    LightProbeValues p;
    // A scale of 0.25 makes the probe 4 units wide, centred on x. The point 0.5 maps to 0.125 and
    // -0.125 in the first two and to -4.875, well outside, in the third.
    p.light_from_world_transposed = {{{0.25f, 0, 0, -0.25f * x}, {0, 0.25f, 0, 0}, {0, 0, 0.25f, 0}}};
    p.falloff = {0.2f, 0.2f, 0.2f};
    p.cubemap_index = index;
    p.intensity = 1.0f;
    return p;
  };
  const LightProbeValues probes[] = {probe(0, 10), probe(1, 11), probe(20, 12)};
  EXPECT_TRUE(light_probes_at(probes, {}, {0.5f, 0, 0}, true).empty());
  // Results follow the order of this list, the -1 is skipped, and probe 2 drops out because the
  // point lies outside it.
  const std::int32_t ids[] = {1, -1, 0, 2};
  const auto found = light_probes_at(probes, ids, {0.5f, 0, 0}, true);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].texture_index, 11);
  EXPECT_EQ(found[1].texture_index, 10);
  // With false the probes are walked in array order and the empty index list doesn't matter.
  const auto all = light_probes_at(probes, {}, {0.5f, 0, 0}, false);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].texture_index, 10);
  // The matrix's stored vectors are its rows.
  const Mat4 m = transpose_affine_matrix(probes[1].light_from_world_transposed);
  // The translation in row 0's w moves to column 3's x, and the missing last row is filled in as
  // 0, 0, 0, 1.
  EXPECT_FLOAT_EQ(m.c[3].x, -0.25f);
  EXPECT_FLOAT_EQ(m.c[3].w, 1.0f);
  EXPECT_FLOAT_EQ(m.c[0].w, 0.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
