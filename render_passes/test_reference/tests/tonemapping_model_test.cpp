/*
 * Checks a CPU model of tonemapping against hand-worked values, limits and properties, with no GPU
 * involved. The tests begin with single operators and lookup-table coordinates, go on to the
 * colour grading steps, and call tone_mapping and tonemapping_fragment to see the steps combined.
 * Tests share no mutable state: each random sweep seeds its own generator, so a failure repeats on
 * the next run. Table-driven loops mostly set a SCOPED_TRACE, so a failed check names the row or
 * method it came from.
 */
#include "kelvo/render_passes/reference/tonemapping_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace kelvo::render_passes::reference {
namespace {

// Kept by hand: a value added to Method is not covered by the black test until it is listed here
// too.
constexpr Method ALL_METHODS[] = {Method::None,       Method::Linear,
                                  Method::Reinhard,   Method::ReinhardLuminance,
                                  Method::AcesFitted, Method::AgX,
                                  Method::SomewhatBoringDisplayTransform,
                                  Method::TonyMcMapface, Method::BlenderFilmic,
                                  Method::PbrNeutral};

// Uses EXPECT rather than ASSERT so that one failure still reports the other two channels. A
// tolerance of 0 demands equal values, and a NaN fails at any tolerance.
void expect_near3(Vec3 a, Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(TonemappingOperators, pbr_neutral_keeps_mid_grey_below_the_compression_start) {
  // A grey this bright loses a fixed offset of 0.04 and nothing else: 0.5 - 0.04 = 0.46.
  expect_near3(tonemapping_pbr_neutral({0.5f, 0.5f, 0.5f}), {0.46f, 0.46f, 0.46f}, 1e-6f);
  // Above the start the peak is compressed below 1 and hue is kept.
  const Vec3 bright = tonemapping_pbr_neutral({4.0f, 2.0f, 1.0f});
  // The input peak of 4 has to end below 1, and the order red > green > blue has to survive the
  // compression.
  EXPECT_LT(bright.x, 1.0f);
  EXPECT_GT(bright.x, bright.y);
  EXPECT_GT(bright.y, bright.z);
}

TEST(TonemappingOperators, aces_stays_in_the_unit_range) {
  std::mt19937 rng(42);
  // The draw is in stops, so exp2 spreads the channels evenly in log space from 2⁻¹² (about
  // 0.00024) to 2¹² (4096). A uniform draw of the values themselves would hardly ever test the
  // dark end.
  std::uniform_real_distribution<float> stops(-12.0f, 12.0f);
  for (int i = 0; i < 10000; ++i) {
    const Vec3 c{std::exp2(stops(rng)), std::exp2(stops(rng)), std::exp2(stops(rng))};
    const Vec3 o = aces_fitted(c);
    for (float v : {o.x, o.y, o.z}) {
      // ASSERT ends the test at the first bad value, where EXPECT could print up to 60000
      // failures.
      ASSERT_GE(v, 0.0f);
      ASSERT_LE(v, 1.0f);
    }
  }
  EXPECT_NEAR(aces_fitted({1e6f, 1e6f, 1e6f}).x, 1.0f, 1e-2f);
}

TEST(TonemappingOperators, tony_mc_mapface_coordinates_span_the_texel_centres) {
  // With 48 texels the outer centres lie at 0.5 / 48, about 0.0104, and 1 - 0.5 / 48, about
  // 0.9896. Interpolation between texels happens only between these two points.
  const float first = 0.5f / 48.0f, last = 1.0f - 0.5f / 48.0f;
  expect_near3(tony_mc_mapface_lut_coordinate({0, 0, 0}), {first, first, first}, 1e-7f);
  float previous = first;
  // The inputs must stay in rising order, because each coordinate is compared with the one before
  // it. The last one is also what the check after the loop expects to lie at the final centre.
  for (float c : {0.01f, 1.0f, 100.0f, 1e4f, 1e6f}) {
    const float u = tony_mc_mapface_lut_coordinate({c, c, c}).x;
    EXPECT_GT(u, previous);
    EXPECT_LE(u, last);
    previous = u;
  }
  EXPECT_NEAR(previous, last, 1e-6f);
}

// The AgX log window: after the inset matrix a channel at or below
// 0.18 × 2⁻¹⁰ lands on the first texel centre, one at or above 0.18 × 2^6.5
// on the last; the Filmic window is 2⁻¹¹ to 2¹² around mid-grey.
TEST(TonemappingOperators, log_window_edges_hit_the_outer_texel_centres) {
  // About 0.000176 and 16.3 in linear light.
  const float low = 0.18f * std::exp2(-10.0f), high = 0.18f * std::exp2(6.5f);
  struct Row {
    float grey;
    float coordinate;
  };
  // The factors 0.9 and 1.1 put the greys clearly outside the window, so small rounding in the
  // inset matrix cannot bring them back inside. The 0 and 1e20 rows cover the logarithm of zero
  // and a huge input.
  const Row agx[] = {{0.0f, 0.5f / 32}, {low * 0.9f, 0.5f / 32}, {high * 1.1f, 1 - 0.5f / 32}, {1e20f, 1 - 0.5f / 32}};
  for (const Row& r : agx) {
    SCOPED_TRACE(r.grey);
    // The zero tolerance is deliberate: outside the window the coordinate must be clamped to the
    // texel centre itself, not merely come near it.
    expect_near3(agx_lut_coordinate({r.grey, r.grey, r.grey}), {r.coordinate, r.coordinate, r.coordinate}, 0.0f);
  }
  // Just inside the window the coordinate leaves the edge.
  EXPECT_GT(agx_lut_coordinate({low * 1.5f, low * 1.5f, low * 1.5f}).x, 0.5f / 32);
  // Half of the upper edge is one stop inside the window, at 15.5 of its 16.5 stops.
  EXPECT_LT(agx_lut_coordinate({high * 0.5f, high * 0.5f, high * 0.5f}).x, 1 - 0.5f / 32);
  // Mid-grey sits at 10 / 16.5 of the window.
  EXPECT_NEAR(apply_agx_log({0.18f, 0.18f, 0.18f}).y, 10.0f / 16.5f, 1e-4f);
  // This table has 64 texels per axis, so its outer centres are 0.5 / 64 from the ends.
  expect_near3(blender_filmic_lut_coordinate({0, 0, 0}), {0.5f / 64, 0.5f / 64, 0.5f / 64}, 0.0f);
  expect_near3(blender_filmic_lut_coordinate({1e9f, 1e9f, 1e9f}), {1 - 0.5f / 64, 1 - 0.5f / 64, 1 - 0.5f / 64}, 0.0f);
  // Mid-grey is zero stops from itself, so it lies 11 stops above the lower bound in a window of
  // 23: 11 / 23, about 0.478.
  EXPECT_NEAR(convert_open_domain_to_normalized_log2({0.18f, 0.18f, 0.18f}, -11.0f, 12.0f).x, 11.0f / 23.0f, 1e-6f);
}

// Black in, black out, in every method (the table methods reach their
// first texel, which the built-in tables hold black), and no NaN: the
// luminance change of black is black rather than 0/0.
TEST(TonemappingOperators, black_stays_black_in_every_method) {
  const GpuColorGrading neutral;
  const LutSampler first_texel_black = [](Vec3 p) {
    // One threshold serves all three table sizes: 0.5 / 31 is about 0.0161, just above the first
    // centres at 0.5 / 32, 0.5 / 48 and 0.5 / 64. Any coordinate further in reads white, so a
    // black input that misses the first texel shows up as a failure.
    const bool at_origin = p.x < 0.5f / 31 && p.y < 0.5f / 31 && p.z < 0.5f / 31;
    return at_origin ? Vec3{0, 0, 0} : Vec3{1, 1, 1};
  };
  for (Method m : ALL_METHODS) {
    SCOPED_TRACE(static_cast<int>(m));
    const Vec4 out = tone_mapping({0, 0, 0, 0.25f}, neutral, Variant{.method = m}, first_texel_black);
    // NaN compares unequal to everything, so these exact comparisons reject it as well.
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
    EXPECT_EQ(out.w, 0.25f);
  }
  const Vec3 black = tonemapping_change_luminance({0, 0, 0}, 0.5f);
  EXPECT_EQ(black.x, 0.0f);
  EXPECT_FALSE(std::isnan(tonemapping_reinhard_luminance({0, 0, 0}).y));
}

TEST(TonemappingOperators, table_methods_without_a_table_give_magenta) {
  for (Method m : {Method::AgX, Method::TonyMcMapface, Method::BlenderFilmic}) {
    // The empty last argument stands for a missing table sampler. The result must be the visible
    // error colour (1, 0, 1), whatever the input.
    const Vec3 c = apply_operator(m, {0.3f, 0.3f, 0.3f}, {});
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(c.y, 0.0f);
    EXPECT_EQ(c.z, 1.0f);
  }
}

TEST(ColorGradingModel, section_weights_at_the_listed_levels) {
  struct Row {
    float level;
    Vec3 weights;
  };
  // With edges at 0.2 and 0.7 each cross-fade reaches 0.1 to either side. Level 0.2 is halfway
  // through the fade from 0.1 to 0.3, which gives (0.2 - 0.1) / 0.2 = 0.5 for each neighbour.
  // Levels far outside, such as 5 and -1, stay fully in the outer sections.
  const Row rows[] = {{0.05f, {1, 0, 0}},   {0.1f, {1, 0, 0}},     {0.2f, {0.5f, 0.5f, 0}}, {0.3f, {0, 1, 0}},
                      {0.7f, {0, 0.5f, 0.5f}}, {0.8f, {0, 0, 1}}, {5.0f, {0, 0, 1}},       {-1.0f, {1, 0, 0}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    expect_near3(section_weights(r.level, {0.2f, 0.7f}), r.weights, 1e-6f);
  }
}

TEST(ColorGradingModel, weights_sum_to_one_and_cross_fade_continuously) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> level(-0.5f, 1.5f), edge(0.0f, 1.0f);
  for (int i = 0; i < 10000; ++i) {
    float x = edge(rng), y = edge(rng);
    // The two draws come in any order, while the range is passed as lower edge, then upper edge.
    if (x > y) std::swap(x, y);
    const Vec3 w = section_weights(level(rng), {x, y});
    ASSERT_NEAR(w.x + w.y + w.z, 1.0f, 1e-6f);
    // With the range at least 0.2 wide, a small step changes the weights
    // by at most the step times the cross-fade slope.
    if (y - x >= 0.2f) {
      const float l = level(rng);
      const Vec3 a = section_weights(l, {x, y}), b = section_weights(l + 1e-4f, {x, y});
      // A fade is 0.2 wide, so its slope is 1 / 0.2 = 5, and it moves two weights in opposite
      // directions: 2 × 5 × 1e-4. Ranges narrower than 0.2 are skipped because their fades overlap
      // and this bound no longer follows. The extra 1e-5 allows for float rounding.
      ASSERT_LE(std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z), 2 * 5 * 1e-4f + 1e-5f);
    }
  }
}

TEST(ColorGradingModel, exposure_doubles_before_the_operator_in_both_paths) {
  GpuColorGrading g;
  // Exposure counts in stops, so 1 multiplies colour by 2¹: 0.2 becomes 0.4, while alpha keeps its
  // 0.5.
  g.exposure = 1.0f;
  const Vec4 in{0.2f, 0.3f, 0.4f, 0.5f};
  for (bool sectional : {false, true}) {
    SCOPED_TRACE(sectional);
    const Vec4 out = tone_mapping(in, g, Variant{.method = Method::Linear, .sectional_color_grading = sectional});
    expect_near3({out.x, out.y, out.z}, {0.4f, 0.6f, 0.8f}, 1e-6f);
    EXPECT_EQ(out.w, 0.5f);
  }
}

TEST(ColorGradingModel, neutral_linear_output_is_the_input_without_negatives) {
  const Vec4 out = tonemapping_fragment({-1.0f, 0.25f, 3.0f, 0.75f}, {10.5f, 3.5f}, GpuColorGrading{}, Variant{});
  // Only the lower end is clamped: -1 becomes 0, while 3 passes through above 1.
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.y, 0.25f);
  EXPECT_EQ(out.z, 3.0f);
  EXPECT_EQ(out.w, 0.75f);
  // Dither changes colour by about one 8-bit step, never alpha.
  const Vec4 dithered =
      tonemapping_fragment({0.5f, 0.5f, 0.5f, 0.75f}, {10.5f, 3.5f}, GpuColorGrading{}, Variant{.deband_dither = true});
  EXPECT_EQ(dithered.w, 0.75f);
  EXPECT_NEAR(dithered.x, 0.5f, 2.0f / 255.0f);
}

