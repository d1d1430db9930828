/*
 * Evaluates how much light a surface reflects toward the viewer from point, spot and directional
 * lights and from ambient light. For each light, derive_lighting_input turns the vectors into
 * clamped cosines, the distribution, visibility and Fresnel terms are computed from them, and
 * specular_multiscatter combines these for the base layer. spot_light is point_light times a cone
 * factor. The roughness passed around is the squared value from perceptualRoughnessToRoughness,
 * and nothing is kept between calls.
 */
#include "kelvo/lit_renderer/reference/pbr_lighting.hpp"

#include <cmath>

#include "kelvo/render/shader_reference/functions.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

namespace {

constexpr float PI = 3.141592653589793f;

Vec3 effective_f0(const LightingInput& input) { return mix(input.F0_dielectric, input.F0_metallic, input.metallic); }

// The shader's stand-ins for a fragment exactly at the light's centre.
Vec3 safe_light_direction(Vec3 light_to_frag, float distance_square, Vec3 N) {
  // A zero vector cannot be normalised, so the surface normal serves as the direction, as if the
  // light stood straight above.
  return distance_square == 0.0f ? N : normalize(light_to_frag);
}

Vec4 point_light_layer_values(const LightingInput& input, std::uint32_t layer, Vec3 V, Vec3 light_to_frag,
                              float light_radius, float distance_square) {
  // Returning the plain roughness as w makes the caller's intensity ratio roughness / w equal to
  // 1, so no widening is applied at the centre.
  if (distance_square == 0.0f) {
    const Vec3 n = input.layers[layer].N;
    return {n.x, n.y, n.z, input.layers[layer].roughness};
  }
  return compute_specular_layer_values_for_point_light(input, layer, V, light_to_frag, light_radius,
                                                       std::sqrt(distance_square));
}

// Fades the highlight of a sized light near the horizon: NdotL 0.1 with solid angle 0.1 gives 0.5,
// and NdotL 0 gives 0. The floor prevents 0 / 0.
float sphere_visibility(float NdotL, float solid_angle) {
  return saturate(NdotL / std::max(NdotL + solid_angle, 0.0001f));
}

}  // namespace

// Computes (1 - (d / range)^4)^2 without a square root. Half the range gives 0.9375^2, about 0.88;
// at the range and beyond it is 0. An inverse range of 0 means no falloff.
float getRangeFalloff(float distanceSquare, float inverseRangeSquared) {
  const float factor = distanceSquare * inverseRangeSquared;
  const float s = saturate(1.0f - factor * factor);
  return s * s;
}

float getDistanceAttenuation(float distanceSquare, float inverseRangeSquared) {
  // The floor caps the inverse-square term at 10000 when the light touches the fragment.
  return getRangeFalloff(distanceSquare, inverseRangeSquared) * (1.0f / std::max(distanceSquare, 0.0001f));
}

// At NdotH = 1 this reduces to 1 / (PI * roughness^2), about 1.27 for roughness 0.5. Roughness
// must be above zero, or that peak divides by zero.
float D_GGX(float roughness, float NdotH) {
  const float oneMinusNdotHSquared = 1.0f - NdotH * NdotH;
  const float a = NdotH * roughness;
  const float k = roughness / (oneMinusNdotHSquared + a * a);
  return k * k * (1.0f / PI);
}

// With at equal to ab, and T, B and N orthonormal, this gives the same value as D_GGX. T is scaled
// by ab and B by at, so the larger of the two widens the highlight along its own axis.
float D_GGX_anisotropic(float at, float ab, float NdotH, float TdotH, float BdotH) {
  const float a2 = at * ab;
  const Vec3 f{ab * TdotH, at * BdotH, a2 * NdotH};
  const float w2 = a2 / dot(f, f);
  return a2 * w2 * w2 * (1.0f / PI);
}

