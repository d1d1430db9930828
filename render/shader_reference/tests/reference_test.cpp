#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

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

TEST(ShaderReference, okhsl_hits_the_published_conversion) {
  // Ends of lightness, greys, and sRGB red at its published OkHSL coordinates.
  const Vec3 white = okhsl_to_oklab({0.3f, 0.5f, 1.0f});
  EXPECT_EQ(white.x, 1.0f);
  EXPECT_EQ(white.y, 0.0f);
  EXPECT_EQ(white.z, 0.0f);
  const Vec3 black = okhsl_to_oklab({0.3f, 0.5f, 0.0f});
  EXPECT_EQ(black.x, 0.0f);
  EXPECT_EQ(black.y, 0.0f);
  const Vec3 grey = okhsl_to_oklab({0.6f, 0.0f, 0.5f});
  EXPECT_EQ(grey.y, 0.0f);
  EXPECT_EQ(grey.z, 0.0f);
  // The toe maps l = 0.5680846 back to red's Oklab lightness.
  const Vec3 red_lab = okhsl_to_oklab({0.08120523f, 1.0f, 0.5680846f});
  EXPECT_NEAR(red_lab.x, 0.62796f, 1e-5f);
  const Vec3 red = okhsl_to_linear_rgb({0.08120523f, 1.0f, 0.5680846f});
  EXPECT_NEAR(red.x, 1.0f, 2e-3f);
  EXPECT_NEAR(red.y, 0.0f, 2e-3f);
  EXPECT_NEAR(red.z, 0.0f, 2e-3f);
  ReferenceRandom r(42);
  for (int i = 0; i < 2000; ++i) {
    const float h = r.unit(), s = r.unit(), l = r.in(0.02f, 0.98f);
    const Vec3 lab = okhsl_to_oklab({h, s, l});
    // Hue is the angle of (a, b) in turns.
    if (s > 0.01f) {
      const float turns = std::atan2(lab.z, lab.y) / 6.2831853f;
      EXPECT_LT(hue_distance(turns, h), 1e-4f) << h << " " << s << " " << l;
    }
    // Full saturation lies on the sRGB gamut, anything less inside it.
    const Vec3 rgb = oklab_to_linear_rgb(lab);
    const float lo = std::min(rgb.x, std::min(rgb.y, rgb.z)), hi = std::max(rgb.x, std::max(rgb.y, rgb.z));
    EXPECT_GT(lo, -2e-3f) << h << " " << s << " " << l;
    EXPECT_LT(hi, 1.0f + 2e-3f) << h << " " << s << " " << l;
    if (i % 4 == 0) {
      const Vec3 edge = okhsl_to_linear_rgb({h, 1.0f, l});
      const float e_lo = std::min(edge.x, std::min(edge.y, edge.z)),
                  e_hi = std::max(edge.x, std::max(edge.y, edge.z));
      EXPECT_TRUE(std::fabs(e_lo) < 2e-3f || std::fabs(e_hi - 1.0f) < 2e-3f) << h << " " << l;
    }
  }
}

TEST(ShaderReference, hsv_hwb_and_oklch) {
  struct Row {
    Vec3 in;
    Vec3 rgb;
  };
  // Hue in turns; a hue of 1 leaves the chroma terms 0.
  for (const Row& row : std::initializer_list<Row>{{{0, 1, 1}, {1, 0, 0}},
                                                   {{1.0f / 3.0f, 1, 1}, {0, 1, 0}},
                                                   {{2.0f / 3.0f, 1, 1}, {0, 0, 1}},
                                                   {{1.0f, 1, 1}, {0, 0, 0}},
                                                   {{0.5f, 0, 0.5f}, {0.21404114f, 0.21404114f, 0.21404114f}}}) {
    const Vec3 rgb = hsv_to_linear_rgb(row.in);
    EXPECT_NEAR(rgb.x, row.rgb.x, 1e-6f);
    EXPECT_NEAR(rgb.y, row.rgb.y, 1e-6f);
    EXPECT_NEAR(rgb.z, row.rgb.z, 1e-6f);
  }
  // Whiteness and blackness: none is the pure hue, all white is white, all
  // black has no saturation (not a division by zero).
  const Vec3 pure = hwb_to_linear_rgb({0, 0, 0});
  EXPECT_EQ(pure.x, 1.0f);
  EXPECT_EQ(pure.y, 0.0f);
  const Vec3 white = hwb_to_linear_rgb({0.3f, 1, 0});
  EXPECT_EQ(white.x, 1.0f);
  EXPECT_EQ(white.z, 1.0f);
  const Vec3 black = hwb_to_hsv({0.3f, 0.2f, 1});
  EXPECT_EQ(black.y, 0.0f);
  EXPECT_EQ(black.z, 0.0f);
  EXPECT_NEAR(hwb_to_hsv({0.3f, 0.25f, 0.5f}).y, 0.5f, 1e-7f);
  // OkLCh is Oklab in polar form: red's chroma and hue give red.
  const Vec3 red = oklch_to_linear_rgb({0.62796f, 0.25768f, 0.08120523f});
  EXPECT_NEAR(red.x, 1.0f, 1e-3f);
  EXPECT_NEAR(red.y, 0.0f, 1e-3f);
  EXPECT_NEAR(red.z, 0.0f, 1e-3f);
}

