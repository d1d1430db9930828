// The shading model: the microfacet terms (GGX distribution, height-correlated
// Smith visibility, Schlick Fresnel with multiple-scattering compensation),
// Burley diffuse, the clearcoat and anisotropic lobes, the environment BRDF
// lookup and the GGX sampler; then one function per light kind (point with a
// sphere radius, spot, directional), each returning the light's radiance
// already multiplied by N.L and the light colour. Shadows are the caller's.

import volmar_render::maths::{PI, orthonormalize};
import package::render::mesh_view_types::POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE;
import package::render::mesh_view_bindings::{lights, clustered_lights};
@if(DFG_LUT) import package::render::mesh_view_bindings::{dfg_lut, dfg_lut_sampler};
@if(ATMOSPHERE) import package::render::mesh_view_bindings::{atmosphere, atmosphere_transmittance_texture, atmosphere_transmittance_sampler};
@if(ATMOSPHERE) import package::atmosphere::functions::{calculate_visible_sun_ratio, clamp_to_surface};
@if(ATMOSPHERE) import package::atmosphere::bruneton_functions::transmittance_lut_r_mu_to_uv_of;

const LAYER_BASE: u32 = 0u;
const LAYER_CLEARCOAT: u32 = 1u;
// A conditional member must not carry a template comma through the
// preprocessor, so the layer count is a constant of its own.
@if(STANDARD_MATERIAL_CLEARCOAT) const LAYER_COUNT: u32 = 2u;
@else const LAYER_COUNT: u32 = 1u;

struct LayerLightingInput {
    N: vec3<f32>,
    // reflect(-V, N)
    R: vec3<f32>,
    NdotV: f32,
    perceptual_roughness: f32,
    roughness: f32,
}

struct LightingInput {
    layers: array<LayerLightingInput, LAYER_COUNT>,
    P: vec3<f32>,
    V: vec3<f32>,
    diffuse_color: vec3<f32>,
    metallic: f32,
    F0_dielectric: vec3<f32>,
    F0_metallic: vec3<f32>,
    F_ab: vec2<f32>,
    @if(STANDARD_MATERIAL_CLEARCOAT) clearcoat_strength: f32,
    @if(STANDARD_MATERIAL_ANISOTROPY) anisotropy: f32,
    @if(STANDARD_MATERIAL_ANISOTROPY) Ta: vec3<f32>,
    @if(STANDARD_MATERIAL_ANISOTROPY) Ba: vec3<f32>,
}

struct DerivedLightingInput {
    H: vec3<f32>,
    NdotL: f32,
    NdotH: f32,
    LdotH: f32,
}

// Smooth range window: 1 at the light, exactly 0 from the range outwards.
fn getRangeFalloff(distanceSquare: f32, inverseRangeSquared: f32) -> f32 {
    let factor = distanceSquare * inverseRangeSquared;
    let s = saturate(1.0 - factor * factor);
    return s * s;
}

// Inverse square times the window; the 0.0001 floor caps it at 10000 near
// the light instead of letting it reach infinity.
fn getDistanceAttenuation(distanceSquare: f32, inverseRangeSquared: f32) -> f32 {
    return getRangeFalloff(distanceSquare, inverseRangeSquared) * (1.0 / max(distanceSquare, 0.0001));
}

// Isotropic GGX in the rearranged form that keeps f32 precision near
// NdotH = 1 (1 - NdotH^2 is never formed from a cancelling difference).
fn D_GGX(roughness: f32, NdotH: f32) -> f32 {
    let oneMinusNdotHSquared = 1.0 - NdotH * NdotH;
    let a = NdotH * roughness;
    let k = roughness / (oneMinusNdotHSquared + a * a);
    return k * k * (1.0 / PI);
}

fn D_GGX_anisotropic(at: f32, ab: f32, NdotH: f32, TdotH: f32, BdotH: f32) -> f32 {
    let a2 = at * ab;
    let f = vec3<f32>(ab * TdotH, at * BdotH, a2 * NdotH);
    let w2 = a2 / dot(f, f);
    return a2 * w2 * w2 * (1.0 / PI);
}