// The usual division by 4 * NdotL * NdotV is already folded in, so callers must not divide again.
// With both cosines at 1 it returns 0.25.
float V_SmithGGXCorrelated(float roughness, float NdotV, float NdotL) {
  const float a2 = roughness * roughness;
  const float lambdaV = NdotL * std::sqrt((NdotV - a2 * NdotV) * NdotV + a2);
  const float lambdaL = NdotV * std::sqrt((NdotL - a2 * NdotL) * NdotL + a2);
  return 0.5f / (lambdaV + lambdaL);
}

float V_GGX_anisotropic(float at, float ab, float NdotL, float NdotV, float BdotV, float TdotV, float TdotL,
                        float BdotL) {
  const float GGXV = NdotL * length(Vec3{at * TdotV, ab * BdotV, NdotV});
  const float GGXL = NdotV * length(Vec3{at * TdotL, ab * BdotL, NdotL});
  return saturate(0.5f / (GGXV + GGXL));
}

// Takes the view direction i in a frame whose z axis is the normal. The factor k narrows the
// sampled cap by the same formula as in sample_visible_ggx, so the two must change together.
float ggx_vndf_pdf(Vec3 i, float NdotH, float roughness) {
  const float ndf = D_GGX(roughness, NdotH);
  const Vec2 ai = roughness * Vec2{i.x, i.y};
  const float len2 = dot(ai, ai);
  const float t = std::sqrt(len2 + i.z * i.z);
  if (i.z >= 0.0f) {
    const float s = 1.0f + length(Vec2{i.x, i.y});
    const float a2 = roughness * roughness;
    const float s2 = s * s;
    const float k = (1.0f - a2) * s2 / (s2 + a2 * i.z * i.z);
    return ndf / (2.0f * (k * i.z + t));
  }
  // Below the horizon this equals ndf / (2 * (t + i.z)), because t * t - i.z * i.z = len2. Written
  // this way it avoids adding two nearly cancelling numbers.
  return ndf * (t - i.z) / (2.0f * len2);
}

// Squashes the view by roughness so the surface acts like a unit hemisphere, picks a point on a
// spherical cap, undoes the squash to get the half vector and reflects the view about it.
Vec3 sample_visible_ggx(Vec2 xi, float roughness, Vec3 n, Vec3 view) {
  const float alpha = roughness;
  const float wi_n = dot(view, n);
  const Vec3 wi_z = -n * wi_n;
  const Vec3 wi_xy = view + wi_z;
  // The negation flips the tangential part of the view as well. Computing wm_std_xy as wm_std_z -
  // wm_std further down flips it back, so neither sign can be changed alone.
  const Vec3 wi_std = -normalize(alpha * wi_xy + wi_z);
  const float wi_std_z = dot(wi_std, n);
  const float s = 1.0f + length(wi_xy);
  const float a = std::clamp(alpha, 0.0f, 1.0f);
  const float a2 = a * a;
  const float s2 = s * s;
  const float k = (1.0f - a2) * s2 / (s2 + a2 * wi_n * wi_n);
  const float b = wi_n > 0.0f ? k * wi_std_z : wi_std_z;
  // xi.y runs from the top of the cap, z = 1 at 0, to its lower edge, z = -b at 1. For views above
  // the horizon k raises that edge.
  const float z = 1.0f - xi.y * (1.0f + b);
  // Rounding can push z * z slightly above 1, and the max keeps the square root real.
  const float sin_theta = std::sqrt(std::max(0.0f, 1.0f - z * z));
  const float phi = 2.0f * PI * xi.x - PI;
  const Vec3 c_std{sin_theta * std::cos(phi), sin_theta * std::sin(phi), z};
  const Vec3 c = mul(render::shader_reference::orthonormalize(n), c_std);
  const Vec3 wm_std = c + wi_std;
  const Vec3 wm_std_z = n * dot(n, wm_std);
  const Vec3 wm_std_xy = wm_std_z - wm_std;
  const Vec3 H = normalize(alpha * wm_std_xy + wm_std_z);
  return reflect(-view, H);
}

