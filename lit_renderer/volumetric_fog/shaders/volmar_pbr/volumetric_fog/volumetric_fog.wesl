// Volumetric fog: the hull of one fog volume is drawn over the lit scene;
// per pixel the view ray is clipped against the volume's six inward face
// planes and the opaque depth, then marched in `step_count` fixed steps with
// Beer's law, gathering the view's volumetric directional lights (through
// their cascades) and the volumetric point and spot lights of each step's
// cluster (through their cube and spot shadow maps).
//
// The pipeline blends with straight alpha, so the fragment hands out its
// light divided by its coverage:
// colour × coverage + scene × (1 − coverage) is the fog's light plus the
// scene seen through the fog. A pixel without coverage adds nothing.
//
// With ATMOSPHERE the directional lights reach each step through the
// atmosphere: the transmittance table towards the light from the step's
// point (lifted to the planet surface) times the sun disk's visible part.

import package::render::mesh_view_bindings::{view, lights, clustered_lights, globals};
import package::render::mesh_view_types::{DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT, POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT, POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE, POINT_LIGHT_FLAGS_VOLUMETRIC_BIT};
import package::render::view_transformations::{frag_coord_to_ndc, position_ndc_to_view, position_view_to_world, direction_view_to_world};
import package::render::utils::interleaved_gradient_noise;
import package::render::pbr_lighting::getDistanceAttenuation;
import package::render::clustered_forward::{view_fragment_cluster_index, unpack_clusterable_object_index_ranges, get_clusterable_object_id};
import package::render::shadows::{get_cascade_index, world_to_directional_light_local};
import package::render::shadow_sampling::{sample_shadow_map_hardware, sample_shadow_cubemap, sample_shadow_map, SPOT_SHADOW_TEXEL_SIZE};
import volmar_render::maths::orthonormalize;
@if(ATMOSPHERE) import package::render::mesh_view_bindings::{atmosphere, atmosphere_transmittance_texture, atmosphere_transmittance_sampler};
@if(ATMOSPHERE) import package::atmosphere::functions::{calculate_visible_sun_ratio, clamp_to_surface};
@if(ATMOSPHERE) import package::atmosphere::bruneton_functions::transmittance_lut_r_mu_to_uv_of;

struct VolumetricFog {
    clip_from_local: mat4x4<f32>,
    uvw_from_world: mat4x4<f32>,
    far_planes: array<vec4<f32>, 6>,
    fog_color: vec3<f32>,
    light_tint: vec3<f32>,
    ambient_color: vec3<f32>,
    ambient_intensity: f32,
    step_count: u32,
    bounding_radius: f32,
    absorption: f32,
    scattering: f32,
    density_factor: f32,
    density_texture_offset: vec3<f32>,
    scattering_asymmetry: f32,
    light_intensity: f32,
    jitter_strength: f32,
}

@group(1) @binding(0) var<uniform> volumetric_fog: VolumetricFog;
@if(MULTISAMPLED) @group(1) @binding(1) var depth_texture: texture_depth_multisampled_2d;
@else @group(1) @binding(1) var depth_texture: texture_depth_2d;
@if(DENSITY_TEXTURE) @group(1) @binding(2) var density_texture: texture_3d<f32>;
@if(DENSITY_TEXTURE) @group(1) @binding(3) var density_sampler: sampler;

const FRAC_4_PI: f32 = 0.07957747154594767;
// The marches stop once this little of the background shows through.
const MIN_TRANSMITTANCE: f32 = 0.001;
const NO_EXIT: f32 = 3.402823e+38;

struct Vertex {
    @builtin(instance_index) instance_index: u32,
    @location(0) position: vec3<f32>,
}

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
}

@vertex
fn vertex(vertex: Vertex) -> VertexOutput {
    return VertexOutput(volumetric_fog.clip_from_local * vec4<f32>(vertex.position, 1.0));
}