TEST(ShaderReference, long_hue_mixes) {
  // 0.9 -> 0.1 halfway: the long ways pass 0.5, the OkHSL mixes are the HSL ones.
  const Vec3 a{0.9f, 1, 0.5f}, b{0.1f, 1, 0.5f};
  EXPECT_NEAR(mix_hsv_long(a, b, 0.5f).x, 0.5f, 1e-6f);
  EXPECT_NEAR(mix_oklch_long({0.5f, 1, 0.9f}, {0.6f, 1, 0.1f}, 0.5f).z, 0.5f, 1e-6f);
  EXPECT_NEAR(mix_okhsl_long(a, b, 0.5f).x, 0.5f, 1e-6f);
  EXPECT_LT(hue_distance(mix_okhsl(a, b, 0.5f).x, 0.0f), 1e-6f);
  // 0.2 -> 0.4: the short way stays between, the long way goes round by 0.8.
  EXPECT_NEAR(mix_hsv_long({0.2f, 1, 1}, {0.4f, 1, 1}, 0.5f).x, 0.8f, 1e-6f);
  EXPECT_NEAR(mix_oklch_long({0.5f, 1, 0.2f}, {0.6f, 1, 0.4f}, 0.25f).z, 0.0f, 1e-6f);
  // A grey takes the other hue; the long way between two equal hues is then a
  // whole turn, so only the ends keep it.
  for (float t : {0.0f, 1.0f}) {
    EXPECT_LT(hue_distance(mix_hsv_long({0.3f, 0.00001f, 0.5f}, {0.7f, 1, 0.5f}, t).x, 0.7f), 1e-6f);
    EXPECT_LT(hue_distance(mix_oklch_long({0.5f, 0.6f, 0.2f}, {0.6f, 0, 0.8f}, t).z, 0.2f), 1e-6f);
  }
  EXPECT_NEAR(mix_hsv_long({0.3f, 0.00001f, 0.5f}, {0.7f, 1, 0.5f}, 0.25f).x, 0.45f, 1e-6f);
  // The other two components mix linearly.
  const Vec3 m = mix_hsv_long({0.1f, 0.2f, 0.4f}, {0.3f, 0.6f, 0.8f}, 0.25f);
  EXPECT_NEAR(m.y, 0.3f, 1e-6f);
  EXPECT_NEAR(m.z, 0.5f, 1e-6f);
}

TEST(ShaderReference, affine_helpers_powsafe_and_projection) {
  ReferenceRandom r(7);
  for (int i = 0; i < 200; ++i) {
    // inverse_affine3 undoes the affine map on random points.
    const Mat4x3 a{{{2, r.in(-0.5f, 0.5f), 0}, {r.in(-0.5f, 0.5f), 3, 0.25f}, {0, r.in(-0.5f, 0.5f), 4},
                    {r.in(-9, 9), r.in(-9, 9), r.in(-9, 9)}}};
    const Mat4x3 inv = inverse_affine3(a);
    const Vec3 p{r.in(-5, 5), r.in(-5, 5), r.in(-5, 5)};
    const auto apply = [](const Mat4x3& m, Vec3 v) {
      return Vec3{m.c[0].x * v.x + m.c[1].x * v.y + m.c[2].x * v.z + m.c[3].x,
                  m.c[0].y * v.x + m.c[1].y * v.y + m.c[2].y * v.z + m.c[3].y,
                  m.c[0].z * v.x + m.c[1].z * v.y + m.c[2].z * v.z + m.c[3].z};
    };
    const Vec3 back = apply(inv, apply(a, p));
    ASSERT_NEAR(back.x, p.x, 1e-4f);
    ASSERT_NEAR(back.y, p.y, 1e-4f);
    ASSERT_NEAR(back.z, p.z, 1e-4f);
  }
  // Shapes: last row (0, 0, 1); columns become rows with (0, 0, 0, 1) below;
  // the unpacked 3x3 reads its nine values column by column.
  const Mat3 sq = affine2_to_square(Mat3x2{{{1, 2}, {3, 4}, {5, 6}}});
  EXPECT_EQ(sq.c[0].z, 0.0f);
  EXPECT_EQ(sq.c[2].x, 5.0f);
  EXPECT_EQ(sq.c[2].z, 1.0f);
  const Mat4 sq4 = affine3_to_square(Mat3x4{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}});
  EXPECT_EQ(sq4.c[0].y, 5.0f);
  EXPECT_EQ(sq4.c[3].x, 4.0f);
  EXPECT_EQ(sq4.c[3].z, 12.0f);
  EXPECT_EQ(sq4.c[3].w, 1.0f);
  EXPECT_EQ(sq4.c[1].w, 0.0f);
  const Mat3 un = mat2x4_f32_to_mat3x3_unpack(Mat2x4{{{1, 2, 3, 4}, {5, 6, 7, 8}}}, 9);
  const float flat[9] = {un.c[0].x, un.c[0].y, un.c[0].z, un.c[1].x, un.c[1].y, un.c[1].z, un.c[2].x, un.c[2].y, un.c[2].z};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(flat[i], static_cast<float>(i + 1));
  const Mat3 upper = mat4x4_to_mat3x3(Mat4{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}});
  EXPECT_EQ(upper.c[1].z, 7.0f);
  EXPECT_EQ(upper.c[2].x, 9.0f);
  // powsafe keeps the sign and maps 0 to 0; project_onto is b (a.b)/(b.b).
  const Vec3 p = powsafe({-8, 0, 4}, 0.5f);
  EXPECT_NEAR(p.x, -2.8284271f, 1e-6f);
  EXPECT_EQ(p.y, 0.0f);
  EXPECT_EQ(p.z, 2.0f);
  const Vec3 q = project_onto({1, 2, 3}, {0, 0, 2});
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.z, 3.0f);
  EXPECT_TRUE(sphere_intersects_plane_half_space({0, 0, 1, -2}, {0, 0, 1, 1}, 1.5f));
  EXPECT_FALSE(sphere_intersects_plane_half_space({0, 0, 1, -2}, {0, 0, 1, 1}, 0.5f));
}