// Unlike the V_ functions this is the bare shadowing product, without the 4 * NdotL * NdotV
// denominator.
float G_Smith(float NdotV, float NdotL, float roughness) {
  const float k = roughness / 2.0f;
  const float GGXL = NdotL / (NdotL * (1.0f - k) + k);
  const float GGXV = NdotV / (NdotV * (1.0f - k) + k);
  return GGXL * GGXV;
}

float V_Kelemen(float LdotH) {
  // The floor keeps the inverse square finite when light and view are almost opposite.
  const float l = std::max(LdotH, 0.0001f);
  return 0.25f / (l * l);
}

Vec3 F_Schlick_vec(Vec3 f0, float f90, float VdotH) {
  const float p = std::pow(1.0f - VdotH, 5.0f);
  return {f0.x + (f90 - f0.x) * p, f0.y + (f90 - f0.y) * p, f0.z + (f90 - f0.z) * p};
}

float F_Schlick(float f0, float f90, float VdotH) { return f0 + (f90 - f0) * std::pow(1.0f - VdotH, 5.0f); }

Vec3 fresnel(Vec3 f0, float LdotH) {
  // The grazing reflectance is 1 for ordinary materials and falls when f0 averages below about
  // 0.02. f0 of 0.04 gives 1.98, clamped to 1; 0.01 gives 0.495.
  const float f90 = saturate(dot(f0, Vec3{50.0f * 0.33f, 50.0f * 0.33f, 50.0f * 0.33f}));
  return F_Schlick_vec(f0, f90, LdotH);
}

// Adds back energy lost by counting a single bounce. With F_ab summing to 0.8, e is 0.25, and F0 =
// 0.5 scales the result by 1.125; a sum of 1 adds nothing. The sum must not be zero.
Vec3 specular_multiscatter(float D, float V, Vec3 F, Vec3 F0, Vec2 F_ab, float specular_intensity) {
  const Vec3 Fr = (specular_intensity * D * V) * F;
  const float e = 1.0f / (F_ab.x + F_ab.y) - 1.0f;
  return Fr * (1.0f + F0 * e);
}

DerivedLightingInput derive_lighting_input(Vec3 N, Vec3 V, Vec3 L) {
  DerivedLightingInput d;
  d.H = normalize(L + V);
  d.NdotL = saturate(dot(N, L));
  d.NdotH = saturate(dot(N, d.H));
  d.LdotH = saturate(dot(L, d.H));
  return d;
}

// Treats a spherical light as the single point on it nearest the reflected ray. The result holds
// the unit direction to that point in xyz and the widened roughness in w. Distance must be above
// zero; point_light_layer_values handles the zero case.
Vec4 compute_specular_layer_values_for_point_light(const LightingInput& input, std::uint32_t layer, Vec3 /*V*/,
                                                   Vec3 light_to_frag, float light_radius, float distance) {
  const Vec3 R = input.layers[layer].R;
  const float a = input.layers[layer].roughness;
  const float LtFdotR = std::max(0.0001f, dot(light_to_frag, R));
  const Vec3 centerToRay = LtFdotR * R - light_to_frag;
  const Vec3 closestPoint =
      light_to_frag + centerToRay * saturate(light_radius * inverse_sqrt(dot(centerToRay, centerToRay)));
  const float LspecLengthInverse = inverse_sqrt(dot(closestPoint, closestPoint));
  const float normalizationFactor = saturate(a + light_radius / (2.0f * distance));
  const Vec3 L = closestPoint * LspecLengthInverse;
  return {L.x, L.y, L.z, normalizationFactor};
}

Vec3 specular(const LightingInput& input, const DerivedLightingInput& derived, float roughness,
              float specular_intensity) {
  const float NdotV = input.layers[LAYER_BASE].NdotV;
  const Vec3 F0 = effective_f0(input);
  const float D = D_GGX(roughness, derived.NdotH);
  const float V = V_SmithGGXCorrelated(roughness, NdotV, derived.NdotL);
  const Vec3 F = fresnel(F0, derived.LdotH);
  return specular_multiscatter(D, V, F, F0, input.F_ab, specular_intensity);
}

