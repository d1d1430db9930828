// The screen-space reflections pass's fragment shader: per pixel it decodes
// the G-buffer, draws one reflection direction from the GGX lobe with blue
// noise (or a hash when no noise texture is loaded), marches it through the
// depth prepass and adds the colour found there, weighted by the sampled
// BRDF and by roughness and screen-edge fades; where the ray misses it adds
// the environment map's specular light that the lighting pass left out.
// Pixels outside the settings' roughness window leave the pass unchanged:
// the lighting pass already gave them all of their environment light.

import volmar_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput;
import volmar_render::maths::orthonormalize;
import package::render::mesh_view_bindings::{view, globals, ssr_settings, depth_prepass_texture, deferred_prepass_texture};
import package::render::mesh_view_types::ScreenSpaceReflectionsSettings;
import package::render::pbr_lighting::{sample_visible_ggx, F_Schlick_vec, perceptualRoughnessToRoughness};
import package::render::pbr_functions::calculate_F0;
import package::render::view_transformations::{frag_coord_to_ndc, ndc_to_uv, position_world_to_ndc};
import package::render::utils::{rand_f, rand_vec2f};
import package::deferred::functions::pbr_input_from_deferred_gbuffer;
import package::ssr::raymarch::{depth_ray_march_new_from_depth, depth_ray_march_from_cs, depth_ray_march_to_ws_dir, depth_ray_march_march};
@if(ENVIRONMENT_MAP) import package::render::pbr_lighting::{LightingInput, F_AB};
@if(ENVIRONMENT_MAP) import package::render::pbr_functions::{calculate_diffuse_color, calculate_F0_dielectric};
@if(ENVIRONMENT_MAP) import package::render::clustered_forward::{view_fragment_cluster_index, unpack_clusterable_object_index_ranges};
@if(ENVIRONMENT_MAP) import package::render::view_transformations::depth_ndc_to_view_z;
@if(ENVIRONMENT_MAP) import package::light_probe::environment_map::environment_map_light;

@group(2) @binding(0) var color_texture: texture_2d<f32>;
@group(2) @binding(1) var color_sampler: sampler;
@group(2) @binding(4) var stbn_texture: texture_2d_array<f32>;

struct BrdfSample {
    wi: vec3<f32>,
    value_over_pdf: vec3<f32>,
}

// Hard steps when a pair's ends meet or cross, smooth ramps otherwise.
fn ssr_roughness_fade(r: f32, s: ScreenSpaceReflectionsSettings) -> f32 {
    var min_fade: f32;
    if s.min_perceptual_roughness >= s.min_perceptual_roughness_fully_active {
        min_fade = step(s.min_perceptual_roughness, r);
    } else {
        min_fade = smoothstep(s.min_perceptual_roughness, s.min_perceptual_roughness_fully_active, r);
    }
    var max_fade: f32;
    if s.max_perceptual_roughness_starts_to_fade >= s.max_perceptual_roughness {
        max_fade = step(r, s.max_perceptual_roughness);
    } else {
        max_fade = 1.0 - smoothstep(s.max_perceptual_roughness_starts_to_fade, s.max_perceptual_roughness, r);
    }
    return saturate(min_fade) * saturate(max_fade);
}

fn ssr_edge_fade(uv: vec2<f32>, s: ScreenSpaceReflectionsSettings) -> f32 {
    let d = min(uv, vec2<f32>(1.0) - uv);
    var e: vec2<f32>;
    if s.edge_fadeout_no_longer_active >= s.edge_fadeout_fully_active {
        e = step(vec2<f32>(s.edge_fadeout_no_longer_active), d);
    } else {
        e = smoothstep(vec2<f32>(s.edge_fadeout_no_longer_active), vec2<f32>(s.edge_fadeout_fully_active), d);
    }
    return e.x * e.y;
}

// Large primes keep the seed from following the screen coordinates and the
// frame count, which would show as crawling patterns.
fn ssr_noise_seed(pixel: vec2<u32>, frame_count: u32) -> u32 {
    return (pixel.x * 2131358057u) ^ (pixel.y * 3416869721u) ^ (frame_count * 1199786941u);
}

// Visible-normal GGX sampling; the weight is the height-correlated
// masking-shadowing over the view masking, times Fresnel with grazing 1.
fn sample_specular_brdf(wo: vec3<f32>, roughness: f32, F0: vec3<f32>, urand: vec2<f32>, N: vec3<f32>) -> BrdfSample {
    var brdf_sample: BrdfSample;
    let wi = sample_visible_ggx(urand, roughness, N, wo);
    let H = normalize(wo + wi);
    let NdotL = max(dot(N, wi), 0.0001);
    let NdotV = max(dot(N, wo), 0.0001);
    let VdotH = max(dot(wo, H), 0.0001);
    let F = F_Schlick_vec(F0, 1.0, VdotH);
    let a2 = roughness * roughness;
    let lambda_V = NdotL * sqrt((NdotV - a2 * NdotV) * NdotV + a2);
    let lambda_L = NdotV * sqrt((NdotL - a2 * NdotL) * NdotL + a2);
    brdf_sample.wi = wi;
    brdf_sample.value_over_pdf = F * (NdotV * NdotL + lambda_V) / (lambda_V + lambda_L);
    return brdf_sample;
}