fn V_SmithGGXCorrelated(roughness: f32, NdotV: f32, NdotL: f32) -> f32 {
    let a2 = roughness * roughness;
    let lambdaV = NdotL * sqrt((NdotV - a2 * NdotV) * NdotV + a2);
    let lambdaL = NdotV * sqrt((NdotL - a2 * NdotL) * NdotL + a2);
    return 0.5 / (lambdaV + lambdaL);
}

// Clamped to 1, unlike the isotropic term.
fn V_GGX_anisotropic(at: f32, ab: f32, NdotL: f32, NdotV: f32, BdotV: f32, TdotV: f32, TdotL: f32, BdotL: f32) -> f32 {
    let GGXV = NdotL * length(vec3<f32>(at * TdotV, ab * BdotV, NdotV));
    let GGXL = NdotV * length(vec3<f32>(at * TdotL, ab * BdotL, NdotL));
    return saturate(0.5 / (GGXV + GGXL));
}

// Density of sample_visible_ggx for a tangent-space direction i.
fn ggx_vndf_pdf(i: vec3<f32>, NdotH: f32, roughness: f32) -> f32 {
    let ndf = D_GGX(roughness, NdotH);
    let ai = roughness * i.xy;
    let len2 = dot(ai, ai);
    let t = sqrt(len2 + i.z * i.z);
    if i.z >= 0.0 {
        let s = 1.0 + length(i.xy);
        let a2 = roughness * roughness;
        let s2 = s * s;
        let k = (1.0 - a2) * s2 / (s2 + a2 * i.z * i.z);
        return ndf / (2.0 * (k * i.z + t));
    }
    return ndf * (t - i.z) / (2.0 * len2);
}

// Bounded visible-normal sampling of Smith-GGX: returns the light direction
// reflected off a sampled microfacet normal.
fn sample_visible_ggx(xi: vec2<f32>, roughness: f32, normal: vec3<f32>, view: vec3<f32>) -> vec3<f32> {
    let n = normal;
    let alpha = roughness;
    let wi_n = dot(view, n);
    let wi_z = -n * wi_n;
    let wi_xy = view + wi_z;
    let wi_std = -normalize(alpha * wi_xy + wi_z);
    let wi_std_z = dot(wi_std, n);
    let s = 1.0 + length(wi_xy);
    let a = clamp(alpha, 0.0, 1.0);
    let a2 = a * a;
    let s2 = s * s;
    let k = (1.0 - a2) * s2 / (s2 + a2 * wi_n * wi_n);
    var b = wi_std_z;
    if wi_n > 0.0 {
        b = k * wi_std_z;
    }
    let z = 1.0 - xi.y * (1.0 + b);
    let sin_theta = sqrt(max(0.0, 1.0 - z * z));
    let phi = 2.0 * PI * xi.x - PI;
    let c_std = vec3<f32>(sin_theta * cos(phi), sin_theta * sin(phi), z);
    let c = orthonormalize(n) * c_std;
    let wm_std = c + wi_std;
    let wm_std_z = n * dot(n, wm_std);
    let wm_std_xy = wm_std_z - wm_std;
    let H = normalize(alpha * wm_std_xy + wm_std_z);
    return reflect(-view, H);
}

// Separable Smith-Schlick, for the environment filter.
fn G_Smith(NdotV: f32, NdotL: f32, roughness: f32) -> f32 {
    let k = roughness / 2.0;
    let GGXL = NdotL / (NdotL * (1.0 - k) + k);
    let GGXV = NdotV / (NdotV * (1.0 - k) + k);
    return GGXL * GGXV;
}

fn V_Kelemen(LdotH: f32) -> f32 {
    let l = max(LdotH, 0.0001);
    return 0.25 / (l * l);
}

// Scalar and vector forms share one expression so that they agree.
fn F_Schlick_vec(f0: vec3<f32>, f90: f32, VdotH: f32) -> vec3<f32> {
    return f0 + (f90 - f0) * pow(1.0 - VdotH, 5.0);
}

