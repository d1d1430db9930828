#include "kelvo/lit_renderer/reference/pbr_lighting.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo::lit_renderer::reference {
namespace {

constexpr float PI = 3.141592653589793f;

Vec3 unit(Vec3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A rough dielectric fragment at the origin facing +y, seen from above and
// to the side; the clearcoat layer (when on) tilts a little.
LightingInput fragment(bool clearcoat = false, bool anisotropic = false) {
  LightingInput in;
  in.P = {0, 0, 0};
  in.V = unit({0.3f, 1.0f, 0.2f});
  const Vec3 N{0, 1, 0};
  const float NdotV = in.V.y;
  const Vec3 R{-in.V.x, in.V.y, -in.V.z};
  in.layers[LAYER_BASE] = {N, R, NdotV, 0.5f, perceptualRoughnessToRoughness(0.5f)};
  const Vec3 Nc = unit({0.1f, 1.0f, 0.0f});
  const float NcdotV = Nc.x * in.V.x + Nc.y * in.V.y + Nc.z * in.V.z;
  const Vec3 Rc{2 * NcdotV * Nc.x - in.V.x, 2 * NcdotV * Nc.y - in.V.y, 2 * NcdotV * Nc.z - in.V.z};
  in.layers[LAYER_CLEARCOAT] = {Nc, Rc, NcdotV, 0.3f, perceptualRoughnessToRoughness(0.3f)};
  in.diffuse_color = {0.6f, 0.5f, 0.4f};
  in.metallic = 0.25f;
  in.F0_dielectric = {0.04f, 0.04f, 0.04f};
  in.F0_metallic = {0.9f, 0.6f, 0.3f};
  in.F_ab = {0.8f, 0.1f};
  in.clearcoat_strength = 0.7f;
  in.anisotropy = 0.6f;
  in.Ta = {1, 0, 0};
  in.Ba = {0, 0, -1};
  in.clearcoat = clearcoat;
  in.anisotropic = anisotropic;
  return in;
}

TEST(PbrLightingReference, range_window_is_one_at_the_light_zero_from_the_range_and_capped_near_it) {
  struct Row {
    float d2, inv_r2, falloff, attenuation;
  };
  const Row rows[] = {
      {0.0f, 0.25f, 1.0f, 10000.0f},  // the 0.0001 floor, not infinity
      {4.0f, 0.25f, 0.0f, 0.0f},      // exactly at the range
      {9.0f, 0.25f, 0.0f, 0.0f},      // beyond it
      {0.00005f, 0.25f, 1.0f, 10000.0f},
  };
  for (const Row& r : rows) {
    EXPECT_FLOAT_EQ(getRangeFalloff(r.d2, r.inv_r2), r.falloff) << r.d2;
    EXPECT_NEAR(getDistanceAttenuation(r.d2, r.inv_r2), r.attenuation, r.attenuation * 1e-6f) << r.d2;
  }
  // Half the range: factor 0.25, (1 - 1/16)^2.
  EXPECT_FLOAT_EQ(getRangeFalloff(1.0f, 0.25f), (15.0f / 16.0f) * (15.0f / 16.0f));
}

TEST(PbrLightingReference, roughness_clamps_at_0_089_and_fresnel_and_kelemen_meet_their_limits) {
  EXPECT_FLOAT_EQ(perceptualRoughnessToRoughness(0.0f), 0.007921f);
  EXPECT_FLOAT_EQ(perceptualRoughnessToRoughness(1.5f), 1.0f);
  EXPECT_FLOAT_EQ(perceptualRoughnessToRoughness(0.5f), 0.25f);
  for (float ldoth : {0.0f, 0.3f, 1.0f}) {
    const Vec3 f = fresnel({0, 0, 0}, ldoth);
    EXPECT_EQ(f.x, 0.0f);
    EXPECT_EQ(f.z, 0.0f);
  }
  // F0 0.04: f90 = saturate(1.98) = 1, so grazing reflectance is 1.
  EXPECT_FLOAT_EQ(fresnel({0.04f, 0.04f, 0.04f}, 0.0f).y, 1.0f);
  EXPECT_FLOAT_EQ(V_Kelemen(0.0f), 2.5e7f);
  EXPECT_FLOAT_EQ(V_Kelemen(0.5f), 1.0f);
  // The clearcoat's Fresnel at normal incidence is 0.04 times its strength.
  DerivedLightingInput normal_incidence{{0, 1, 0}, 1, 1, 1};
  EXPECT_FLOAT_EQ(specular_clearcoat(fragment(), normal_incidence, 0.5f, 0.1f, 1.0f).x, 0.02f);
  EXPECT_FLOAT_EQ(F_Schlick(0.2f, 1.0f, 0.0f), F_Schlick_vec({0.2f, 0.2f, 0.2f}, 1.0f, 0.0f).x);
}

TEST(PbrLightingReference, microfacet_terms_meet_closed_forms) {
  // D_GGX at the peak is 1 / (pi a^2).
  EXPECT_NEAR(D_GGX(0.25f, 1.0f), 1.0f / (PI * 0.0625f), 1e-4f);
  // The anisotropic distribution with at = ab is the isotropic one.
  const float h = 0.8f, th = 0.6f;
  EXPECT_NEAR(D_GGX_anisotropic(0.3f, 0.3f, h, th, 0.0f), D_GGX(0.3f, h), 1e-5f);
  // Smith visibility at normal incidence: 0.5 / (2 * 1).
  EXPECT_FLOAT_EQ(V_SmithGGXCorrelated(0.5f, 1.0f, 1.0f), 0.25f);
  EXPECT_FLOAT_EQ(G_Smith(1.0f, 1.0f, 0.7f), 1.0f);
  EXPECT_LE(V_GGX_anisotropic(0.01f, 0.01f, 0.001f, 0.001f, 0, 0, 0, 0), 1.0f);
  // EnvBRDFApprox is F0 * scale + bias.
  EXPECT_FLOAT_EQ(EnvBRDFApprox({0.5f, 0, 1}, {0.5f, 0.25f}).x, 0.5f);
  EXPECT_EQ(specular_fix_remap(1.0f), 1.0f);
  EXPECT_EQ(specular_fix_remap(0.0f), 0.0f);
}

TEST(PbrLightingReference, visible_ggx_sample_at_the_cap_pole_reflects_a_view_along_the_normal) {
  for (Vec3 n : {Vec3{0, 0, 1}, unit({0.3f, -0.5f, 0.8f}), Vec3{0, 0, -1}}) {
    const Vec3 l = sample_visible_ggx({0.5f, 0.0f}, 0.4f, n, n);
    EXPECT_NEAR(l.x, n.x, 1e-5f);
    EXPECT_NEAR(l.y, n.y, 1e-5f);
    EXPECT_NEAR(l.z, n.z, 1e-5f);
  }
  // The density integrates the distribution: finite on both sides.
  EXPECT_GT(ggx_vndf_pdf(unit({0.2f, 0.1f, 0.9f}), 0.95f, 0.3f), 0.0f);
  EXPECT_GT(ggx_vndf_pdf(unit({0.2f, 0.1f, -0.3f}), 0.5f, 0.3f), 0.0f);
}

TEST(PbrLightingReference, a_point_light_of_radius_zero_is_the_punctual_ggx_light) {
  for (bool clearcoat : {false, true}) {
    const LightingInput in = fragment(clearcoat);
    PunctualLight light;
    light.position_radius = {1.0f, 2.0f, -0.5f, 0.0f};
    light.color_inverse_square_range = {3.0f, 2.0f, 1.0f, 1.0f / 100.0f};
    const Vec3 got = point_light(light, in, true);
    // The plain punctual light: L to the centre, roughness unchanged, intensity 1.
    const Vec3 to{1.0f, 2.0f, -0.5f};
    const float d2 = to.x * to.x + to.y * to.y + to.z * to.z;
    const Vec3 L = unit(to);
    const DerivedLightingInput d = derive_lighting_input(in.layers[LAYER_BASE].N, in.V, L);
    const Vec3 spec = specular(in, d, in.layers[LAYER_BASE].roughness, 1.0f);
    const float diffuse = Fd_Burley(in, d);
    float inv_fc = 1, frc = 0, nl_c = 0;
    if (clearcoat) {
      const DerivedLightingInput dc = derive_lighting_input(in.layers[LAYER_CLEARCOAT].N, in.V, L);
      const Vec2 c = specular_clearcoat(in, dc, in.clearcoat_strength, in.layers[LAYER_CLEARCOAT].roughness, 1.0f);
      inv_fc = 1 - c.x;
      frc = c.y;
      nl_c = dc.NdotL;
    }
    const float att = getDistanceAttenuation(d2, 1.0f / 100.0f);
    const float rgb[3] = {3, 2, 1};
    const float dc[3] = {in.diffuse_color.x, in.diffuse_color.y, in.diffuse_color.z};
    const float sp[3] = {spec.x, spec.y, spec.z};
    const float g[3] = {got.x, got.y, got.z};
    for (int i = 0; i < 3; ++i) {
      const float want = ((dc[i] * diffuse * d.NdotL + sp[i] * d.NdotL * inv_fc) * inv_fc + frc * nl_c) * rgb[i] * att;
      EXPECT_NEAR(g[i], want, 1e-5f * std::max(1.0f, want)) << clearcoat << " " << i;
    }
  }
}

TEST(PbrLightingReference, spot_factor_is_squared_and_zero_below_the_cone) {
  const LightingInput in = fragment();
  PunctualLight spot;
  spot.position_radius = {0.0f, 3.0f, 0.0f, 0.1f};
  spot.color_inverse_square_range = {1, 1, 1, 1.0f / 400.0f};
  // Pointing straight down: direction (0, -1, 0), the y sign flag set.
  spot.light_custom_data = {0.0f, 0.0f, 2.0f, -1.0f};
  spot.flags = POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE;
  const Vec3 base = point_light(spot, in, true);
  // cd = 1 at the axis: saturate(2 - 1) = 1.
  EXPECT_FLOAT_EQ(spot_light(spot, in, true).x, base.x);
  // cd * 2 - 1 = 0.5 -> factor 0.25.
  spot.light_custom_data = {0.0f, 0.0f, 1.0f, -0.5f};
  EXPECT_NEAR(spot_light(spot, in, true).y, base.y * 0.25f, 1e-6f * base.y);
  // Below the cone (cd * scale + offset <= 0): nothing.
  spot.light_custom_data = {0.0f, 0.0f, 1.0f, -1.0f};
  EXPECT_EQ(spot_light(spot, in, true).z, 0.0f);
  // Pointing up, away from the fragment: nothing either.
  spot.light_custom_data = {0.0f, 0.0f, 2.0f, -1.0f};
  spot.flags = 0;
  EXPECT_EQ(spot_light(spot, in, true).x, 0.0f);
}

// A fragment exactly at a point or spot light's centre has no direction to
// it: the normal stands in for L and for the specular layers' values, so
// the pixel stays finite instead of turning NaN.
TEST(PbrLightingReference, a_fragment_at_the_light_centre_is_lit_finitely) {
  for (bool clearcoat : {false, true}) {
    for (bool anisotropic : {false, true}) {
      const LightingInput in = fragment(clearcoat, anisotropic);
      for (float radius : {0.0f, 0.5f}) {
        PunctualLight light;
        light.position_radius = {0.0f, 0.0f, 0.0f, radius};
        light.color_inverse_square_range = {1, 1, 1, 1.0f};
        light.light_custom_data = {0.0f, 0.0f, 1.0f, 0.0f};
        const Vec3 p = point_light(light, in, true);
        EXPECT_TRUE(finite(p)) << clearcoat << anisotropic << radius;
        EXPECT_GT(p.x, 0.0f);
        EXPECT_TRUE(finite(spot_light(light, in, true)));
      }
    }
  }
  // Outside the range a light gives exactly nothing.
  PunctualLight far;
  far.position_radius = {0.0f, 20.0f, 0.0f, 0.2f};
  far.color_inverse_square_range = {1, 1, 1, 1.0f / 100.0f};
  EXPECT_EQ(point_light(far, fragment(), true).x, 0.0f);
}

TEST(PbrLightingReference, directional_light_and_ambient_follow_their_combinations) {
  const LightingInput in = fragment();
  const DirectionalLightColor sun{{2.0f, 1.0f, 0.5f}, unit({0.2f, 1.0f, 0.4f})};
  const Vec3 with = directional_light(sun, in, true);
  const Vec3 without = directional_light(sun, in, false);
  EXPECT_GT(with.x, without.x);
  // A light below the horizon contributes nothing.
  EXPECT_EQ(directional_light({{1, 1, 1}, {0, -1, 0}}, in, true).y, 0.0f);
  // Ambient: diffuse through the rough table entry, specular faded out for
  // a zero specular colour.
  const Vec3 a = ambient_light({0.5f, 0.1f}, {0.9f, 0.05f}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2});
  EXPECT_FLOAT_EQ(a.x, (1.0f * 0.5f + 0.1f) * 2.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