// rgb: the reflected colour; a: 0 on a hit, 1 on a miss.
fn evaluate_ssr(R_world: vec3<f32>, P_world: vec3<f32>, jitter: f32) -> vec4<f32> {
    var march = depth_ray_march_new_from_depth(vec2<f32>(textureDimensions(depth_prepass_texture)));
    depth_ray_march_from_cs(&march, position_world_to_ndc(P_world));
    depth_ray_march_to_ws_dir(&march, normalize(R_world));
    march.linear_steps = ssr_settings.linear_steps;
    march.linear_march_exponent = ssr_settings.linear_march_exponent;
    march.bisection_steps = ssr_settings.bisection_steps;
    march.use_secant = ssr_settings.use_secant != 0u;
    march.depth_thickness_linear_z = ssr_settings.thickness;
    march.jitter = jitter;
    march.march_behind_surfaces = false;
    let result = depth_ray_march_march(&march);
    if result.hit {
        return vec4<f32>(textureSampleLevel(color_texture, color_sampler, result.hit_uv, 0.0).rgb, 0.0);
    }
    return vec4<f32>(0.0, 0.0, 0.0, 1.0);
}

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    let frag_coord = in.position;
    let pixel = vec2<i32>(frag_coord.xy);
    let depth = textureLoad(depth_prepass_texture, pixel, 0);
    let color = textureLoad(color_texture, pixel, 0);
    let gbuffer = textureLoad(deferred_prepass_texture, pixel, 0);
    let pbr_input = pbr_input_from_deferred_gbuffer(vec4<f32>(frag_coord.xy, depth, frag_coord.w), gbuffer);

    let perceptual_roughness = pbr_input.material.perceptual_roughness;
    if perceptual_roughness < ssr_settings.min_perceptual_roughness || perceptual_roughness > ssr_settings.max_perceptual_roughness {
        return color;
    }
    var fade = ssr_roughness_fade(perceptual_roughness, ssr_settings);
    let uv = ndc_to_uv(frag_coord_to_ndc(vec4<f32>(frag_coord.xy, depth, 1.0)).xy);
    fade *= ssr_edge_fade(uv, ssr_settings);

    let specular_occlusion = pbr_input.specular_occlusion;
    let world_position = pbr_input.world_position.xyz;
    let N = pbr_input.N;
    let V = pbr_input.V;
    let B = orthonormalize(N);
    let roughness = perceptualRoughnessToRoughness(perceptual_roughness);
    let base_color = pbr_input.material.base_color.rgb;
    let F0 = calculate_F0(base_color, pbr_input.material.metallic, pbr_input.material.reflectance);

    var urand: vec2<f32>;
    var jitter: f32;
    let noise_size = textureDimensions(stbn_texture);
    if noise_size.x > 1u && noise_size.y > 1u {
        let layer = i32(globals.frame_count % u32(textureNumLayers(stbn_texture)));
        let noise = textureLoad(stbn_texture, vec2<i32>(vec2<u32>(pixel) % noise_size), layer, 0);
        urand = noise.rg;
        jitter = noise.b;
    } else {
        var state = ssr_noise_seed(vec2<u32>(pixel), globals.frame_count);
        urand = rand_vec2f(&state);
        jitter = rand_f(&state);
    }

    let brdf = sample_specular_brdf(transpose(B) * V, roughness, F0, urand, vec3<f32>(0.0, 0.0, 1.0));
    let R = B * brdf.wi;
    let hit = evaluate_ssr(R, world_position, jitter);
    var indirect_light = hit.rgb * brdf.value_over_pdf * fade;

    @if(ENVIRONMENT_MAP) {
        let NdotV = max(dot(N, V), 0.0001);
        var lighting_input: LightingInput;
        lighting_input.layers[0].NdotV = NdotV;
        lighting_input.layers[0].N = N;
        lighting_input.layers[0].R = reflect(-V, N);
        lighting_input.layers[0].perceptual_roughness = perceptual_roughness;
        lighting_input.layers[0].roughness = roughness;
        lighting_input.P = world_position;
        lighting_input.V = V;
        lighting_input.diffuse_color = calculate_diffuse_color(base_color, pbr_input.material.metallic,
                                                               pbr_input.material.specular_transmission,
                                                               pbr_input.material.diffuse_transmission);
        lighting_input.metallic = pbr_input.material.metallic;
        lighting_input.F0_dielectric = calculate_F0_dielectric(pbr_input.material.reflectance);
        lighting_input.F0_metallic = base_color;
        lighting_input.F_ab = F_AB(perceptual_roughness, NdotV);
        let cluster_index = view_fragment_cluster_index(frag_coord.xy, depth_ndc_to_view_z(depth), false);
        var ranges = unpack_clusterable_object_index_ranges(cluster_index);
        let environment_light = environment_map_light(&lighting_input, &ranges, true);
        indirect_light += view.exposure * environment_light.specular * specular_occlusion * (1.0 - (1.0 - hit.a) * fade);
    }

    return vec4<f32>(color.rgb + indirect_light, color.a);
}