TEST(ShaderReference, fragment_coordinates) {
  const Vec4 viewport{16, 8, 640, 360};
  struct Row {
    Vec2 frag, uv;
    Vec2 ndc;
  };
  // The viewport's corners and centre; NDC y points up.
  for (const Row& row : std::initializer_list<Row>{
           {{16, 8}, {0, 0}, {-1, 1}}, {{656, 368}, {1, 1}, {1, -1}}, {{336, 188}, {0.5f, 0.5f}, {0, 0}}}) {
    const Vec2 uv = frag_coord_to_uv(row.frag, viewport);
    EXPECT_EQ(uv.x, row.uv.x);
    EXPECT_EQ(uv.y, row.uv.y);
    const Vec3 ndc = frag_coord_to_ndc({row.frag.x, row.frag.y, 0.25f, 1}, viewport);
    EXPECT_EQ(ndc.x, row.ndc.x);
    EXPECT_EQ(ndc.y, row.ndc.y);
    EXPECT_EQ(ndc.z, 0.25f);
    // Back to a fragment coordinate, without the viewport's origin.
    const Vec2 f = ndc_to_frag_coord(row.ndc, viewport);
    EXPECT_EQ(f.x, row.frag.x - 16);
    EXPECT_EQ(f.y, row.frag.y - 8);
  }
}

TEST(ShaderReference, view_conversions_without_flags_match_the_flagged_ones) {
  // Reversed-z perspective with near 0.1, and its inverse: the general path
  // must agree with the perspective formulas.
  const Mat4 clip_from_view{{{1.5f, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, -1}, {0, 0, 0.1f, 0}}};
  const Mat4 view_from_clip{{{1 / 1.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0, 10}, {0, 0, -1, 0}}};
  EXPECT_FLOAT_EQ(depth_ndc_to_view_z_general(1.0f, view_from_clip), -0.1f);
  ReferenceRandom r(9);
  for (int i = 0; i < 1000; ++i) {
    const float ndc = r.in(0.001f, 1), z = r.in(-100, -0.01f);
    ASSERT_NEAR(depth_ndc_to_view_z_general(ndc, view_from_clip), perspective_depth_ndc_to_view_z(ndc, 0.1f),
                1e-6f * std::max(1.0f, 0.1f / ndc));
    ASSERT_NEAR(view_z_to_depth_ndc_general(z, clip_from_view), perspective_view_z_to_depth_ndc(z, 0.1f), 1e-6f);
    // A view position taken to NDC lands where uv_to_ndc of its projection says.
    const Vec3 p{r.in(-5, 5), r.in(-5, 5), z};
    const Vec3 n = position_to_ndc(clip_from_view, p);
    ASSERT_NEAR(n.x, 1.5f * p.x / -z, 1e-5f * std::max(1.0f, std::fabs(n.x)));
    ASSERT_NEAR(n.z, 0.1f / -z, 1e-6f);
  }
  // Positions carry the translation, directions do not.
  const Mat4 move{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}};
  const Vec4 pos = mat4_mul(move, {1, 2, 3, 1}), dir = mat4_mul(move, {1, 2, 3, 0});
  EXPECT_EQ(pos.x, 6.0f);
  EXPECT_EQ(pos.z, 10.0f);
  EXPECT_EQ(dir.x, 1.0f);
  EXPECT_EQ(dir.w, 0.0f);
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
