/*
 * Pins the numbers behind the hair layout: the hash, the hairline angle around the head, the side
 * weights of the haircuts, the paths laid over the scalp and the lookup of rig bones. Expected
 * hairlines are built as a base angle plus the same edge noise formula the profile uses, so a
 * change to either shows up. The scalp path test measures its points against the built-in male
 * chart.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "kelvo/digitaltwin/hair/hairline.hpp"
#include "kelvo/digitaltwin/hair/hash.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

constexpr float PI = 3.14159265f;

TEST(GroomHash, bit_exact_vectors) {
  struct Case {
    std::uint32_t seed, salt;
    std::uint32_t bits24;  // (h >> 8) ^ (h >> 23)
  };
  const Case cases[] = {
      {0, 19, 8287246},  {0, 0, 0},           {1, 0, 6561489},       {1, 37, 14465977},
      {83, 71, 9983283}, {0xFFFFFFFFu, 19, 13190780}, {12345, 7, 12473482},
  };
  for (const Case& c : cases) {
    // The hash gives a 24-bit integer divided by 2^24. A float holds such a quotient exactly, so
    // the bits can be compared without a tolerance, and the largest result, 16777215 / 16777216,
    // is still below 1.
    const float v = groom::hash01(c.seed, c.salt);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v),
              std::bit_cast<std::uint32_t>(static_cast<float>(c.bits24) / 16777216.0f))
        << c.seed << "," << c.salt;
  }
  static_assert(groom::hash01(0, 19) == 8287246.0f / 16777216.0f);
  for (std::uint32_t s = 0; s < 5000; s += 7) {
    // The product wraps modulo 2^32, which is defined for unsigned integers.
    const float v = groom::hash01(s * 2654435761u, 71);
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
}

TEST(Hairline, base_profile_front_and_back) {
  // At azimuth 0 the sine part of the noise vanishes, leaving 0.004 * cos(1.8), about -0.0009, so
  // the hairline is near 0.9691.
  const float noise0 = 0.004f * std::cos(1.8f);
  EXPECT_NEAR(hairline_profile(0, 0, 0.0f), 0.97f + noise0, 1e-6f);
  // At the back the base is 1.92; the edge noise at pi is small.
  const float noise_pi = 0.005f * std::sin(31.0f * PI) + 0.004f * std::cos(17.0f * PI + 1.8f);
  EXPECT_NEAR(hairline_profile(0, 0, PI), 1.92f + noise_pi, 1e-5f);
  // Knots: 1.53 in front of the ear at 1.23 rad.
  const float noise = 0.005f * std::sin(31.0f * 1.23f) + 0.004f * std::cos(17.0f * 1.23f + 1.8f);
  EXPECT_NEAR(hairline_profile(0, 0, 1.23f), 1.53f + noise, 1e-5f);
}

TEST(Hairline, sides_mirror_except_for_kinds_4_and_5_and_the_noise) {
  for (std::uint8_t kind = 0; kind <= 7; ++kind) {
    for (float a : {0.2f, 0.5f, 0.9f, 1.4f, 2.2f}) {
      // The noise differs between a and -a, since the sine changes sign and the cosine has a
      // phase. It must be taken off before the sides are compared. Kind 1 carries only 0.35 of it.
      const auto noise = [](float az) { return 0.005f * std::sin(31.0f * az) + 0.004f * std::cos(17.0f * az + 1.8f); };
      const float f = kind == 1 ? 0.35f : 1.0f;
      const float left = hairline_profile(kind, 0, a) - noise(a) * f;
      const float right = hairline_profile(kind, 0, -a) - noise(-a) * f;
      if (kind == 4 || kind == 5) {
        // Kinds 4 and 5 are tested for a difference only at 0.2, 0.5 and 0.9 rad. Further back
        // nothing is asserted for them.
        if (a < 1.0f) {
          EXPECT_GT(std::abs(left - right), 1e-4f) << int(kind) << " " << a;
        }
      } else {
        EXPECT_NEAR(left, right, 1e-5f) << int(kind) << " " << a;
      }
    }
  }
}

TEST(Hairline, shaved_mohawk_leaves_a_strip) {
  EXPECT_LE(hairline_profile(0, 7, PI / 2), 0.22f + 1e-6f);
  EXPECT_LE(hairline_profile(3, 7, -PI / 2), 0.22f + 1e-6f);
  EXPECT_NEAR(hairline_profile(0, 7, 0.0f), 0.97f, 1e-6f);  // no noise with side kind 7
}

TEST(Hairline, side_weights) {
  for (std::uint8_t kind = 0; kind <= 7; ++kind) {
    // Directly in front no haircut has any side weight, so this holds for kinds 0 to 7.
    EXPECT_EQ(groom::haircut_side_weight(kind, 0.0f).weight, 0.0f) << int(kind);
  }
  EXPECT_EQ(groom::haircut_side_weight(0, 2.0f).scale, 1.05f);
  EXPECT_EQ(groom::haircut_side_weight(7, 2.0f).weight, 0.0f);
  EXPECT_EQ(groom::haircut_side_weight(4, PI).weight, 1.0f);
  EXPECT_EQ(groom::haircut_side_weight(4, PI).scale, 0.34f);
  EXPECT_NEAR(groom::haircut_side_weight(3, -PI).weight, 0.95f, 1e-6f);
  EXPECT_NEAR(groom::haircut_side_weight(1, PI).weight, 0.87f, 1e-6f);
  // Kind 2: a band over the temples, gone at the back.
  EXPECT_GT(groom::haircut_side_weight(2, 1.2f).weight, 0.5f);
  EXPECT_EQ(groom::haircut_side_weight(2, PI).weight, 0.0f);
}

TEST(ScalpPath, ends_above_the_scalp_and_stays_off_the_lower_edge) {
  const ScalpFit& chart = builtin_fits().male;
  const groom::ScalpPath path{.azimuth_start = 0.3f, .azimuth_span = -0.2f, .polar_start = 0.8f, .polar_span = 0.3f,
                              .chart = &chart};
  const auto pts = groom::scalp_path_points({0.0f, 0.29f, 0.67f, 1.0f}, path);
  // The end is start plus span: azimuth 0.3 - 0.2 = 0.1 and polar 0.8 + 0.3 = 1.1. It floats 1.4
  // mm above the scalp.
  const fw::Vec3 end = chart.radius_at(0.1f, 1.1f, 0.0f);
  EXPECT_NEAR(pts[3].length() - end.length(), 0.0014f, 1e-5f);
  // The first point sits 0.084 rad nearer the crown than polar_start and is lifted 4.6 mm, more
  // than the end.
  const fw::Vec3 start = chart.radius_at(0.3f, 0.8f - 0.084f, 0.0f);
  EXPECT_NEAR(pts[0].length() - start.length(), 0.0046f, 1e-5f);
  // A path running past the chart's edge stops 0.006 rad short of it.
  const groom::ScalpPath low{.azimuth_start = 1.0f, .azimuth_span = 0.0f, .polar_start = 2.0f, .polar_span = 0.5f,
                             .chart = &chart};
  const auto l = groom::scalp_path_points({0.0f, 0.29f, 0.67f, 1.0f}, low);
  // Points are relative to the chart's pivot with y up, so the angle from the crown is acos(y /
  // length). The path asks for 2.0 + 0.5 = 2.5 rad and has to stop near 2.024.
  const float polar = std::acos(l[3].y / l[3].length());
  EXPECT_NEAR(polar, chart.polar_max - 0.006f, 1e-4f);
}

TEST(RigBones, found_by_exact_name) {
  const std::map<std::string, std::uint64_t> index{{"head", 4}, {"neck", 3}, {"upper_arm_left", 9}, {"Chest", 2}};
  const auto bones = hair_physics::find_rig_bones(index);
  EXPECT_EQ(bones.head, 4u);
  EXPECT_EQ(bones.neck, 3u);
  EXPECT_EQ(bones.upper_arm_left, 9u);
  EXPECT_FALSE(bones.chest);  // "Chest" is another name
  EXPECT_FALSE(bones.upper_arm_right);
  // An empty index is no error; it leaves each bone unset.
  EXPECT_EQ(hair_physics::find_rig_bones({}), hair_physics::RigBones{});
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