fn F_Schlick(f0: f32, f90: f32, VdotH: f32) -> f32 {
    return f0 + (f90 - f0) * pow(1.0 - VdotH, 5.0);
}

// An F0 below about 0.02 per channel lowers the grazing reflectance: an F0
// of 0 means baked specular occlusion and gets no Fresnel rise at all.
fn fresnel(f0: vec3<f32>, LdotH: f32) -> vec3<f32> {
    let f90 = saturate(dot(f0, vec3<f32>(50.0 * 0.33)));
    return F_Schlick_vec(f0, f90, LdotH);
}

// Single-scattering specular raised by the energy lost to multiple
// scattering; F_ab.x + F_ab.y is the single-scattering albedo.
fn specular_multiscatter(D: f32, V: f32, F: vec3<f32>, F0: vec3<f32>, F_ab: vec2<f32>, specular_intensity: f32) -> vec3<f32> {
    var Fr = (specular_intensity * D * V) * F;
    Fr *= 1.0 + F0 * (1.0 / (F_ab.x + F_ab.y) - 1.0);
    return Fr;
}

fn derive_lighting_input(N: vec3<f32>, V: vec3<f32>, L: vec3<f32>) -> DerivedLightingInput {
    var input: DerivedLightingInput;
    let H = normalize(L + V);
    input.H = H;
    input.NdotL = saturate(dot(N, L));
    input.NdotH = saturate(dot(N, H));
    input.LdotH = saturate(dot(L, H));
    return input;
}

// Representative point of a sphere light: the point of the sphere closest
// to the reflection ray, and the roughness widened by the sphere's size. V
// is not read. The ray parameter is kept positive so that the closest point
// never lies behind the surface, which would show a seam where a surface
// cuts through the light.
fn compute_specular_layer_values_for_point_light(
    input: ptr<function, LightingInput>,
    layer: u32,
    V: vec3<f32>,
    light_to_frag: vec3<f32>,
    light_radius: f32,
    distance: f32,
) -> vec4<f32> {
    let R = (*input).layers[layer].R;
    let a = (*input).layers[layer].roughness;
    let LtFdotR = max(0.0001, dot(light_to_frag, R));
    let centerToRay = LtFdotR * R - light_to_frag;
    let closestPoint = light_to_frag + centerToRay * saturate(light_radius * inverseSqrt(dot(centerToRay, centerToRay)));
    let LspecLengthInverse = inverseSqrt(dot(closestPoint, closestPoint));
    let normalizationFactor = saturate(a + light_radius / (2.0 * distance));
    return vec4<f32>(closestPoint * LspecLengthInverse, normalizationFactor);
}

// The roughness argument, not the layer's, feeds D and V: point lights pass
// a widened one.
fn specular(input: ptr<function, LightingInput>, derived_input: ptr<function, DerivedLightingInput>, roughness: f32,
            specular_intensity: f32) -> vec3<f32> {
    let NdotV = (*input).layers[LAYER_BASE].NdotV;
    let F0 = mix((*input).F0_dielectric, (*input).F0_metallic, (*input).metallic);
    let D = D_GGX(roughness, (*derived_input).NdotH);
    let V = V_SmithGGXCorrelated(roughness, NdotV, (*derived_input).NdotL);
    let F = fresnel(F0, (*derived_input).LdotH);
    return specular_multiscatter(D, V, F, F0, (*input).F_ab, specular_intensity);
}

// (Fc, Frc): the clearcoat's Fresnel (fixed F0 0.04) and its specular, with
// no energy compensation.
fn specular_clearcoat(input: ptr<function, LightingInput>, derived_input: ptr<function, DerivedLightingInput>,
                      clearcoat_strength: f32, roughness: f32, specular_intensity: f32) -> vec2<f32> {
    let Dc = D_GGX(roughness, (*derived_input).NdotH);
    let Vc = V_Kelemen((*derived_input).LdotH);
    let Fc = F_Schlick(0.04, 1.0, (*derived_input).LdotH) * clearcoat_strength;
    let Frc = (specular_intensity * Dc * Vc) * Fc;
    return vec2<f32>(Fc, Frc);
}