// g the asymmetry, c the cosine between the direction to the light and the
// ray's direction away from the camera.
fn henyey_greenstein(c: f32, g: f32) -> f32 {
    let d = 1.0 + g * g - 2.0 * g * c;
    return FRAC_4_PI * (1.0 - g * g) / (d * sqrt(d));
}

// (t_enter, t_exit) of the ray O + t R inside the planes (n, w), inside
// where n · p + w >= 0; t_exit <= t_enter is a miss. A ray parallel to a
// plane outside it misses; inside, the plane is ignored.
fn clip_ray_to_planes(origin: vec3<f32>, direction: vec3<f32>) -> vec2<f32> {
    var t_enter = 0.0;
    var t_exit = NO_EXIT;
    for (var i = 0u; i < 6u; i = i + 1u) {
        let plane = volumetric_fog.far_planes[i];
        let dist = dot(plane.xyz, origin) + plane.w;
        let den = dot(plane.xyz, direction);
        if abs(den) < 1e-9 {
            if dist < 0.0 {
                return vec2<f32>(0.0, 0.0);
            }
            continue;
        }
        let t = -dist / den;
        if den > 0.0 {
            t_enter = max(t_enter, t);
        } else {
            t_exit = min(t_exit, t);
        }
    }
    return vec2<f32>(t_enter, t_exit);
}

fn spot_direction(light_id: u32) -> vec3<f32> {
    let light = &clustered_lights.data[light_id];
    let custom = (*light).light_custom_data;
    var d = vec3<f32>(custom.x, sqrt(max(0.0, 1.0 - custom.x * custom.x - custom.y * custom.y)), custom.y);
    if ((*light).flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) != 0u {
        d.y = -d.y;
    }
    return d;
}

fn fetch_point_shadow_without_normal(light_id: u32, frag_position: vec4<f32>, frag_coord_xy: vec2<f32>) -> f32 {
    let light = &clustered_lights.data[light_id];
    let surface_to_light = (*light).position_radius.xyz - frag_position.xyz;
    let surface_to_light_abs = abs(surface_to_light);
    let distance_to_light = max(surface_to_light_abs.x, max(surface_to_light_abs.y, surface_to_light_abs.z));
    let offset_position = frag_position.xyz + (*light).shadow_depth_bias * normalize(surface_to_light);
    let frag_ls = offset_position - (*light).position_radius.xyz;
    let abs_position_ls = abs(frag_ls);
    let major_axis_magnitude = max(abs_position_ls.x, max(abs_position_ls.y, abs_position_ls.z));
    let zw = -major_axis_magnitude * (*light).light_custom_data.xy + (*light).light_custom_data.zw;
    let depth = zw.x / zw.y;
    // The cube map is left-handed.
    return sample_shadow_cubemap(frag_ls * vec3<f32>(1.0, 1.0, -1.0), distance_to_light, depth, light_id, frag_coord_xy);
}

fn fetch_spot_shadow_without_normal(light_id: u32, frag_position: vec4<f32>, frag_coord_xy: vec2<f32>) -> f32 {
    let light = &clustered_lights.data[light_id];
    let surface_to_light = (*light).position_radius.xyz - frag_position.xyz;
    let fwd = -spot_direction(light_id);
    let offset_position = -surface_to_light + (*light).shadow_depth_bias * normalize(surface_to_light);
    let light_inv_rot = orthonormalize(fwd);
    // The transpose of the rotation: the offset in the light's frame.
    let projected_position = offset_position * light_inv_rot;
    let f_div_minus_z = 1.0 / ((*light).spot_light_tan_angle * -projected_position.z);
    let shadow_xy_ndc = projected_position.xy * f_div_minus_z;
    let shadow_uv = shadow_xy_ndc * vec2<f32>(0.5, -0.5) + vec2<f32>(0.5, 0.5);
    // 0.1 is the near distance of the point and spot shadow projections.
    let depth = 0.1 / -projected_position.z;
    return sample_shadow_map(shadow_uv, depth, i32(light_id) + lights.spot_light_shadowmap_offset, frag_coord_xy,
                             SPOT_SHADOW_TEXEL_SIZE);
}