// Returns the coat's Fresnel share in x and its reflected light in y. They stay separate because
// callers also use x to dim the layer underneath. The coat has a fixed reflectance of 0.04 at
// normal incidence.
Vec2 specular_clearcoat(const LightingInput& /*input*/, const DerivedLightingInput& derived, float clearcoat_strength,
                        float roughness, float specular_intensity) {
  const float Dc = D_GGX(roughness, derived.NdotH);
  const float Vc = V_Kelemen(derived.LdotH);
  const float Fc = F_Schlick(0.04f, 1.0f, derived.LdotH) * clearcoat_strength;
  const float Frc = (specular_intensity * Dc * Vc) * Fc;
  return {Fc, Frc};
}

Vec3 specular_anisotropy(const LightingInput& input, const DerivedLightingInput& derived, Vec3 L, float roughness,
                         float specular_intensity) {
  const float NdotV = input.layers[LAYER_BASE].NdotV;
  const Vec3 V = input.V;
  const Vec3 F0 = effective_f0(input);
  const Vec3 H = derived.H;
  const float TdotL = dot(input.Ta, L);
  const float BdotL = dot(input.Ba, L);
  const float TdotH = dot(input.Ta, H);
  const float BdotH = dot(input.Ba, H);
  const float TdotV = dot(input.Ta, V);
  const float BdotV = dot(input.Ba, V);
  const float ab = roughness * roughness;
  // Anisotropy widens just the tangent direction. At 0 both values are equal and the lobe is
  // round; at 0.5 with roughness 0.4, ab is 0.16 and at is 0.37.
  const float at = mix(ab, 1.0f, input.anisotropy * input.anisotropy);
  const float Da = D_GGX_anisotropic(at, ab, derived.NdotH, TdotH, BdotH);
  const float Va = V_GGX_anisotropic(at, ab, derived.NdotL, NdotV, BdotV, TdotV, TdotL, BdotL);
  const Vec3 Fa = fresnel(F0, derived.LdotH);
  return specular_multiscatter(Da, Va, Fa, F0, input.F_ab, specular_intensity);
}

// Edges darken on smooth surfaces and brighten on rough ones, since f90 runs from 0.5 up to 2.5 at
// roughness 1.
float Fd_Burley(const LightingInput& input, const DerivedLightingInput& derived) {
  const float roughness = input.layers[LAYER_BASE].roughness;
  const float NdotV = input.layers[LAYER_BASE].NdotV;
  const float f90 = 0.5f + 2.0f * roughness * derived.LdotH * derived.LdotH;
  const float lightScatter = F_Schlick(1.0f, f90, derived.NdotL);
  const float viewScatter = F_Schlick(1.0f, f90, NdotV);
  return lightScatter * viewScatter * (1.0f / PI);
}

Vec3 EnvBRDFApprox(Vec3 F0, Vec2 F_ab) { return F0 * F_ab.x + F_ab.y; }

float perceptualRoughnessToRoughness(float perceptualRoughness) {
  // The lower clamp keeps the squared result at 0.0079 or more, so D_GGX does not divide by zero
  // for a mirror-like material.
  const float c = std::clamp(perceptualRoughness, 0.089f, 1.0f);
  return c * c;
}

// Computes 1 - (1 - a)^4, which is 0 at 0, 0.9375 at 0.5 and 1 at 1. As a mix weight it keeps the
// surface's own roughness when smooth and the widened one otherwise.
float specular_fix_remap(float a) {
  const float b = 1.0f - a;
  const float b2 = b * b;
  return 1.0f - b2 * b2;
}