@if(STANDARD_MATERIAL_ANISOTROPY)
fn specular_anisotropy(input: ptr<function, LightingInput>, derived_input: ptr<function, DerivedLightingInput>,
                       L: vec3<f32>, roughness: f32, specular_intensity: f32) -> vec3<f32> {
    let NdotV = (*input).layers[LAYER_BASE].NdotV;
    let V = (*input).V;
    let F0 = mix((*input).F0_dielectric, (*input).F0_metallic, (*input).metallic);
    let anisotropy = (*input).anisotropy;
    let Ta = (*input).Ta;
    let Ba = (*input).Ba;
    let H = (*derived_input).H;
    let NdotL = (*derived_input).NdotL;
    let NdotH = (*derived_input).NdotH;
    let LdotH = (*derived_input).LdotH;
    let TdotL = dot(Ta, L);
    let BdotL = dot(Ba, L);
    let TdotH = dot(Ta, H);
    let BdotH = dot(Ba, H);
    let TdotV = dot(Ta, V);
    let BdotV = dot(Ba, V);
    let ab = roughness * roughness;
    let at = mix(ab, 1.0, anisotropy * anisotropy);
    let Da = D_GGX_anisotropic(at, ab, NdotH, TdotH, BdotH);
    let Va = V_GGX_anisotropic(at, ab, NdotL, NdotV, BdotV, TdotV, TdotL, BdotL);
    let Fa = fresnel(F0, LdotH);
    return specular_multiscatter(Da, Va, Fa, F0, (*input).F_ab, specular_intensity);
}

// Burley diffuse without the colour and N.L, which the caller applies.
fn Fd_Burley(input: ptr<function, LightingInput>, derived_input: ptr<function, DerivedLightingInput>) -> f32 {
    let roughness = (*input).layers[LAYER_BASE].roughness;
    let NdotV = (*input).layers[LAYER_BASE].NdotV;
    let NdotL = (*derived_input).NdotL;
    let LdotH = (*derived_input).LdotH;
    let f90 = 0.5 + 2.0 * roughness * LdotH * LdotH;
    let lightScatter = F_Schlick(1.0, f90, NdotL);
    let viewScatter = F_Schlick(1.0, f90, NdotV);
    return lightScatter * viewScatter * (1.0 / PI);
}

// Split-sum scale (x) and bias (y) of the environment BRDF. Without the
// table (a module compiled where nothing lights) it is (1, 0).
fn F_AB(perceptual_roughness: f32, NdotV: f32) -> vec2<f32> {
    @if(DFG_LUT) {
        return textureSampleLevel(dfg_lut, dfg_lut_sampler, vec2<f32>(NdotV, perceptual_roughness), 0.0).rg;
    }
    @else {
        return vec2<f32>(1.0, 0.0);
    }
}

fn EnvBRDFApprox(F0: vec3<f32>, F_ab: vec2<f32>) -> vec3<f32> {
    return F0 * F_ab.x + F_ab.y;
}

// Clamped at 0.089, so the smallest roughness is 0.007921: smaller values
// make the GGX peak overflow f32 in D_GGX.
fn perceptualRoughnessToRoughness(perceptualRoughness: f32) -> f32 {
    let clampedPerceptualRoughness = clamp(perceptualRoughness, 0.089, 1.0);
    return clampedPerceptualRoughness * clampedPerceptualRoughness;
}

// How far the specular lobe of roughness a moves towards a sphere light's
// widened roughness.
fn specular_fix_remap(a: f32) -> f32 {
    let b = 1.0 - a;
    let b2 = b * b;
    return 1.0 - b2 * b2;
}

// A fragment exactly at the light has no direction towards it: the normal
// stands in, so the result is finite (the attenuation is capped already).
fn safe_light_direction(light_to_frag: vec3<f32>, distance_square: f32, N: vec3<f32>) -> vec3<f32> {
    if distance_square == 0.0 {
        return N;
    }
    return normalize(light_to_frag);
}

