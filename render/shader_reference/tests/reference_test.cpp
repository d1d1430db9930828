#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/render/shader_reference/cases.hpp"
#include "kelvo/render/shader_reference/functions.hpp"

namespace kelvo::render::shader_reference {
namespace {

float hue_distance(float a, float b) {
  const float d = std::fabs(a - b) - std::floor(std::fabs(a - b));
  return std::min(d, 1.0f - d);
}

TEST(ShaderReference, fixed_values) {
  // sRGB decode passes negatives unchanged.
  EXPECT_EQ(gamma(-0.5f), -0.5f);
  EXPECT_EQ(inverse_gamma(-0.5f), -0.5f);
  const Vec3 lab = linear_rgb_to_oklab(srgb_to_linear_rgb({1, 0, 0}));
  EXPECT_NEAR(lab.x, 0.62796f, 1e-5f);
  EXPECT_NEAR(lab.y, 0.22486f, 1e-5f);
  EXPECT_NEAR(lab.z, 0.12585f, 1e-5f);
  // 0.9 -> 0.1: the short way passes 0, the long way 0.5.
  EXPECT_LT(hue_distance(mix_hsl({0.9f, 1, 0.5f}, {0.1f, 1, 0.5f}, 0.5f).x, 0.0f), 1e-6f);
  EXPECT_NEAR(mix_hsl_long({0.9f, 1, 0.5f}, {0.1f, 1, 0.5f}, 0.5f).x, 0.5f, 1e-6f);
  EXPECT_LT(hue_distance(mix_hsv({0.9f, 1, 0.5f}, {0.1f, 1, 0.5f}, 0.5f).x, 0.0f), 1e-6f);
  EXPECT_NEAR(mix_oklch({0.5f, 1, 0.9f}, {0.6f, 1, 0.1f}, 0.5f).z, 0.0f, 1e-6f);
  // A grey takes the other colour's hue.
  EXPECT_NEAR(mix_hsv({0.3f, 0.00001f, 0.5f}, {0.7f, 1, 0.5f}, 0.25f).x, 0.7f, 1e-6f);
  EXPECT_NEAR(mix_oklch({0.5f, 0, 0.2f}, {0.6f, 0.2f, 0.8f}, 0.25f).z, 0.8f, 1e-6f);
  // -0 in z takes the negative branch.
  const Mat3 m = orthonormalize({0, 0, -0.0f});
  EXPECT_EQ(m.c[0].x, 1.0f);
  EXPECT_EQ(m.c[1].y, -1.0f);
  // Perspective depth at NDC 1 is minus the near plane.
  EXPECT_EQ(perspective_depth_ndc_to_view_z(1.0f, 0.1f), -0.1f);
}

TEST(ShaderReference, references_agree_with_the_mathematics) {
  // Each reference against the exact maths it approximates (or inverts), on
  // the same seeded inputs the shader check uses.
  for (const ReferenceCase& c : reference_cases()) {
    ASSERT_EQ(c.inputs.size(), c.expected.size()) << c.name;
    ASSERT_GE(c.inputs.size(), static_cast<std::size_t>(kRandomInputs)) << c.name;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      const Vec4 v = c.inputs[i], e = c.expected[i];
      if (c.name == "octahedral round trip") {
        ASSERT_NEAR(e.x, v.x, 1e-5f) << i;
        ASSERT_NEAR(e.y, v.y, 1e-5f) << i;
        ASSERT_NEAR(e.z, v.z, 1e-5f) << i;
      } else if (c.name == "fast_acos") {
        ASSERT_NEAR(e.x, std::acos(v.x), 0.011f) << v.x;
        ASSERT_NEAR(e.y, std::acos(v.x), 1e-4f) << v.x;
      } else if (c.name == "fast_atan2") {
        ASSERT_NEAR(e.x, std::atan2(v.x, v.y), 2e-3f) << v.x << "," << v.y;
      } else if (c.name == "sRGB to Oklab") {
        const Vec3 back = oklab_to_linear_rgb({e.x, e.y, e.z});
        const Vec3 lin = srgb_to_linear_rgb({v.x, v.y, v.z});
        ASSERT_NEAR(back.x, lin.x, 1e-4f) << i;
        ASSERT_NEAR(back.y, lin.y, 1e-4f) << i;
        ASSERT_NEAR(back.z, lin.z, 1e-4f) << i;
      } else if (c.name == "hsv_to_rgb and rgb_to_hsv") {
        ASSERT_NEAR(e.x, v.x, 1e-5f) << i;
        ASSERT_NEAR(e.y, v.y, 1e-5f) << i;
        ASSERT_NEAR(e.z, v.z, 1e-5f) << i;
      } else if (c.name == "ndc_to_uv and uv_to_ndc") {
        ASSERT_NEAR(e.x, v.x, 1e-6f) << i;
        ASSERT_NEAR(e.y, v.y, 1e-6f) << i;
      } else if (c.name == "orthonormalize") {
        // Columns are orthonormal: |x| = 1 and x . z = 0.
        const Mat3 m = orthonormalize({v.x, v.y, v.z});
        const Vec3 x = m.c[0], z = m.c[2];
        ASSERT_NEAR(x.x * x.x + x.y * x.y + x.z * x.z, 1.0f, 1e-5f) << i;
        ASSERT_NEAR(x.x * z.x + x.y * z.y + x.z * z.z, 0.0f, 1e-5f) << i;
      }
    }
  }
}

TEST(ShaderReference, json_keeps_negative_zero_and_names) {
  std::vector<ReferenceCase> cases{{"a b", 1e-6f, true, {{-0.0f, 1, 0.1f, 0}}, {{1, 2, 3, 4}}}};
  const std::string json = reference_cases_json(cases);
  EXPECT_NE(json.find("\"name\":\"a b\""), std::string::npos);
  EXPECT_NE(json.find("[[-0,1,0.100000001,0]]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"circular\":true"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::render::shader_reference
