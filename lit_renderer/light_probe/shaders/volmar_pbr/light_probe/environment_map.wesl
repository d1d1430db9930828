// Diffuse and specular light from reflection probes and the view's own
// environment map. With binding arrays the probes around the point blend by
// their falloff weights, normalised by their sum; where the weights reach
// less than 0.9999 the view's map fills the rest. Without binding arrays
// only the view's map lights the point.

import package::render::clustered_forward::ClusterableObjectIndexRanges;
import package::render::mesh_view_bindings::{light_probes, environment_map_sampler};
@if(MULTIPLE_LIGHT_PROBES_IN_ARRAY) import package::render::mesh_view_bindings::{diffuse_environment_maps, specular_environment_maps};
@else import package::render::mesh_view_bindings::{diffuse_environment_map, specular_environment_map};
import package::render::mesh_view_types::{LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE, LIGHT_PROBE_FLAG_PARALLAX_CORRECT};
import package::render::pbr_lighting::{LightingInput, LayerLightingInput, LAYER_BASE};
@if(STANDARD_MATERIAL_CLEARCOAT) import package::render::pbr_lighting::{LAYER_CLEARCOAT, F_Schlick_vec};
@if(MULTIPLE_LIGHT_PROBES_IN_ARRAY) import package::light_probe::{light_probe_iterator_new, light_probe_iterator_next};
import volmar_render::maths::quat_rotate;

// The largest finite f32, standing in for infinity.
const FLOAT_MAX: f32 = 3.40282347e+38;

struct EnvironmentMapLight {
    diffuse: vec3<f32>,
    specular: vec3<f32>,
}

struct EnvironmentMapRadiances {
    irradiance: vec3<f32>,
    radiance: vec3<f32>,
}

struct MultiscatterResult {
    FssEss: vec3<f32>,
    FmsEms: vec3<f32>,
    Edss: vec3<f32>,
}

// Rougher surfaces look up closer to the normal.
fn radiance_sample_direction(N: vec3<f32>, R: vec3<f32>, roughness: f32) -> vec3<f32> {
    let smoothness = saturate(1.0 - roughness);
    let mix_factor = smoothness * (sqrt(smoothness) + roughness);
    return mix(N, R, mix_factor);
}

// The cube-map lookup direction in the map's own frame (not normalised).
// With parallax correction: from the probe's centre to where the ray leaves
// the box of half extents `bounds`. Cube maps are left-handed, hence the
// negated z.
fn compute_cubemap_sample_dir(ray_origin: vec3<f32>, ray_direction: vec3<f32>, light_from_world: mat4x4<f32>,
                              bounds: vec3<f32>, parallax_correct: bool, view_rotation: vec4<f32>) -> vec3<f32> {
    var sample_dir: vec3<f32>;
    if parallax_correct {
        let origin = (light_from_world * vec4<f32>(ray_origin, 1.0)).xyz;
        let direction = (light_from_world * vec4<f32>(ray_direction, 0.0)).xyz;
        let t0 = (-bounds - origin) / direction;
        let t1 = (bounds - origin) / direction;
        // A t that is negative or NaN never wins.
        let f0 = select(vec3<f32>(FLOAT_MAX), t0, t0 >= vec3<f32>(0.0));
        let f1 = select(vec3<f32>(FLOAT_MAX), t1, t1 >= vec3<f32>(0.0));
        let t = min(min(min(f0.x, f0.y), min(f0.z, f1.x)), min(f1.y, f1.z));
        sample_dir = origin + direction * t;
    } else {
        sample_dir = (light_from_world * vec4<f32>(ray_direction, 0.0)).xyz;
    }
    let rotated = quat_rotate(view_rotation, sample_dir);
    return vec3<f32>(rotated.xy, -rotated.z);
}

