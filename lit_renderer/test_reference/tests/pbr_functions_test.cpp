#include "kelvo/lit_renderer/reference/pbr_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo::lit_renderer::reference {
namespace {

Vec3 unit(Vec3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
const Mat3 IDENTITY{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

TEST(PbrFragmentReference, uv_transform_applies_scale_then_offset_to_both_sets) {
  const Mat3 t{{{2, 0, 0}, {0, 0.5f, 0}, {0.25f, -1, 1}}};
  const Vec2 a = transform_uv(t, {0.5f, 0.5f});
  EXPECT_FLOAT_EQ(a.x, 1.25f);
  EXPECT_FLOAT_EQ(a.y, -0.75f);
  const Vec2 same = transform_uv(IDENTITY, {0.3f, 0.7f});
  EXPECT_FLOAT_EQ(same.x, 0.3f);
  EXPECT_FLOAT_EQ(same.y, 0.7f);
}

TEST(PbrFragmentReference, parallax_fade_is_whole_inside_its_thresholds_and_zero_past_any_of_them) {
  struct Row {
    float distance, steepness, footprint, weight;
  };
  const Row rows[] = {
      {13.0f, 0.30f, 0.0078f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f},  // fully active
      {29.0f, 1.0f, 0.0f, 0.0f},     {40.0f, 1.0f, 0.0f, 0.0f},  // too far
      {5.0f, 0.10f, 0.0f, 0.0f},     {5.0f, 0.05f, 0.0f, 0.0f},  // too grazing
      {5.0f, 1.0f, 0.0234f, 0.0f},   {5.0f, 1.0f, 0.05f, 0.0f},  // texels too large
      {21.0f, 1.0f, 0.0f, 0.5f},                                 // half way out
  };
  for (const Row& r : rows)
    EXPECT_NEAR(parallax_fade(r.distance, r.steepness, r.footprint), r.weight, 1e-6f)
        << r.distance << " " << r.steepness << " " << r.footprint;
}

TEST(PbrFragmentReference, parallax_steps_round_half_to_even) {
  struct Row {
    std::uint32_t steps;
    float weight;
    std::uint32_t out;
  };
  // 5 * 0.7 = 3.5 -> 4; 5 * 0.5 = 2.5 -> 2; 3 * 0.5 = 1.5 -> 2.
  const Row rows[] = {{5, 0.4f, 4}, {5, 0.0f, 2}, {3, 0.0f, 2}, {5, 1.0f, 5}, {0, 1.0f, 0}, {8, 0.25f, 5}};
  for (const Row& r : rows) EXPECT_EQ(parallax_steps(r.steps, r.weight), r.out) << r.steps << " " << r.weight;
}

TEST(PbrFragmentReference, alpha_sharpening_centres_a_one_pixel_ramp_on_the_cutoff) {
  EXPECT_FLOAT_EQ(sharpen_alpha(0.5f, 0.5f, 0.1f), 0.5f);
  EXPECT_NEAR(sharpen_alpha(0.55f, 0.5f, 0.1f), 1.0f, 1e-6f);
  EXPECT_NEAR(sharpen_alpha(0.45f, 0.5f, 0.1f), 0.0f, 1e-6f);
  // A flat alpha (zero width) divides by the 0.0001 floor, not by zero.
  EXPECT_FLOAT_EQ(sharpen_alpha(0.6f, 0.5f, 0.0f), (0.6f - 0.5f) / 0.0001f + 0.5f);
}

TEST(PbrFragmentReference, ambient_occlusion_never_brightens_and_specular_occlusion_follows_roughness) {
  const Vec3 albedos[] = {{0, 0, 0}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0.9f, 0.1f, 0.4f}};
  for (const Vec3& c : albedos) {
    for (float ao : {0.0f, 0.3f, 0.8f, 1.0f}) {
      const Vec3 mb = ssao_multibounce(ao, c);
      EXPECT_GE(mb.x, ao);  // multi-bounce is never darker than one bounce
      const Vec3 mat{0.6f, 1.0f, 0.2f};
      const Vec3 o = combine_diffuse_occlusion(mat, ao, c);
      EXPECT_LE(o.x, mat.x);
      EXPECT_LE(o.y, mat.y);
      EXPECT_LE(o.z, mat.z);
      EXPECT_LE(o.x, mb.x);
    }
  }
  // Unoccluded: 1 whatever the roughness; fully occluded: 0.
  for (float r : {0.0f, 0.25f, 1.0f}) {
    EXPECT_FLOAT_EQ(specular_occlusion_from_ao(0.5f, 1.0f, r), 1.0f);
    EXPECT_FLOAT_EQ(specular_occlusion_from_ao(0.5f, 0.0f, r), 0.0f);
  }
  // Rougher surfaces keep more of the specular under the same occlusion.
  EXPECT_LT(specular_occlusion_from_ao(0.2f, 0.5f, 0.0f), specular_occlusion_from_ao(0.2f, 0.5f, 1.0f));
}

TEST(PbrFragmentReference, normal_mapping_decodes_flips_and_mirrors) {
  const Mat3 tbn = calculate_tbn_mikktspace({0, 0, 1}, {1, 0, 0, 1});
  EXPECT_FLOAT_EQ(tbn.c[1].y, 1.0f);  // B = w cross(N, T)
  const Mat3 mirrored = calculate_tbn_mikktspace({0, 0, 1}, {1, 0, 0, -1});
  EXPECT_FLOAT_EQ(mirrored.c[1].y, -1.0f);
  struct Row {
    std::uint32_t flags;
    bool double_sided, front;
    Vec3 texel, expected;
  };
  const float s = std::sqrt(1.0f - 0.5f * 0.5f);
  const Row rows[] = {
      {0, false, true, {0.5f, 0.5f, 1.0f}, {0, 0, 1}},
      {0, false, true, {0.75f, 0.5f, 0.5f}, {1, 0, 0}},
      {STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y, false, true, {0.5f, 0.75f, 0.5f}, {0, -1, 0}},
      {STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP, false, true, {0.75f, 0.5f, 0.0f}, {0.5f, 0, s}},
      {0, true, false, {0.5f, 0.5f, 1.0f}, {0, 0, -1}},   // double-sided back face: all three flip
      {0, false, false, {0.5f, 0.5f, 1.0f}, {0, 0, 1}},   // one-sided back face: unchanged
  };
  for (const Row& r : rows) {
    const Vec3 n = apply_normal_mapping(r.flags, tbn, r.double_sided, r.front, r.texel);
    EXPECT_NEAR(n.x, r.expected.x, 1e-6f);
    EXPECT_NEAR(n.y, r.expected.y, 1e-6f);
    EXPECT_NEAR(n.z, r.expected.z, 1e-6f);
  }
  // A mirrored mesh swaps front and back before the double-sided flip.
  EXPECT_FALSE(winding_corrected_front_facing(0, true));
  EXPECT_TRUE(winding_corrected_front_facing(MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT, true));
  EXPECT_FLOAT_EQ(prepare_world_normal({0, 1, 0}, true, false, false).y, -1.0f);
  EXPECT_FLOAT_EQ(prepare_world_normal({0, 1, 0}, true, false, true).y, 1.0f);  // the normal map flips instead
  EXPECT_FLOAT_EQ(prepare_world_normal({0, 2, 0}, false, false, false).y, 2.0f);  // never normalised
}

TEST(PbrFragmentReference, dither_keeps_complementary_pixels_at_8_and_minus_8) {
  for (std::int32_t d : {0, -16, 16, 8, -8}) {
    int discarded = 0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const Vec2 p{x + 0.5f, y + 0.5f};
        const bool out = visibility_range_dither_discards(p, d);
        discarded += out ? 1 : 0;
        if (d == 8) {
          EXPECT_NE(out, visibility_range_dither_discards(p, -8)) << x << "," << y;
        }
      }
    }
    const int expected = d == 0 ? 0 : (d == 16 || d == -16) ? 16 : 8;
    EXPECT_EQ(discarded, expected) << d;
  }
}