// The representative-point values of a layer, or (N, a) for a fragment
// exactly at the light's centre.
fn point_light_layer_values(input: ptr<function, LightingInput>, layer: u32, V: vec3<f32>, light_to_frag: vec3<f32>,
                            light_radius: f32, distance_square: f32) -> vec4<f32> {
    if distance_square == 0.0 {
        return vec4<f32>((*input).layers[layer].N, (*input).layers[layer].roughness);
    }
    return compute_specular_layer_values_for_point_light(input, layer, V, light_to_frag, light_radius,
                                                         sqrt(distance_square));
}

// A sphere light of radius position_radius.w; enable_texture is part of the
// signature for light textures, which nothing applies here.
fn point_light(light_id: u32, input: ptr<function, LightingInput>, enable_diffuse: bool, enable_texture: bool) -> vec3<f32> {
    let diffuse_color = (*input).diffuse_color;
    let P = (*input).P;
    let V = (*input).V;
    let N = (*input).layers[LAYER_BASE].N;
    let roughness = (*input).layers[LAYER_BASE].roughness;
    let light = &clustered_lights.data[light_id];
    let light_to_frag = (*light).position_radius.xyz - P;
    let distance_square = dot(light_to_frag, light_to_frag);
    let L = safe_light_direction(light_to_frag, distance_square, N);
    let rangeAttenuation = getDistanceAttenuation(distance_square, (*light).color_inverse_square_range.w);
    let radius = (*light).position_radius.w;

    let spec = point_light_layer_values(input, LAYER_BASE, V, light_to_frag, radius, distance_square);
    var derived_spec = derive_lighting_input(N, V, spec.xyz);
    let specular_intensity = (roughness / spec.w) * (roughness / spec.w);
    let brdf_roughness = mix(roughness, spec.w, specular_fix_remap(roughness));
    var specular_light: vec3<f32>;
    @if(STANDARD_MATERIAL_ANISOTROPY) {
        specular_light = specular_anisotropy(input, &derived_spec, L, brdf_roughness, specular_intensity);
    }
    @else {
        specular_light = specular(input, &derived_spec, brdf_roughness, specular_intensity);
    }
    // A sphere light sinking below the horizon fades out instead of
    // cutting off.
    var solid_angle = 0.0;
    if radius > 0.0 {
        solid_angle = radius * radius / distance_square;
        specular_light *= saturate(derived_spec.NdotL / max(derived_spec.NdotL + solid_angle, 0.0001));
    }

    var inv_Fc = 1.0;
    var Frc = 0.0;
    var clearcoat_NdotL = 0.0;
    @if(STANDARD_MATERIAL_CLEARCOAT) {
        let clearcoat_N = (*input).layers[LAYER_CLEARCOAT].N;
        let clearcoat_roughness = (*input).layers[LAYER_CLEARCOAT].roughness;
        let coat = point_light_layer_values(input, LAYER_CLEARCOAT, V, light_to_frag, radius, distance_square);
        var derived_clearcoat = derive_lighting_input(clearcoat_N, V, coat.xyz);
        let clearcoat_intensity = (clearcoat_roughness / coat.w) * (clearcoat_roughness / coat.w);
        let clearcoat_brdf_roughness = mix(clearcoat_roughness, coat.w, specular_fix_remap(clearcoat_roughness));
        let Fc_Frc = specular_clearcoat(input, &derived_clearcoat, (*input).clearcoat_strength,
                                        clearcoat_brdf_roughness, clearcoat_intensity);
        inv_Fc = 1.0 - Fc_Frc.x;
        Frc = Fc_Frc.y;
        if radius > 0.0 {
            Frc *= saturate(derived_clearcoat.NdotL / max(derived_clearcoat.NdotL + solid_angle, 0.0001));
        }
        clearcoat_NdotL = derived_clearcoat.NdotL;
    }

    var derived_input = derive_lighting_input(N, V, L);
    var diffuse = vec3<f32>(0.0);
    if enable_diffuse {
        diffuse = diffuse_color * Fd_Burley(input, &derived_input);
    }

    var color: vec3<f32>;
    @if(STANDARD_MATERIAL_CLEARCOAT) {
        color = (diffuse * derived_input.NdotL + specular_light * derived_spec.NdotL * inv_Fc) * inv_Fc +
                Frc * clearcoat_NdotL;
    }
    @else {
        color = diffuse * derived_input.NdotL + specular_light * derived_spec.NdotL;
    }
    return color * (*light).color_inverse_square_range.rgb * rangeAttenuation;
}