fn compute_multiscatter(F0: vec3<f32>, F_ab: vec2<f32>, Ems: f32, specular_occlusion: f32) -> MultiscatterResult {
    var result: MultiscatterResult;
    result.FssEss = (F0 * F_ab.x + F_ab.y) * specular_occlusion;
    let Favg = F0 + (1.0 - F0) / 21.0;
    result.FmsEms = result.FssEss * Favg / (1.0 - Ems * Favg) * Ems;
    result.Edss = 1.0 - (result.FssEss + result.FmsEms);
    return result;
}

@if(MULTIPLE_LIGHT_PROBES_IN_ARRAY)
fn compute_radiances(input: LayerLightingInput, ranges: ptr<function, ClusterableObjectIndexRanges>,
                     world_position: vec3<f32>, found_diffuse_indirect: bool) -> EnvironmentMapRadiances {
    var radiances: EnvironmentMapRadiances;
    radiances.irradiance = vec3<f32>(0.0);
    radiances.radiance = vec3<f32>(0.0);
    var iterator = light_probe_iterator_new(world_position, false, ranges);
    var total_weight = 0.0;
    loop {
        var query_result = light_probe_iterator_next(&iterator);
        var view_rotation = vec4<f32>(0.0, 0.0, 0.0, 1.0);
        if query_result.texture_index < 0 && total_weight < 0.9999 {
            query_result.texture_index = light_probes.view_cubemap_index;
            query_result.intensity = light_probes.intensity_for_view;
            view_rotation = light_probes.view_rotation;
            query_result.light_from_world = mat4x4<f32>(vec4<f32>(1.0, 0.0, 0.0, 0.0), vec4<f32>(0.0, 1.0, 0.0, 0.0),
                                                        vec4<f32>(0.0, 0.0, 1.0, 0.0), vec4<f32>(0.0, 0.0, 0.0, 1.0));
            query_result.parallax_correction_bounds = vec3<f32>(0.0);
            query_result.flags = select(0u, LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE,
                                        light_probes.view_environment_map_affects_lightmapped_mesh_diffuse != 0u);
            query_result.weight = 1.0 - total_weight;
        }
        if query_result.texture_index < 0 {
            break;
        }
        let index = u32(query_result.texture_index);
        let parallax_correct = (query_result.flags & LIGHT_PROBE_FLAG_PARALLAX_CORRECT) != 0u;
        let mip_levels = f32(textureNumLevels(specular_environment_maps[index]));
        let radiance_level = input.perceptual_roughness * (mip_levels - 1.0);
        var enable_diffuse = !found_diffuse_indirect;
        @if(LIGHTMAP) {
            enable_diffuse = enable_diffuse && (query_result.flags & LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE) != 0u;
        }
        if enable_diffuse {
            let irradiance_dir = compute_cubemap_sample_dir(world_position, input.N, query_result.light_from_world,
                                                            query_result.parallax_correction_bounds, parallax_correct,
                                                            view_rotation);
            radiances.irradiance += textureSampleLevel(diffuse_environment_maps[index], environment_map_sampler,
                                                       irradiance_dir, 0.0).rgb * query_result.intensity * query_result.weight;
        }
        let radiance_dir = compute_cubemap_sample_dir(world_position,
                                                      radiance_sample_direction(input.N, input.R, input.roughness),
                                                      query_result.light_from_world,
                                                      query_result.parallax_correction_bounds, parallax_correct,
                                                      view_rotation);
        radiances.radiance += textureSampleLevel(specular_environment_maps[index], environment_map_sampler,
                                                 radiance_dir, radiance_level).rgb * query_result.intensity * query_result.weight;
        total_weight += query_result.weight;
    }
    if total_weight != 0.0 {
        radiances.irradiance /= total_weight;
        radiances.radiance /= total_weight;
    }
    return radiances;
}

