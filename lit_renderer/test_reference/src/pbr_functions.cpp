/*
 * Computes the per-fragment terms around the light loop and then the lit colour itself. The small
 * functions prepare normals, tangent frames, occlusion and alpha as plain value calculations;
 * bend_normal_for_anisotropy is the one that edits its argument. apply_pbr_lighting takes normals,
 * view vector and occlusion already prepared, packs them into a LightingInput for the front and
 * another for light coming through from behind, and sums the lights over both. Ambient and
 * environment light, emission and exposure are added last.
 */
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"

#include <algorithm>
#include <cmath>

#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

namespace {

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 min3(Vec3 a, Vec3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vec3 pow3(Vec3 a, float e) { return {std::pow(a.x, e), std::pow(a.y, e), std::pow(a.z, e)}; }

// The 4x4 ordered-dither thresholds, row y, column x.
constexpr std::int32_t DITHER_THRESHOLDS[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

}  // namespace

// With the bit set the rasteriser's answer stands; with it clear the answer is inverted, because a
// mirroring transform reverses triangle winding. A flags word of 0 therefore counts as mirrored.
bool winding_corrected_front_facing(std::uint32_t mesh_flags, bool is_front) {
  return (mesh_flags & MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT) != 0 ? is_front : !is_front;
}

// A normal-mapped surface is left alone here because apply_normal_mapping does its own back-face
// flip. Flipping in both places would cancel out along the normal.
Vec3 prepare_world_normal(Vec3 world_normal, bool double_sided, bool is_front, bool normal_mapped) {
  if (!normal_mapped && double_sided && !is_front) return -world_normal;
  return world_normal;
}

// The vectors are deliberately not normalised here; apply_normal_mapping normalises the final sum
// instead. The tangent's w carries the handedness: with N = (0, 0, 1), T = (1, 0, 0) and w = -1, B
// becomes (0, -1, 0).
Mat3 calculate_tbn_mikktspace(Vec3 world_normal, Vec4 world_tangent) {
  const Vec3 T = xyz(world_tangent);
  const Vec3 B = world_tangent.w * cross(world_normal, T);
  return Mat3{{T, B, world_normal}};
}

Vec3 apply_normal_mapping(std::uint32_t flags, const Mat3& TBN, bool double_sided, bool is_front, Vec3 in_Nt) {
  Vec3 Nt;
  if ((flags & STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP) != 0) {
    // Two-channel maps store no z, so it is rebuilt from unit length, which needs x * x + y * y to
    // be at most 1. A texel of (0.8, 0.5) gives x = 0.6, y = 0 and z = 0.8.
    const float x = in_Nt.x * 2.0f - 1.0f;
    const float y = in_Nt.y * 2.0f - 1.0f;
    Nt = {x, y, std::sqrt(1.0f - x * x - y * y)};
  } else {
    Nt = in_Nt * 2.0f - Vec3{1, 1, 1};
  }
  if ((flags & STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y) != 0) Nt.y = -Nt.y;
  if (double_sided && !is_front) Nt = -Nt;
  return normalize(Nt.x * TBN.c[0] + Nt.y * TBN.c[1] + Nt.z * TBN.c[2]);
}

// Reflectance is squared per channel, so the common value 0.5 gives 0.16 * 0.25 = 0.04.
Vec3 calculate_F0_dielectric(Vec3 reflectance) { return 0.16f * reflectance * reflectance; }

Vec3 calculate_F0(Vec3 base_color, float metallic, Vec3 reflectance) {
  return mix(calculate_F0_dielectric(reflectance), base_color, metallic);
}

Vec2 transform_uv(const Mat3& m, Vec2 uv) {
  // The homogeneous 1 lets the matrix translate as well as rotate and scale. The third component
  // is dropped without a divide, so the transform is taken as affine.
  const Vec3 r = mul(m, Vec3{uv.x, uv.y, 1.0f});
  return {r.x, r.y};
}

// Multiplies three fades, so any one of them at zero switches the effect off. Distance fades out
// from 13 to 29, steepness fades in from 0.10 to 0.30, and footprint fades out from 0.0078 to
// 0.0234. At distance 21, with the other two at full, the weight is 0.5.
float parallax_fade(float distance, float steepness, float footprint) {
  return (1.0f - smoothstep(13.0f, 29.0f, distance)) * smoothstep(0.10f, 0.30f, steepness) *
         (1.0f - smoothstep(0.0078f, 0.0234f, footprint));
}

// A weight of 0 still leaves half of the steps: max_steps 16 gives 8 at weight 0 and 10 at 0.25. A
// tie such as 2.5 becomes 2, provided the floating-point rounding mode is the default one.
std::uint32_t parallax_steps(std::uint32_t max_steps, float weight) {
  // Nearest with ties to even, as the shading language rounds.
  return static_cast<std::uint32_t>(std::nearbyint(static_cast<float>(max_steps) * (0.5f + 0.5f * weight)));
}

// Puts the cutoff at 0.5 and makes alpha_width the span of one full unit. Alpha 0.6 with cutoff
// 0.5 and width 0.2 gives 1. The floor avoids dividing by zero on constant alpha; the result is
// not clamped.
float sharpen_alpha(float alpha, float alpha_cutoff, float alpha_width) {
  return (alpha - alpha_cutoff) / std::max(alpha_width, 0.0001f) + 0.5f;
}

// With ao = 1 the result is 1, and with ao = 0 it is 0. The exponent falls from 0.5 at roughness 0
// to 2^-17 at roughness 1, where the power is almost 1 and the result is close to plain ao.
float specular_occlusion_from_ao(float NdotV, float ao, float roughness) {
  return saturate(std::pow(NdotV + ao, std::exp2(-16.0f * roughness - 1.0f)) - 1.0f + ao);
}

// A cubic in the visibility x, with coefficients set by albedo, brightens occlusion on light
// surfaces. For x = 0.5, albedo 1 gives about 0.90, while albedo 0 gives 0.46 and the max raises
// it back to 0.5, so the result is never darker than x.
Vec3 ssao_multibounce(float x, Vec3 c) {
  auto channel = [x](float albedo) {
    const float a = 2.0404f * albedo - 0.3324f;
    const float b = -4.7951f * albedo + 0.6417f;
    const float cc = 2.7552f * albedo + 0.6903f;
    return std::max(x, ((x * a + b) * x + cc) * x);
  };
  return {channel(c.x), channel(c.y), channel(c.z)};
}

Vec3 combine_diffuse_occlusion(Vec3 material_occlusion, float ao, Vec3 base_color) {
  // Takes the darker value per channel instead of the product, so the two occlusions do not
  // compound.
  return min3(material_occlusion, ssao_multibounce(ao, base_color));
}

// The rotation is a direction in the tangent plane, and (1, 0) keeps the tangent. Normalising is
// needed because the TBN columns may not be unit length.
AnisotropyFrame anisotropy_frame(const Mat3& TBN, Vec3 world_normal, Vec2 rotation) {
  const Vec3 T = normalize(mul(TBN, Vec3{rotation.x, rotation.y, 0.0f}));
  return {T, normalize(cross(world_normal, T))};
}

// Expects the base layer, V, Ba and anisotropy to be filled in already. It replaces the base
// layer's N and R and leaves its NdotV as it was.
void bend_normal_for_anisotropy(LightingInput& input) {
  const Vec3 N = input.layers[LAYER_BASE].N;
  const float roughness = input.layers[LAYER_BASE].roughness;
  const Vec3 V = input.V;
  // The double cross product is the part of V perpendicular to Ba. It is zero when V runs along
  // Ba, and then N is kept, since a zero vector cannot be normalised.
  const Vec3 unbent = cross(cross(input.Ba, V), input.Ba);
  Vec3 bent = N;
  if (dot(unbent, unbent) > 0.0f) bent = normalize(unbent);
  // The fourth power decides how much of N returns. Anisotropy 0 gives a = 1 and restores N fully;
  // anisotropy 1 with roughness 0.5 gives 0.0625, so the bent normal dominates.
  const float a = 1.0f - input.anisotropy * (1.0f - roughness);
  const float a2 = a * a;
  bent = normalize(mix(bent, N, a2 * a2));
  const Vec3 R = normalize(mix(reflect(-V, bent), bent, roughness * roughness));
  input.layers[LAYER_BASE].N = bent;
  input.layers[LAYER_BASE].R = R;
}

// Positive and negative levels discard complementary pixels. Level 4 drops thresholds 12 to 15 and
// level -12 drops 0 to 11, so two meshes at levels 16 apart fill the 4x4 block without overlap.
// Coordinates must not be negative, because they are converted to unsigned.
bool visibility_range_dither_discards(Vec2 frag_coord, std::int32_t dither) {
  if (dither == 0) return false;
  if (dither <= -16 || dither >= 16) return true;
  const auto x = static_cast<std::uint32_t>(std::floor(frag_coord.x)) % 4u;
  const auto y = static_cast<std::uint32_t>(std::floor(frag_coord.y)) % 4u;
  const std::int32_t t = DITHER_THRESHOLDS[y][x];
  return (dither >= 0 && dither + t >= 16) || (dither < 0 && 1 + dither + t <= 0);
}

std::optional<Vec4> alpha_discard(std::uint32_t flags, float alpha_cutoff, Vec4 color, bool may_discard) {
  const std::uint32_t mode = flags & ALPHA_MODE_BITS;
  if (mode == ALPHA_MODE_OPAQUE) color.w = 1.0f;
  // Alpha equal to the cutoff survives, and survivors become fully opaque. When may_discard is
  // false, alpha in these two modes passes through unchanged.
  if (may_discard && (mode == ALPHA_MODE_MASK || mode == ALPHA_MODE_ALPHA_TO_COVERAGE)) {
    if (color.w < alpha_cutoff) return std::nullopt;
    color.w = 1.0f;
  }
  return color;
}

// Alpha-to-coverage uses the small fixed cutoff here, not the material's cutoff as in
// alpha_discard. Premultiplied colour must be below it in all four channels, because colour with
// zero alpha still adds light.
bool prepass_alpha_discards(std::uint32_t flags, float alpha_cutoff, Vec4 color) {
  const std::uint32_t mode = flags & ALPHA_MODE_BITS;
  if (mode == ALPHA_MODE_MASK) return color.w < alpha_cutoff;
  if (mode == ALPHA_MODE_BLEND || mode == ALPHA_MODE_ADD || mode == ALPHA_MODE_ALPHA_TO_COVERAGE)
    return color.w < PREMULTIPLIED_ALPHA_CUTOFF;
  if (mode == ALPHA_MODE_PREMULTIPLIED)
    return color.x < PREMULTIPLIED_ALPHA_CUTOFF && color.y < PREMULTIPLIED_ALPHA_CUTOFF &&
           color.z < PREMULTIPLIED_ALPHA_CUTOFF && color.w < PREMULTIPLIED_ALPHA_CUTOFF;
  return false;
}

Vec4 premultiply_alpha(std::uint32_t flags, Vec4 color, PremultiplyBlend blend) {
  if (blend == PremultiplyBlend::PremultipliedAlpha) {
    // Zero alpha turns premultiplied blending into addition: the destination's factor, one minus
    // alpha, stays 1.
    if ((flags & ALPHA_MODE_BITS) == ALPHA_MODE_ADD) return {color.x * color.w, color.y * color.w, color.z * color.w, 0.0f};
    return color;
  }
  return {color.x * color.w, color.y * color.w, color.z * color.w, color.w};
}

Vec4 apply_pbr_lighting(const PbrInputValues& in, const LitScene& scene, LitVariant variant) {
  const StandardMaterialValues& m = in.material;
  const Vec3 base = xyz(m.base_color);
  const float perceptual_roughness = m.perceptual_roughness;
  const float roughness = perceptualRoughnessToRoughness(perceptual_roughness);
  const float thickness = m.thickness;
  // The floor keeps the visibility term's denominator above zero at grazing angles.
  const float NdotV = std::max(dot(in.N, in.V), 0.0001f);
  const Vec3 R = reflect(-in.V, in.N);

  float clearcoat = 0, clearcoat_perceptual_roughness = 0, clearcoat_roughness = 0, clearcoat_NdotV = 0;
  Vec3 clearcoat_R{};
  if (variant.clearcoat) {
    clearcoat = m.clearcoat;
    clearcoat_perceptual_roughness = m.clearcoat_perceptual_roughness;
    clearcoat_roughness = perceptualRoughnessToRoughness(clearcoat_perceptual_roughness);
    clearcoat_NdotV = std::max(dot(in.clearcoat_N, in.V), 0.0001f);
    clearcoat_R = reflect(-in.V, in.clearcoat_N);
  }

  // Metallic and specular transmission take their share first, then diffuse_transmission divides
  // the rest between front and back. Base 0.8, metallic 0, specular transmission 0.25 and diffuse
  // transmission 0.5 give 0.3 to each side.
  const Vec3 diffuse_color =
      base * (1.0f - m.metallic) * (1.0f - m.specular_transmission) * (1.0f - m.diffuse_transmission);
  const Vec3 diffuse_transmissive_color =
      base * (1.0f - m.metallic) * (1.0f - m.specular_transmission) * m.diffuse_transmission;
  // Light coming through is measured from the far side of the surface, one thickness behind the
  // fragment.
  const Vec3 lobe_position = xyz(in.world_position) - in.world_normal * thickness;
  const Vec3 F0 = calculate_F0(base, m.metallic, m.reflectance);
  const Vec2 F_ab = scene.f_ab(perceptual_roughness, NdotV);

  LightingInput input;
  input.layers[LAYER_BASE] = {in.N, R, NdotV, perceptual_roughness, roughness};
  input.P = xyz(in.world_position);
  input.V = in.V;
  input.diffuse_color = diffuse_color;
  input.metallic = m.metallic;
  input.F0_dielectric = calculate_F0_dielectric(m.reflectance);
  input.F0_metallic = base;
  input.F_ab = F_ab;
  input.clearcoat = variant.clearcoat;
  input.anisotropic = variant.anisotropy;
  if (variant.clearcoat) {
    input.layers[LAYER_CLEARCOAT] = {in.clearcoat_N, clearcoat_R, clearcoat_NdotV, clearcoat_perceptual_roughness,
                                     clearcoat_roughness};
    input.clearcoat_strength = clearcoat;
  }
  if (variant.anisotropy) {
    input.anisotropy = in.anisotropy_strength;
    input.Ta = in.anisotropy_T;
    input.Ba = in.anisotropy_B;
  }

  LightingInput transmissive;
  // Normal and view are both negated, so lights behind the surface count as in front. Roughness
  // and NdotV are fixed at 1.
  transmissive.layers[LAYER_BASE] = {-in.N, {0, 0, 0}, 1.0f, 1.0f, 1.0f};
  transmissive.P = lobe_position;
  transmissive.V = -in.V;
  transmissive.diffuse_color = diffuse_transmissive_color;
  // The sum of these two must not be zero, because specular_multiscatter divides by it.
  transmissive.F_ab = {0.1f, 0.1f};
  transmissive.clearcoat = variant.clearcoat;
  transmissive.anisotropic = variant.anisotropy;
  // Copied from the front input, so the anisotropy block above has to run first.
  transmissive.anisotropy = input.anisotropy;
  transmissive.Ta = input.Ta;
  transmissive.Ba = input.Ba;

  Vec3 direct{}, transmitted{};
  for (const PunctualLight& l : scene.point_lights) {
    direct = direct + point_light(l, input, true);
    if (variant.diffuse_transmission) transmitted = transmitted + point_light(l, transmissive, true);
  }
  for (const PunctualLight& l : scene.spot_lights) {
    direct = direct + spot_light(l, input, true);
    if (variant.diffuse_transmission) transmitted = transmitted + spot_light(l, transmissive, true);
  }
  // Without a transmission grid every sun passes whole (solar = 1).
  for (const DirectionalLightColor& l : scene.directional_lights) {
    direct = direct + directional_light(l, input, true);
    if (variant.diffuse_transmission) transmitted = transmitted + directional_light(l, transmissive, true);
  }
  // The zero specular colour makes ambient_light's own occlusion factor zero, which leaves just
  // the diffuse part.
  if (variant.diffuse_transmission)
    transmitted = transmitted + ambient_light(scene.f_ab(1.0f, 1.0f), scene.f_ab(1.0f, 1.0f), diffuse_transmissive_color,
                                              {0, 0, 0}, {1, 1, 1}, scene.ambient_color);

  Vec3 indirect{};
  const Vec4 local = scene.local_irradiance;
  // The view's environment maps and reflection probes (ENVIRONMENT_MAP):
  // they leave the diffuse indirect light unfound, so the sun fill follows.
  if (scene.environment_map_light) {
    // The w component of the local irradiance scales the diffuse part and the ambient term below,
    // but not the environment specular.
    const EnvironmentLight environment = scene.environment_map_light(input);
    indirect = indirect + environment.diffuse * in.diffuse_occlusion * local.w +
               environment.specular * in.specular_occlusion;
  }
  if (!scene.directional_lights.empty()) {
    // The first directional light alone drives this fill. Its weight is 0.86 for normals level or
    // facing down, 0.60 at N.y = 0.5 and 0.34 facing straight up.
    const float hemisphere = mix(0.86f, 0.34f, std::max(0.0f, in.N.y));
    indirect = indirect + Vec3{local.x, local.y, local.z} * scene.directional_lights[0].color * 1.0f * hemisphere *
                              diffuse_color * in.diffuse_occlusion;
  }
  indirect = indirect + ambient_light(scene.f_ab(1.0f, NdotV), F_ab, diffuse_color, F0, in.diffuse_occlusion,
                                      scene.ambient_color) *
                            local.w;

  // Emission is scaled by base alpha, then dimmed by what the clearcoat reflects. An emissive w of
  // 0 keeps it independent of exposure and 1 applies exposure in full, which is why the final sum
  // adds it outside the exposure product.
  Vec3 emissive_light = xyz(m.emissive) * m.base_color.w;
  if (variant.clearcoat) emissive_light = emissive_light * (1.0f - clearcoat * F_Schlick(0.04f, 1.0f, clearcoat_NdotV));
  emissive_light = emissive_light * mix(1.0f, scene.exposure, m.emissive.w);

  // Absorption grows exponentially with depth: a colour channel of 0.25 at half the attenuation
  // distance passes 0.25^0.5 = 0.5. The test on the distance avoids a division by zero.
  if ((m.flags & STANDARD_MATERIAL_FLAGS_ATTENUATION_ENABLED_BIT) != 0 && m.attenuation_distance != 0.0f)
    transmitted = transmitted * pow3(xyz(m.attenuation_color), thickness / m.attenuation_distance);

  const Vec3 rgb = scene.exposure * (transmitted + direct + indirect) + emissive_light;
  // Alpha is passed on without being multiplied into the colour; premultiply_alpha is a separate
  // step.
  return {rgb.x, rgb.y, rgb.z, m.base_color.w};
}

}  // namespace kelvo::lit_renderer::reference