TEST(ColorGradingModel, a_negative_hue_sum_wraps_into_the_circle) {
  const Vec3 red{0.8f, 0.1f, 0.1f};
  for (float hue : {-0.5f, -3.0f, -6.0f}) {
    SCOPED_TRACE(hue);
    const Vec3 wrapped = rotate_hue(red, hue);
    // Adding a full turn by hand gives the same angle without going negative, for example -0.5 +
    // 6.2832 = 5.7832. Both calls must therefore agree up to rounding.
    const Vec3 positive = rotate_hue(red, hue + 6.283185307179586f);
    expect_near3(wrapped, positive, 1e-5f);
    for (float v : {wrapped.x, wrapped.y, wrapped.z}) {
      // Turning the hue keeps HSV value and saturation, so the channels stay between the input's
      // smallest, 0.1, and largest, 0.8. An unwrapped hue could leave that range.
      EXPECT_GE(v, 0.1f - 1e-5f);
      EXPECT_LE(v, 0.8f + 1e-5f);
    }
  }
}

TEST(Dither, pattern_and_range) {
  // 171 × 0.5 + 231 × 0.5 = 201.
  const Vec3 d = screen_space_dither({0.5f, 0.5f});
  auto fract = [](float x) { return x - std::floor(x); };
  // For red, 201 / 103 is about 1.951, whose fraction less 0.5 is 0.451, or under half an 8-bit
  // step after the division by 255.
  expect_near3(d, {(fract(201.0f / 103.0f) - 0.5f) / 255.0f, (fract(201.0f / 71.0f) - 0.5f) / 255.0f,
                   (fract(201.0f / 97.0f) - 0.5f) / 255.0f},
               1e-9f);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const Vec3 v = screen_space_dither({x + 0.5f, y + 0.5f});
      for (float c : {v.x, v.y, v.z}) {
        ASSERT_GE(c, -0.5f / 255.0f);
        // The upper bound is strict because fract returns values from 0 up to but not including 1.
        ASSERT_LT(c, 0.5f / 255.0f);
      }
    }
  }
}