// The density at step k: the factor, times the density texture inside its
// cube (zero outside it, never clamped or wrapped).
fn density_at(uvw_start: vec3<f32>, uvw_step: vec3<f32>, k: u32) -> f32 {
    var density = volumetric_fog.density_factor;
    @if(DENSITY_TEXTURE) {
        let uvw = uvw_start + uvw_step * f32(k);
        if all(uvw >= vec3<f32>(0.0)) && all(uvw <= vec3<f32>(1.0)) {
            density = density * textureSampleLevel(density_texture, density_sampler,
                                                   uvw + volumetric_fog.density_texture_offset, 0.0).r;
        } else {
            density = 0.0;
        }
    }
    return density;
}

// Light and coverage as the straight-alpha blend takes them.
fn blend_output(light: vec3<f32>, coverage: f32) -> vec4<f32> {
    if coverage <= 0.0 {
        return vec4<f32>(0.0);
    }
    return vec4<f32>(light / coverage, coverage);
}

@fragment
fn fragment(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    let frag_coord = position;
    let pixel = vec2<i32>(floor(frag_coord.xy));
    let depth = textureLoad(depth_texture, pixel, 0);
    let ndc_xy = frag_coord_to_ndc(frag_coord).xy;
    let opaque_view = position_ndc_to_view(vec3<f32>(ndc_xy, depth));
    let opaque_distance = -opaque_view.z;

    // From the near plane, so that orthographic views work too.
    let origin = position_ndc_to_view(vec3<f32>(ndc_xy, 1.0));
    let direction = normalize(position_ndc_to_view(vec3<f32>(ndc_xy, 0.5)) - origin);

    let t = clip_ray_to_planes(origin, direction);
    if t.y <= t.x {
        return vec4<f32>(0.0);
    }
    let start = origin + direction * t.x;
    let start_depth = -start.z;
    let end_depth = min(-(origin + direction * t.y).z, opaque_distance);
    let ray_length = max(0.0, end_depth - start_depth);
    if ray_length == 0.0 {
        return vec4<f32>(0.0);
    }

    let step_count = volumetric_fog.step_count;
    let step_size = ray_length * (1.0 / f32(step_count));
    let extinction = volumetric_fog.absorption + volumetric_fog.scattering;

    var world_start = position_view_to_world(start);
    let world_direction = normalize(direction_view_to_world(direction));
    world_start = world_start + world_direction * interleaved_gradient_noise(frag_coord.xy, globals.frame_count) *
                  volumetric_fog.jitter_strength;

    var accumulated = exp(-ray_length * extinction) * volumetric_fog.ambient_color * volumetric_fog.ambient_intensity;

    var uvw_start = vec3<f32>(0.0);
    var uvw_step = vec3<f32>(0.0);
    @if(DENSITY_TEXTURE) {
        uvw_start = (volumetric_fog.uvw_from_world * vec4<f32>(world_start, 1.0)).xyz;
        let uvw_from_world_3 = mat3x3<f32>(volumetric_fog.uvw_from_world[0].xyz, volumetric_fog.uvw_from_world[1].xyz,
                                           volumetric_fog.uvw_from_world[2].xyz);
        uvw_step = uvw_from_world_3 * (world_direction * step_size);
    }

    let light_scale = volumetric_fog.fog_color * volumetric_fog.light_tint * volumetric_fog.scattering *
                      step_size * volumetric_fog.light_intensity * view.exposure;

    // Volumetric directional lights come first in the light list.
    for (var light_id = 0u; light_id < lights.n_directional_lights; light_id = light_id + 1u) {
        let light = &lights.directional_lights[light_id];
        if ((*light).flags & DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT) == 0u {
            break;
        }
        let to_light = (*light).direction_to_light;
        let depth_bias = (*light).shadow_depth_bias * to_light;
        let phase = henyey_greenstein(dot(normalize(to_light), world_direction), volumetric_fog.scattering_asymmetry);
        var transmittance = 1.0;
        for (var k = 0u; k < step_count; k = k + 1u) {
            if transmittance < MIN_TRANSMITTANCE {
                break;
            }
            let world_position = world_start + world_direction * f32(k) * step_size;
            let view_position = start + direction * f32(k) * step_size;
            let density = density_at(uvw_start, uvw_step, k);
            transmittance = transmittance * exp(-step_size * density * extinction);
            let cascade = get_cascade_index(light_id, view_position.z);
            let light_local = world_to_directional_light_local(light_id, cascade,
                                                               vec4<f32>(world_position + depth_bias, 1.0));
            var lit = 0.0;
            if light_local.w != 0.0 {
                lit = sample_shadow_map_hardware(light_local.xy, light_local.z,
                                                 i32((*light).depth_texture_base_index + cascade));
            }
            if lit != 0.0 {
                var fog = light_scale * exp(-density * volumetric_fog.bounding_radius * extinction) * density;
                @if(ATMOSPHERE) {
                    let P = clamp_to_surface(atmosphere, (atmosphere.world_to_atmosphere * vec4<f32>(world_position + depth_bias, 1.0)).xyz);
                    let r = length(P);
                    let mu = dot(normalize(to_light), normalize(P));
                    let uv = transmittance_lut_r_mu_to_uv_of(atmosphere, r, mu);
                    fog = fog * textureSampleLevel(atmosphere_transmittance_texture, atmosphere_transmittance_sampler, uv, 0.0).rgb *
                          calculate_visible_sun_ratio(atmosphere, r, mu, (*light).sun_disk_angular_size);
                }
                accumulated = accumulated + (*light).color.rgb * phase * fog * lit * transmittance;
            }
        }
    }

    // Point and spot lights: no phase function.
    let is_orthographic = view.clip_from_view[3].w == 1.0;
    var transmittance = 1.0;
    for (var k = 0u; k < step_count; k = k + 1u) {
        if transmittance < MIN_TRANSMITTANCE {
            break;
        }
        let world_position = world_start + world_direction * f32(k) * step_size;
        let view_position = start + direction * f32(k) * step_size;
        let density = density_at(uvw_start, uvw_step, k);
        var gathered = vec3<f32>(0.0);
        let cluster_index = view_fragment_cluster_index(frag_coord.xy, view_position.z, is_orthographic);
        let ranges = unpack_clusterable_object_index_ranges(cluster_index);
        for (var i = ranges.first_point_light_index_offset; i < ranges.first_rect_light_index_offset; i = i + 1u) {
            let light_id = get_clusterable_object_id(i);
            let light = &clustered_lights.data[light_id];
            if ((*light).flags & POINT_LIGHT_FLAGS_VOLUMETRIC_BIT) == 0u {
                continue;
            }
            let to_light = (*light).position_radius.xyz - world_position;
            var attenuation = getDistanceAttenuation(dot(to_light, to_light), (*light).color_inverse_square_range.w);
            let shadows = ((*light).flags & POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u;
            if i < ranges.first_spot_light_index_offset {
                var shadow = 1.0;
                if shadows {
                    shadow = fetch_point_shadow_without_normal(light_id, vec4<f32>(world_position, 1.0), frag_coord.xy);
                }
                attenuation = attenuation * shadow;
            } else {
                let cd = -dot(spot_direction(light_id), normalize(to_light));
                let cone = saturate(cd * (*light).light_custom_data.z + (*light).light_custom_data.w);
                var shadow = 1.0;
                if shadows {
                    shadow = fetch_spot_shadow_without_normal(light_id, vec4<f32>(world_position, 1.0), frag_coord.xy);
                }
                attenuation = attenuation * cone * cone * shadow;
            }
            gathered = gathered + (*light).color_inverse_square_range.rgb * light_scale *
                       exp(-density * volumetric_fog.bounding_radius * extinction) * density * attenuation;
        }
        transmittance = transmittance * exp(-step_size * density * extinction);
        accumulated = accumulated + gathered * transmittance;
    }

    return blend_output(accumulated, 1.0 - transmittance);
}