TEST(PbrFragmentReference, main_and_prepass_alpha_tests) {
  struct Row {
    std::uint32_t mode;
    float alpha;
    bool main_discards;
    float main_alpha;
    bool prepass_discards;
  };
  const Row rows[] = {
      {ALPHA_MODE_OPAQUE, 0.1f, false, 1.0f, false},
      {ALPHA_MODE_MASK, 0.5f, false, 1.0f, false},  // cutoff exactly met survives both
      {ALPHA_MODE_MASK, 0.49f, true, 0, true},
      {ALPHA_MODE_ALPHA_TO_COVERAGE, 0.3f, true, 0, false},  // the prepass uses 0.05, not the cutoff
      {ALPHA_MODE_ALPHA_TO_COVERAGE, 0.04f, true, 0, true},
      {ALPHA_MODE_BLEND, 0.3f, false, 0.3f, false},
      {ALPHA_MODE_BLEND, 0.04f, false, 0.04f, true},
      {ALPHA_MODE_ADD, 0.04f, false, 0.04f, true},
      {ALPHA_MODE_MULTIPLY, 0.0f, false, 0.0f, false},
  };
  for (const Row& r : rows) {
    const auto main = alpha_discard(r.mode, 0.5f, {0.2f, 0.2f, 0.2f, r.alpha}, true);
    EXPECT_EQ(!main.has_value(), r.main_discards) << r.mode << " " << r.alpha;
    if (main) {
      EXPECT_FLOAT_EQ(main->w, r.main_alpha);
    }
    EXPECT_EQ(prepass_alpha_discards(r.mode, 0.5f, {0.2f, 0.2f, 0.2f, r.alpha}),
              r.mode == ALPHA_MODE_BLEND || r.mode == ALPHA_MODE_ADD ? r.alpha < 0.05f : r.prepass_discards);
  }
  // Without MAY_DISCARD masked fragments pass unchanged.
  EXPECT_FLOAT_EQ(alpha_discard(ALPHA_MODE_MASK, 0.5f, {0, 0, 0, 0.2f}, false)->w, 0.2f);
  // Premultiplied: any one component at 0.05 keeps the fragment.
  EXPECT_TRUE(prepass_alpha_discards(ALPHA_MODE_PREMULTIPLIED, 0.5f, {0.04f, 0.04f, 0.04f, 0.04f}));
  EXPECT_FALSE(prepass_alpha_discards(ALPHA_MODE_PREMULTIPLIED, 0.5f, {0.04f, 0.05f, 0.0f, 0.0f}));
}