// The spot factor saturate(cd * scale + offset), squared.
fn spot_light(light_id: u32, input: ptr<function, LightingInput>, enable_diffuse: bool) -> vec3<f32> {
    let base = point_light(light_id, input, enable_diffuse, false);
    let light = &clustered_lights.data[light_id];
    var spot_dir = vec3<f32>((*light).light_custom_data.x, 0.0, (*light).light_custom_data.y);
    spot_dir.y = sqrt(max(0.0, 1.0 - spot_dir.x * spot_dir.x - spot_dir.z * spot_dir.z));
    let y_negative = ((*light).flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) != 0u;
    if y_negative {
        spot_dir.y = -spot_dir.y;
    }
    let light_to_frag = (*light).position_radius.xyz - (*input).P;
    let distance_square = dot(light_to_frag, light_to_frag);
    let cd = dot(-spot_dir, safe_light_direction(light_to_frag, distance_square, (*input).layers[LAYER_BASE].N));
    let attenuation = saturate(cd * (*light).light_custom_data.z + (*light).light_custom_data.w);
    let spot_attenuation = attenuation * attenuation;
    return base * spot_attenuation;
}

fn directional_light(light_id: u32, input: ptr<function, LightingInput>, enable_diffuse: bool) -> vec3<f32> {
    let diffuse_color = (*input).diffuse_color;
    let P = (*input).P;
    let V = (*input).V;
    let N = (*input).layers[LAYER_BASE].N;
    let roughness = (*input).layers[LAYER_BASE].roughness;
    let light = &lights.directional_lights[light_id];
    let L = (*light).direction_to_light;
    var derived_input = derive_lighting_input(N, V, L);

    var diffuse = vec3<f32>(0.0);
    if enable_diffuse {
        diffuse = diffuse_color * Fd_Burley(input, &derived_input);
    }
    var specular_light: vec3<f32>;
    @if(STANDARD_MATERIAL_ANISOTROPY) {
        specular_light = specular_anisotropy(input, &derived_input, L, roughness, 1.0);
    }
    @else {
        specular_light = specular(input, &derived_input, roughness, 1.0);
    }

    var color: vec3<f32>;
    @if(STANDARD_MATERIAL_CLEARCOAT) {
        let clearcoat_N = (*input).layers[LAYER_CLEARCOAT].N;
        let clearcoat_roughness = (*input).layers[LAYER_CLEARCOAT].roughness;
        var derived_clearcoat = derive_lighting_input(clearcoat_N, V, L);
        let Fc_Frc = specular_clearcoat(input, &derived_clearcoat, (*input).clearcoat_strength, clearcoat_roughness, 1.0);
        let inv_Fc = 1.0 - Fc_Frc.x;
        color = (diffuse + specular_light * inv_Fc) * inv_Fc * derived_input.NdotL + Fc_Frc.y * derived_clearcoat.NdotL;
    }
    @else {
        color = (diffuse + specular_light) * derived_input.NdotL;
    }
    color *= (*light).color.rgb;

    @if(ATMOSPHERE) {
        let P_as = (atmosphere.world_to_atmosphere * vec4<f32>(P, 1.0)).xyz;
        let P_c = clamp_to_surface(atmosphere, P_as);
        let r = length(P_c);
        let up = normalize(P_c);
        let mu = dot(L, up);
        color *= sample_transmittance_lut(r, mu) * calculate_visible_sun_ratio(atmosphere, r, mu, (*light).sun_disk_angular_size);
    }
    return color;
}

@if(ATMOSPHERE)
fn sample_transmittance_lut(r: f32, mu: f32) -> vec3<f32> {
    let uv = transmittance_lut_r_mu_to_uv_of(atmosphere, r, mu);
    return textureSampleLevel(atmosphere_transmittance_texture, atmosphere_transmittance_sampler, uv, 0.0).rgb;
}