TEST(InverseTonemapping, keeps_brightness_and_leaves_black_alone) {
  const Variant reinhard{.method = Method::Reinhard};
  const Vec4 in{0.3f, 0.2f, 0.1f, 0.5f};
  const Vec4 out = approximate_inverse_tone_mapping(in, GpuColorGrading{}, reinhard);
  const Vec4 mapped = tone_mapping(in, GpuColorGrading{}, reinhard);
  // The inverse scales the whole colour by input length over tonemapped length, which keeps the
  // channel ratios. With Reinhard's c / (1 + c) the lengths are about 0.374 and 0.299, a ratio
  // near 1.25.
  const float ratio = std::sqrt(0.3f * 0.3f + 0.2f * 0.2f + 0.1f * 0.1f) /
                      std::sqrt(mapped.x * mapped.x + mapped.y * mapped.y + mapped.z * mapped.z);
  EXPECT_NEAR(out.x, 0.3f * ratio, 1e-6f);
  EXPECT_EQ(out.w, 0.5f);
  // Black tonemaps to length 0, so the ratio would be 0 / 0 without a special case.
  const Vec4 black = approximate_inverse_tone_mapping({0, 0, 0, 1}, GpuColorGrading{}, reinhard);
  EXPECT_EQ(black.x, 0.0f);
  EXPECT_FALSE(std::isnan(black.y));
  // A negative input tonemaps to black too: returned as it came.
  const Vec4 negative = approximate_inverse_tone_mapping({-1, -2, -3, 1}, GpuColorGrading{}, reinhard);
  EXPECT_EQ(negative.z, -3.0f);
}