TEST(PbrFragmentReference, premultiply_rows) {
  const Vec4 c{0.8f, 0.4f, 0.2f, 0.5f};
  const Vec4 add = premultiply_alpha(ALPHA_MODE_ADD, c, PremultiplyBlend::PremultipliedAlpha);
  EXPECT_FLOAT_EQ(add.x, 0.4f);
  EXPECT_FLOAT_EQ(add.w, 0.0f);
  const Vec4 pre = premultiply_alpha(ALPHA_MODE_PREMULTIPLIED, c, PremultiplyBlend::PremultipliedAlpha);
  EXPECT_FLOAT_EQ(pre.x, 0.8f);
  EXPECT_FLOAT_EQ(pre.w, 0.5f);
  const Vec4 mul = premultiply_alpha(ALPHA_MODE_MULTIPLY, c, PremultiplyBlend::Multiply);
  EXPECT_FLOAT_EQ(mul.z, 0.1f);
  EXPECT_FLOAT_EQ(mul.w, 0.5f);
}

TEST(PbrFragmentReference, anisotropy_bent_normal_stays_finite_without_tangents) {
  LightingInput in;
  in.V = unit({0.3f, 1.0f, 0.2f});
  in.layers[LAYER_BASE] = {{0, 1, 0}, {0, 1, 0}, in.V.y, 0.5f, 0.25f};
  // No tangents: strength 0 and zero T, B (the key still asks for anisotropy).
  bend_normal_for_anisotropy(in);
  EXPECT_TRUE(finite(in.layers[LAYER_BASE].N));
  EXPECT_TRUE(finite(in.layers[LAYER_BASE].R));
  EXPECT_FLOAT_EQ(in.layers[LAYER_BASE].N.y, 1.0f);
  // With a gathered frame the normal bends and stays unit.
  const Mat3 tbn = calculate_tbn_mikktspace({0, 1, 0}, {1, 0, 0, 1});
  const AnisotropyFrame f = anisotropy_frame(tbn, {0, 1, 0}, {0.0f, 1.0f});
  EXPECT_NEAR(f.T.z, -1.0f, 1e-6f);  // rotated a quarter turn onto the bitangent
  in.anisotropy = 0.9f;
  in.Ba = f.B;
  in.layers[LAYER_BASE].N = {0, 1, 0};
  bend_normal_for_anisotropy(in);
  const Vec3 n = in.layers[LAYER_BASE].N;
  EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
  EXPECT_LT(n.y, 1.0f);
}