Vec3 point_light(const PunctualLight& light, const LightingInput& input, bool enable_diffuse) {
  const Vec3 N = input.layers[LAYER_BASE].N;
  const Vec3 V = input.V;
  const float roughness = input.layers[LAYER_BASE].roughness;
  // Despite its name this vector points from the fragment to the light.
  const Vec3 light_to_frag = xyz(light.position_radius) - input.P;
  const float distance_square = dot(light_to_frag, light_to_frag);
  const Vec3 L = safe_light_direction(light_to_frag, distance_square, N);
  const float rangeAttenuation = getDistanceAttenuation(distance_square, light.color_inverse_square_range.w);
  const float radius = light.position_radius.w;

  const Vec4 spec = point_light_layer_values(input, LAYER_BASE, V, light_to_frag, radius, distance_square);
  const DerivedLightingInput derived_spec = derive_lighting_input(N, V, xyz(spec));
  // Offsets the extra energy of the widened highlight. Roughness 0.1, light radius 1 and distance
  // 5 give w = 0.2 and an intensity of 0.25.
  const float specular_intensity = (roughness / spec.w) * (roughness / spec.w);
  const float brdf_roughness = mix(roughness, spec.w, specular_fix_remap(roughness));
  // The anisotropic path also receives L, the direction to the light's centre, while derived_spec
  // holds cosines for the shifted point on the sphere.
  Vec3 specular_light = input.anisotropic
                            ? specular_anisotropy(input, derived_spec, L, brdf_roughness, specular_intensity)
                            : specular(input, derived_spec, brdf_roughness, specular_intensity);
  float solid_angle = 0.0f;
  if (radius > 0.0f) {
    solid_angle = radius * radius / distance_square;
    specular_light = specular_light * sphere_visibility(derived_spec.NdotL, solid_angle);
  }

  float inv_Fc = 1.0f, Frc = 0.0f, clearcoat_NdotL = 0.0f;
  if (input.clearcoat) {
    const float clearcoat_roughness = input.layers[LAYER_CLEARCOAT].roughness;
    // The coat has its own normal and roughness, so its nearest point on the light is found again
    // instead of reusing the base layer's.
    const Vec4 coat = point_light_layer_values(input, LAYER_CLEARCOAT, V, light_to_frag, radius, distance_square);
    const DerivedLightingInput derived_clearcoat = derive_lighting_input(input.layers[LAYER_CLEARCOAT].N, V, xyz(coat));
    const float clearcoat_intensity = (clearcoat_roughness / coat.w) * (clearcoat_roughness / coat.w);
    const float clearcoat_brdf_roughness = mix(clearcoat_roughness, coat.w, specular_fix_remap(clearcoat_roughness));
    const Vec2 Fc_Frc = specular_clearcoat(input, derived_clearcoat, input.clearcoat_strength, clearcoat_brdf_roughness,
                                           clearcoat_intensity);
    inv_Fc = 1.0f - Fc_Frc.x;
    Frc = Fc_Frc.y;
    if (radius > 0.0f) Frc *= sphere_visibility(derived_clearcoat.NdotL, solid_angle);
    clearcoat_NdotL = derived_clearcoat.NdotL;
  }

  // Diffuse uses the direction to the light's centre; the shifted point is meant for highlights
  // alone.
  const DerivedLightingInput derived = derive_lighting_input(N, V, L);
  Vec3 diffuse{};
  if (enable_diffuse) diffuse = input.diffuse_color * Fd_Burley(input, derived);

  Vec3 color;
  if (input.clearcoat) {
    // The base highlight is dimmed by the coat twice and diffuse once: a coat share of 0.04 leaves
    // 0.9216 and 0.96. The coat's own reflection is added undimmed with its own cosine.
    color = (diffuse * derived.NdotL + specular_light * derived_spec.NdotL * inv_Fc) * inv_Fc + Vec3{Frc, Frc, Frc} * clearcoat_NdotL;
  } else {
    color = diffuse * derived.NdotL + specular_light * derived_spec.NdotL;
  }
  return color * xyz(light.color_inverse_square_range) * rangeAttenuation;
}

