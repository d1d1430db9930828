/*
 * Checks the transfer curves, hex parsing and printing, and the conversions between colour spaces
 * against known values and round trips. Exact comparisons cover results that floats reproduce
 * exactly, and tolerances cover those that pass through powers or matrices.
 */
#include <gtest/gtest.h>

#include "fw/color.hpp"

namespace {

TEST(Color, srgb_transfer_thresholds_and_round_trip) {
  // Linear segment below the thresholds, power segment above.
  EXPECT_EQ(fw::srgb_to_linear(0.04045f), 0.04045f / 12.92f);
  EXPECT_EQ(fw::linear_to_srgb(0.0031308f), 0.0031308f * 12.92f);
  EXPECT_NEAR(fw::srgb_to_linear(0.5f), 0.2140411f, 1e-6f);
  EXPECT_NEAR(fw::linear_to_srgb(0.2140411f), 0.5f, 1e-6f);
  EXPECT_EQ(fw::srgb_to_linear(1.0f), 1.0f);
  // Covers each 8-bit level; the tolerance is far below one step of 1/255, so no level can drift
  // to its neighbour.
  for (int i = 0; i <= 255; ++i) {
    const float v = i / 255.0f;
    EXPECT_NEAR(fw::linear_to_srgb(fw::srgb_to_linear(v)), v, 2e-6f) << i;
  }
  EXPECT_EQ(fw::srgb_to_linear(-0.5f), -fw::srgb_to_linear(0.5f));
}

TEST(Color, hex_parsing_table) {
  struct Case {
    const char* text;
    bool ok;
    std::uint8_t r, g, b, a;
  };
  // "28384" and the empty string fail on length, while "zz3846" has a valid length and fails on
  // its first digit.
  const Case cases[] = {
      {"283846", true, 0x28, 0x38, 0x46, 255}, {"#283846", true, 0x28, 0x38, 0x46, 255},
      {"fff", true, 255, 255, 255, 255},       {"#0f08", true, 0, 255, 0, 0x88},
      {"28384680", true, 0x28, 0x38, 0x46, 0x80}, {"28384", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},                 {"zz3846", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto r = fw::Srgba::hex(c.text);
    // ASSERT rather than EXPECT, so a failed parse ends the test before *r is read.
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(*r, fw::Srgba::rgba_u8(c.r, c.g, c.b, c.a)) << c.text; }
  }
  EXPECT_EQ(fw::to_string(fw::Srgba::hex("zz3846").error()), "Invalid hex char 'z'");
  EXPECT_EQ(fw::Srgba::hex("283846")->to_hex(), "#283846");
  // Alpha 0x80 is below 255, so it is printed as a fourth pair.
  EXPECT_EQ(fw::Srgba::hex("28384680")->to_hex(), "#28384680");
}

TEST(Color, spaces_convert) {
  const fw::Srgba red = fw::Srgba::rgb(1, 0, 0);
  const fw::Hsla h = red.to_hsla();
  EXPECT_EQ(h.hue, 0.0f);
  EXPECT_EQ(h.saturation, 1.0f);
  EXPECT_EQ(h.lightness, 0.5f);
  // Exact, since hue 0 at full saturation gives c = 1, x = 0 and m = 0.
  EXPECT_EQ(h.to_srgba(), red);
  const fw::Oklaba white = fw::LinearRgba::WHITE.to_oklaba();
  EXPECT_NEAR(white.lightness, 1.0f, 1e-4f);
  EXPECT_NEAR(white.a, 0.0f, 1e-4f);
  const fw::LinearRgba back = white.to_linear();
  EXPECT_NEAR(back.green, 1.0f, 1e-4f);
  const fw::Color c = fw::Color::srgb(0.5f, 0.5f, 0.5f).with_alpha(0.25f);
  EXPECT_EQ(c.alpha(), 0.25f);
  EXPECT_NEAR(c.to_linear().red, 0.2140411f, 1e-6f);
  EXPECT_EQ(c.to_linear().alpha, 0.25f);  // alpha is not gamma-encoded
}

}  // namespace