// One white directional light straight above a rough grey dielectric, an
// analytical split-sum table: the reference's total is its diffuse, specular
// and ambient parts, each checked for its expected behaviour.
TEST(PbrLightingFunction, apply_pbr_lighting_sums_direct_ambient_and_emission_under_exposure) {
  PbrInputValues p = pbr_input_new();
  p.N = {0, 1, 0};
  p.V = unit({0.0f, 1.0f, 0.5f});
  p.world_normal = {0, 1, 0};
  p.material.base_color = {0.5f, 0.5f, 0.5f, 0.75f};
  p.material.perceptual_roughness = 0.8f;
  LitScene scene;
  scene.f_ab = [](float, float) { return Vec2{0.9f, 0.05f}; };
  scene.directional_lights.push_back({{2, 2, 2}, {0, 1, 0}});
  scene.exposure = 0.5f;
  const Vec4 lit = apply_pbr_lighting(p, scene);
  EXPECT_GT(lit.x, 0.0f);
  EXPECT_FLOAT_EQ(lit.w, 0.75f);
  EXPECT_FLOAT_EQ(lit.x, lit.y);
  // Exposure scales light linearly.
  scene.exposure = 1.0f;
  EXPECT_NEAR(apply_pbr_lighting(p, scene).x, 2.0f * lit.x, 1e-5f);
  // Emission with exposure weight 0 is added unscaled; weight 1 is scaled.
  scene.exposure = 0.5f;
  p.material.emissive = {1, 0, 0, 0};
  EXPECT_NEAR(apply_pbr_lighting(p, scene).x - lit.x, 0.75f, 1e-5f);
  p.material.emissive = {1, 0, 0, 1};
  EXPECT_NEAR(apply_pbr_lighting(p, scene).x - lit.x, 0.75f * 0.5f, 1e-5f);
  // A metal has no diffuse term: a black metal reflects only specular.
  p.material.emissive = {0, 0, 0, 1};
  p.material.metallic = 1.0f;
  p.material.base_color = {0, 0, 0, 1};
  const Vec4 black_metal = apply_pbr_lighting(p, scene);
  EXPECT_GE(black_metal.x, 0.0f);
  EXPECT_LT(black_metal.x, lit.x);
  // Attenuation distance 0 skips Beer's law instead of dividing by zero.
  p.material.flags = STANDARD_MATERIAL_FLAGS_ATTENUATION_ENABLED_BIT;
  p.material.attenuation_distance = 0.0f;
  p.material.diffuse_transmission = 0.5f;
  p.material.thickness = 0.1f;
  EXPECT_TRUE(std::isfinite(apply_pbr_lighting(p, scene, {false, false, true}).x));
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