Vec3 spot_light(const PunctualLight& light, const LightingInput& input, bool enable_diffuse) {
  const Vec3 base = point_light(light, input, enable_diffuse);
  Vec3 spot_dir{light.light_custom_data.x, 0.0f, light.light_custom_data.y};
  // Just x and z of the unit direction are stored, so y comes from the unit length and its sign
  // from a flag. The max absorbs rounding that would make the root's argument negative.
  spot_dir.y = std::sqrt(std::max(0.0f, 1.0f - spot_dir.x * spot_dir.x - spot_dir.z * spot_dir.z));
  if ((light.flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) != 0) spot_dir.y = -spot_dir.y;
  const Vec3 light_to_frag = xyz(light.position_radius) - input.P;
  const float distance_square = dot(light_to_frag, light_to_frag);
  const float cd = dot(-spot_dir, safe_light_direction(light_to_frag, distance_square, input.layers[LAYER_BASE].N));
  // The cone edge is linear in the cosine, with scale in z and offset in w, and is then squared.
  // Scale 10 and offset -8 give 0 up to cosine 0.8, 0.25 at 0.85 and 1 from 0.9.
  const float attenuation = saturate(cd * light.light_custom_data.z + light.light_custom_data.w);
  return base * (attenuation * attenuation);
}

// The light has no size or position, so roughness is not widened, intensity stays 1, and one set
// of cosines serves both diffuse and specular. There is no distance attenuation either.
Vec3 directional_light(const DirectionalLightColor& light, const LightingInput& input, bool enable_diffuse) {
  const Vec3 N = input.layers[LAYER_BASE].N;
  const Vec3 V = input.V;
  const float roughness = input.layers[LAYER_BASE].roughness;
  const Vec3 L = light.direction_to_light;
  const DerivedLightingInput derived = derive_lighting_input(N, V, L);
  Vec3 diffuse{};
  if (enable_diffuse) diffuse = input.diffuse_color * Fd_Burley(input, derived);
  const Vec3 specular_light =
      input.anisotropic ? specular_anisotropy(input, derived, L, roughness, 1.0f) : specular(input, derived, roughness, 1.0f);
  Vec3 color;
  if (input.clearcoat) {
    const DerivedLightingInput derived_clearcoat = derive_lighting_input(input.layers[LAYER_CLEARCOAT].N, V, L);
    const Vec2 Fc_Frc = specular_clearcoat(input, derived_clearcoat, input.clearcoat_strength,
                                           input.layers[LAYER_CLEARCOAT].roughness, 1.0f);
    const float inv_Fc = 1.0f - Fc_Frc.x;
    color = (diffuse + specular_light * inv_Fc) * inv_Fc * derived.NdotL +
            Vec3{Fc_Frc.y, Fc_Frc.y, Fc_Frc.y} * derived_clearcoat.NdotL;
  } else {
    color = (diffuse + specular_light) * derived.NdotL;
  }
  return color * light.color;
}

// rough_F_ab weights the diffuse colour and F_ab the specular colour. The specular part fades out
// for reflectance averaging below about 0.02, so a black specular colour adds nothing even though
// EnvBRDFApprox returns its bias F_ab.y.
Vec3 ambient_light(Vec2 rough_F_ab, Vec2 F_ab, Vec3 diffuse_color, Vec3 specular_color, Vec3 occlusion,
                   Vec3 ambient_color) {
  const Vec3 diffuse_ambient = EnvBRDFApprox(diffuse_color, rough_F_ab);
  const Vec3 specular_ambient = EnvBRDFApprox(specular_color, F_ab);
  const float specular_occlusion = saturate(dot(specular_color, Vec3{50.0f * 0.33f, 50.0f * 0.33f, 50.0f * 0.33f}));
  return (diffuse_ambient + specular_ambient * specular_occlusion) * ambient_color * occlusion;
}

}  // namespace kelvo::lit_renderer::reference