@else
fn compute_radiances(input: LayerLightingInput, ranges: ptr<function, ClusterableObjectIndexRanges>,
                     world_position: vec3<f32>, found_diffuse_indirect: bool) -> EnvironmentMapRadiances {
    var radiances: EnvironmentMapRadiances;
    radiances.irradiance = vec3<f32>(0.0);
    radiances.radiance = vec3<f32>(0.0);
    if light_probes.view_cubemap_index < 0 {
        return radiances;
    }
    let radiance_level = input.perceptual_roughness * f32(light_probes.smallest_specular_mip_level_for_view);
    let intensity = light_probes.intensity_for_view;
    var enable_diffuse = !found_diffuse_indirect;
    @if(LIGHTMAP) {
        enable_diffuse = enable_diffuse && light_probes.view_environment_map_affects_lightmapped_mesh_diffuse != 0u;
    }
    if enable_diffuse {
        let turned = quat_rotate(light_probes.view_rotation, input.N);
        radiances.irradiance = textureSampleLevel(diffuse_environment_map, environment_map_sampler,
                                                  vec3<f32>(turned.xy, -turned.z), 0.0).rgb * intensity;
    }
    let turned_r = quat_rotate(light_probes.view_rotation, radiance_sample_direction(input.N, input.R, input.roughness));
    radiances.radiance = textureSampleLevel(specular_environment_map, environment_map_sampler,
                                            vec3<f32>(turned_r.xy, -turned_r.z), radiance_level).rgb * intensity;
    return radiances;
}

@if(STANDARD_MATERIAL_CLEARCOAT)
fn environment_map_light_clearcoat(out: ptr<function, EnvironmentMapLight>, input: ptr<function, LightingInput>,
                                   ranges: ptr<function, ClusterableObjectIndexRanges>, found_diffuse_indirect: bool) {
    let clearcoat_NdotV = (*input).layers[LAYER_CLEARCOAT].NdotV;
    let clearcoat_strength = (*input).clearcoat_strength;
    let Fc = F_Schlick_vec(vec3<f32>(0.04), 1.0, clearcoat_NdotV) * clearcoat_strength;
    let inv_Fc = 1.0 - Fc;
    let radiances = compute_radiances((*input).layers[LAYER_CLEARCOAT], ranges, (*input).P, found_diffuse_indirect);
    (*out).diffuse *= inv_Fc;
    (*out).specular = (*out).specular * inv_Fc * inv_Fc + radiances.radiance * Fc;
}

fn environment_map_light(input: ptr<function, LightingInput>, ranges: ptr<function, ClusterableObjectIndexRanges>,
                         found_diffuse_indirect: bool) -> EnvironmentMapLight {
    let base = (*input).layers[LAYER_BASE];
    var out: EnvironmentMapLight;
    let radiances = compute_radiances(base, ranges, (*input).P, found_diffuse_indirect);
    if all(radiances.irradiance == vec3<f32>(0.0)) && all(radiances.radiance == vec3<f32>(0.0)) {
        out.diffuse = vec3<f32>(0.0);
        out.specular = vec3<f32>(0.0);
        return out;
    }
    let F0 = mix((*input).F0_dielectric, (*input).F0_metallic, (*input).metallic);
    // Reflectances below about 0.02 are baked specular occlusion.
    let specular_occlusion = saturate(dot(F0, vec3<f32>(50.0 * 0.33)));
    let F_ab = (*input).F_ab;
    let Ems = 1.0 - (F_ab.x + F_ab.y);
    let dielectric = compute_multiscatter((*input).F0_dielectric, F_ab, Ems, specular_occlusion);
    let metal = compute_multiscatter((*input).F0_metallic, F_ab, Ems, specular_occlusion);
    let FssEss = mix(dielectric.FssEss, metal.FssEss, (*input).metallic);
    let FmsEms = mix(dielectric.FmsEms, metal.FmsEms, (*input).metallic);
    let kD = (*input).diffuse_color * dielectric.Edss;
    if found_diffuse_indirect {
        out.diffuse = vec3<f32>(0.0);
    } else {
        out.diffuse = (FmsEms + kD) * radiances.irradiance;
    }
    out.specular = FssEss * radiances.radiance;
    @if(STANDARD_MATERIAL_CLEARCOAT) {
        environment_map_light_clearcoat(&out, input, ranges, found_diffuse_indirect);
    }
    return out;
}
