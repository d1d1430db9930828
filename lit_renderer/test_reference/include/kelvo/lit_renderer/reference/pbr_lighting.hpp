#pragma once
// C++ f32 ports of the shading model ("render/pbr_lighting.wesl") and the
// ambient light ("render/pbr_ambient.wesl"), in the shaders' order of
// operations: microfacet terms, diffuse, environment BRDF, the GGX sampler
// and the point, spot and directional light functions. The DFG table read
// of F_AB is the caller's: the ports take its result.

#include <cstdint>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

inline constexpr std::uint32_t LAYER_BASE = 0;
inline constexpr std::uint32_t LAYER_CLEARCOAT = 1;
inline constexpr std::uint32_t POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE = 2;

struct LayerLightingInput {
  Vec3 N;
  Vec3 R;
  float NdotV = 0;
  float perceptual_roughness = 0;
  float roughness = 0;
};

// The shader's record; `clearcoat` and `anisotropy` stand for the
// STANDARD_MATERIAL_CLEARCOAT and STANDARD_MATERIAL_ANISOTROPY variants.
struct LightingInput {
  LayerLightingInput layers[2];
  Vec3 P;
  Vec3 V;
  Vec3 diffuse_color;
  float metallic = 0;
  Vec3 F0_dielectric;
  Vec3 F0_metallic;
  Vec2 F_ab;
  float clearcoat_strength = 0;
  float anisotropy = 0;
  Vec3 Ta;
  Vec3 Ba;
  bool clearcoat = false;
  bool anisotropic = false;
};

struct DerivedLightingInput {
  Vec3 H;
  float NdotL = 0;
  float NdotH = 0;
  float LdotH = 0;
};

// The fields of a clustered light the light functions read.
struct PunctualLight {
  Vec4 light_custom_data;
  Vec4 color_inverse_square_range;
  Vec4 position_radius;
  std::uint32_t flags = 0;
};

struct DirectionalLightColor {
  Vec3 color;
  Vec3 direction_to_light;
};

float getRangeFalloff(float distanceSquare, float inverseRangeSquared);
float getDistanceAttenuation(float distanceSquare, float inverseRangeSquared);
float D_GGX(float roughness, float NdotH);
float D_GGX_anisotropic(float at, float ab, float NdotH, float TdotH, float BdotH);
float V_SmithGGXCorrelated(float roughness, float NdotV, float NdotL);
float V_GGX_anisotropic(float at, float ab, float NdotL, float NdotV, float BdotV, float TdotV, float TdotL,
                        float BdotL);
float ggx_vndf_pdf(Vec3 i, float NdotH, float roughness);
Vec3 sample_visible_ggx(Vec2 xi, float roughness, Vec3 normal, Vec3 view);
float G_Smith(float NdotV, float NdotL, float roughness);
float V_Kelemen(float LdotH);
Vec3 F_Schlick_vec(Vec3 f0, float f90, float VdotH);
float F_Schlick(float f0, float f90, float VdotH);
Vec3 fresnel(Vec3 f0, float LdotH);
Vec3 specular_multiscatter(float D, float V, Vec3 F, Vec3 F0, Vec2 F_ab, float specular_intensity);
DerivedLightingInput derive_lighting_input(Vec3 N, Vec3 V, Vec3 L);
Vec4 compute_specular_layer_values_for_point_light(const LightingInput& input, std::uint32_t layer, Vec3 V,
                                                   Vec3 light_to_frag, float light_radius, float distance);
Vec3 specular(const LightingInput& input, const DerivedLightingInput& derived, float roughness,
              float specular_intensity);
Vec2 specular_clearcoat(const LightingInput& input, const DerivedLightingInput& derived, float clearcoat_strength,
                        float roughness, float specular_intensity);
Vec3 specular_anisotropy(const LightingInput& input, const DerivedLightingInput& derived, Vec3 L, float roughness,
                         float specular_intensity);
float Fd_Burley(const LightingInput& input, const DerivedLightingInput& derived);
Vec3 EnvBRDFApprox(Vec3 F0, Vec2 F_ab);
float perceptualRoughnessToRoughness(float perceptualRoughness);
float specular_fix_remap(float a);

Vec3 point_light(const PunctualLight& light, const LightingInput& input, bool enable_diffuse);
Vec3 spot_light(const PunctualLight& light, const LightingInput& input, bool enable_diffuse);
// Without the atmosphere: the shader's ATMOSPHERE path waits for that library.
Vec3 directional_light(const DirectionalLightColor& light, const LightingInput& input, bool enable_diffuse);

// `ambient_light` with the two DFG reads given: F_AB(1, NdotV) and
// F_AB(perceptual_roughness, NdotV).
Vec3 ambient_light(Vec2 rough_F_ab, Vec2 F_ab, Vec3 diffuse_color, Vec3 specular_color, Vec3 occlusion,
                   Vec3 ambient_color);

}  // namespace kelvo::lit_renderer::reference