TEST(BlitConversions, srgb_decoding_and_oklab) {
  struct Row {
    float in, out, tol;
  };
  // Zero and negative inputs come back untouched, hence their zero tolerance. 0.04045 is where the
  // sRGB curve changes from its linear part to its power part: 0.04045 / 12.92 is about 0.0031308.
  const Row rows[] = {{-0.5f, -0.5f, 0}, {0.0f, 0.0f, 0}, {0.04045f, 0.0031308f, 1e-7f}, {1.0f, 1.0f, 1e-6f},
                      {0.5f, 0.21404114f, 1e-6f}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    const Vec4 o = blit_convert({r.in, r.in, r.in, 0.3f}, BlitConversion::SrgbToLinear);
    EXPECT_NEAR(o.x, r.out, r.tol);
    EXPECT_EQ(o.w, 0.3f);
  }
  // Oklab white is linear white; no conversion leaves the value alone.
  expect_near3([] {
    // Oklab stores lightness first and two colour axes after it, so (1, 0, 0) is white, not red.
    const Vec4 o = blit_convert({1, 0, 0, 1}, BlitConversion::OklabToLinear);
    return Vec3{o.x, o.y, o.z};
  }(), {1, 1, 1}, 1e-4f);
  EXPECT_EQ(blit_convert({0.2f, 0.4f, 0.6f, 0.8f}, BlitConversion::None).y, 0.4f);
}

}  // namespace
}  // namespace kelvo::render_passes::reference

namespace kelvo::render_passes::reference {
namespace {

// A grey's HSV hue is 0/0; rotating it must not turn the pixel into NaN.
TEST(ColorGradingModel, hue_rotation_leaves_greys_alone) {
  // Exact equality is expected even for 3, above the display range: with no saturation the hue has
  // no effect on the result.
  for (Vec3 grey : {Vec3{0, 0, 0}, Vec3{0.4f, 0.4f, 0.4f}, Vec3{3, 3, 3}}) {
    const Vec3 out = rotate_hue(grey, 1.5f);
    EXPECT_EQ(out.x, grey.x);
    EXPECT_EQ(out.y, grey.y);
    EXPECT_EQ(out.z, grey.z);
  }
  GpuColorGrading g;
  g.hue = -2.0f;
  // Runs the same case through the full path, where the hue comes from the grading and hue_rotate
  // switches the step on.
  const Vec4 black = tone_mapping({0, 0, 0, 1}, g, Variant{.method = Method::Reinhard, .hue_rotate = true});
  EXPECT_EQ(black.x, 0.0f);
}

}  // namespace
}  // namespace kelvo::render_passes::reference
