#pragma once
// C++ f32 ports of the fragment preparation and lighting of
// "render/pbr_functions.wesl", "render/pbr_fragment.wesl" and
// "render/pbr_prepass_functions.wesl": the surface functions, the
// fragment-input arithmetic (uv transform, parallax fade and steps, alpha
// sharpening, occlusion), the alpha tests, dither and premultiplication, and
// apply_pbr_lighting over hand-given lights (no shadow maps or clusters: the
// scene tests give every light, the ambient term and the environment light).

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"
#include "kelvo/lit_renderer/reference/pbr_lighting.hpp"
#include "kelvo/lit_renderer/reference/pbr_types.hpp"

namespace kelvo::lit_renderer::reference {

inline constexpr std::uint32_t MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT = 1u << 31;
inline constexpr std::uint32_t STANDARD_MATERIAL_FLAGS_DOUBLE_SIDED_BIT = 16u;
inline constexpr std::uint32_t STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP = 64u;
inline constexpr std::uint32_t STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y = 128u;
inline constexpr std::uint32_t STANDARD_MATERIAL_FLAGS_ATTENUATION_ENABLED_BIT = 8192u;
inline constexpr std::uint32_t ALPHA_MODE_OPAQUE = 0u << 29;
inline constexpr std::uint32_t ALPHA_MODE_MASK = 1u << 29;
inline constexpr std::uint32_t ALPHA_MODE_BLEND = 2u << 29;
inline constexpr std::uint32_t ALPHA_MODE_PREMULTIPLIED = 3u << 29;
inline constexpr std::uint32_t ALPHA_MODE_ADD = 4u << 29;
inline constexpr std::uint32_t ALPHA_MODE_MULTIPLY = 5u << 29;
inline constexpr std::uint32_t ALPHA_MODE_ALPHA_TO_COVERAGE = 6u << 29;
inline constexpr std::uint32_t ALPHA_MODE_BITS = 7u << 29;
inline constexpr float PREMULTIPLIED_ALPHA_CUTOFF = 0.05f;

// Surface functions. `normal_mapped`: VERTEX_UVS, VERTEX_TANGENTS and
// STANDARD_MATERIAL_NORMAL_MAP are all defined, so apply_normal_mapping runs
// later and does the back-face flip; otherwise prepare_world_normal does it.
bool winding_corrected_front_facing(std::uint32_t mesh_flags, bool is_front);
Vec3 prepare_world_normal(Vec3 world_normal, bool double_sided, bool is_front, bool normal_mapped);
Mat3 calculate_tbn_mikktspace(Vec3 world_normal, Vec4 world_tangent);
Vec3 apply_normal_mapping(std::uint32_t standard_material_flags, const Mat3& TBN, bool double_sided, bool is_front,
                          Vec3 in_Nt);
Vec3 calculate_F0_dielectric(Vec3 reflectance);
Vec3 calculate_F0(Vec3 base_color, float metallic, Vec3 reflectance);

// Fragment-input arithmetic.
Vec2 transform_uv(const Mat3& uv_transform, Vec2 uv);
float parallax_fade(float distance, float steepness, float footprint);
std::uint32_t parallax_steps(std::uint32_t max_steps, float weight);
float sharpen_alpha(float alpha, float alpha_cutoff, float alpha_width);
float specular_occlusion_from_ao(float NdotV, float ao, float roughness);
// The multi-bounce visibility the ambient-occlusion library gives, and the
// combination with the material's occlusion (never brighter than either).
Vec3 ssao_multibounce(float visibility, Vec3 base_color);
Vec3 combine_diffuse_occlusion(Vec3 material_occlusion, float ao, Vec3 base_color);
// The anisotropy frame: T along the rotated tangent, B against the normal.
struct AnisotropyFrame {
  Vec3 T, B;
};
AnisotropyFrame anisotropy_frame(const Mat3& TBN, Vec3 world_normal, Vec2 rotation);
void bend_normal_for_anisotropy(LightingInput& input);

// Main-pass steps. nullopt: the fragment is discarded.
bool visibility_range_dither_discards(Vec2 frag_coord, std::int32_t dither);
std::optional<Vec4> alpha_discard(std::uint32_t material_flags, float alpha_cutoff, Vec4 color, bool may_discard);
bool prepass_alpha_discards(std::uint32_t material_flags, float alpha_cutoff, Vec4 color);
enum class PremultiplyBlend { PremultipliedAlpha, Multiply };
Vec4 premultiply_alpha(std::uint32_t standard_material_flags, Vec4 color, PremultiplyBlend blend);

// The environment maps' part of a fragment's indirect light, before the
// occlusions (the light-probe port's environment_map_light gives it).
struct EnvironmentLight {
  Vec3 diffuse, specular;
};

// apply_pbr_lighting's inputs beyond the fragment: lights already picked for
// the fragment's cluster, shadow-free, the view's ambient light and
// exposure, the split-sum table lookup, the sky grid sample and, for the
// ENVIRONMENT_MAP variant, the environment light at the fragment.
struct LitScene {
  std::vector<PunctualLight> point_lights;
  std::vector<PunctualLight> spot_lights;
  std::vector<DirectionalLightColor> directional_lights;
  Vec3 ambient_color;
  float exposure = 1.0f;
  std::function<Vec2(float perceptual_roughness, float NdotV)> f_ab;
  Vec4 local_irradiance{0, 0, 0, 1};
  std::function<EnvironmentLight(const LightingInput&)> environment_map_light;
};
struct LitVariant {
  bool clearcoat = false;
  bool anisotropy = false;
  bool diffuse_transmission = false;
};
Vec4 apply_pbr_lighting(const PbrInputValues& in, const LitScene& scene, LitVariant variant = {});

}  // namespace kelvo::lit_renderer::reference
