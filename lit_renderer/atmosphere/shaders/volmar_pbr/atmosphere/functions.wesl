// What the atmosphere's tables, sky pass and environment pass share: the
// tables' parameterisations, lookups, medium sampling, the ray geometry,
// in-scattering at a point, the sun disks and the ray march. Distances in
// metres; r is the distance from the planet's centre and mu the cosine of a
// ray's zenith angle at its origin.

import package::atmosphere::types::{Atmosphere, AtmosphereSettings};
import package::atmosphere::bindings::{atmosphere, settings, atmosphere_transforms, view, lights, medium_density_lut, medium_scattering_lut, medium_sampler, transmittance_lut, multiscattering_lut, sky_view_lut, aerial_view_lut, atmosphere_lut_sampler};
import package::atmosphere::bruneton_functions::{distance_to_top_atmosphere_boundary, distance_to_bottom_atmosphere_boundary, ray_intersects_ground, transmittance_lut_r_mu_to_uv, sample_transmittance_lut, get_local_r};
import volmar_render::maths::{PI, HALF_PI, PI_2, fast_acos, fast_acos_4, fast_atan2, ray_sphere_intersect};

const FRAC_PI: f32 = 0.3183098862;
const FRAC_2_PI: f32 = 0.15915494309;
const FRAC_3_16_PI: f32 = 0.0596831036594607509;
const FRAC_4_PI: f32 = 0.07957747154594767;
const ROOT_2: f32 = 1.41421356;
// Positions are kept this far (one metre) above the ground.
const EPSILON: f32 = 1.0;
const MIN_EXTINCTION: vec3<f32> = vec3<f32>(1e-12);
// Where in each march segment the sample sits: 0.3 follows the density's
// exponential fall-off better than the middle.
const MIDPOINT_RATIO: f32 = 0.3;
const ABSORPTION_DENSITY: f32 = 0.0;
const SCATTERING_DENSITY: f32 = 1.0;
const PHASE_MAPPING_N: f32 = 0.5;

// ---------------------------------------------------------------- mappings

// The two sub-texel steps are used as a pair across the tables (they are
// not exact inverses).
fn unit_to_sub_uvs(val: vec2<f32>, resolution: vec2<f32>) -> vec2<f32> {
    return (val + 0.5 / resolution) * (resolution / (resolution + 1.0));
}

fn sub_uvs_to_unit(val: vec2<f32>, resolution: vec2<f32>) -> vec2<f32> {
    return (val - 0.5 / resolution) * (resolution / (resolution - 1.0));
}

fn multiscattering_lut_r_mu_to_uv(r: f32, mu: f32) -> vec2<f32> {
    let u = 0.5 + 0.5 * mu;
    let v = clamp((r - atmosphere.inner_radius) / (atmosphere.outer_radius - atmosphere.inner_radius), 0.0, 1.0);
    return unit_to_sub_uvs(vec2<f32>(u, v), vec2<f32>(settings.multiscattering_lut_size));
}

fn multiscattering_lut_uv_to_r_mu(uv: vec2<f32>) -> vec2<f32> {
    let adj = sub_uvs_to_unit(uv, vec2<f32>(settings.multiscattering_lut_size));
    let r = atmosphere.inner_radius + adj.y * (atmosphere.outer_radius - atmosphere.inner_radius);
    let mu = adj.x * 2.0 - 1.0;
    return vec2<f32>(r, mu);
}

// The horizon at v = 0.5, texels crowding towards it.
fn sky_view_lut_r_mu_azimuth_to_uv(r: f32, mu: f32, azimuth: f32) -> vec2<f32> {
    let u = azimuth * FRAC_2_PI + 0.5;
    let v_horizon = sqrt(r * r - atmosphere.inner_radius * atmosphere.inner_radius);
    let beta = fast_acos_4(v_horizon / r);
    let zenith_horizon = PI - beta;
    let view_zenith = fast_acos_4(mu);
    let l = view_zenith - zenith_horizon;
    let v = 0.5 + 0.5 * sign(l) * sqrt(abs(l) / HALF_PI);
    return unit_to_sub_uvs(vec2<f32>(u, v), vec2<f32>(settings.sky_view_lut_size));
}

// (zenith, azimuth) of a sky-view texel position.
fn sky_view_lut_uv_to_zenith_azimuth(r: f32, uv: vec2<f32>) -> vec2<f32> {
    let adj = sub_uvs_to_unit(vec2<f32>(uv.x, 1.0 - uv.y), vec2<f32>(settings.sky_view_lut_size));
    let azimuth = (adj.x - 0.5) * PI_2;
    let v_horizon = sqrt(r * r - atmosphere.inner_radius * atmosphere.inner_radius);
    let beta = fast_acos_4(v_horizon / r);
    let zenith_horizon = PI - beta;
    let t = abs(2.0 * (adj.y - 0.5));
    let l = sign(adj.y - 0.5) * HALF_PI * t * t;
    return vec2<f32>(zenith_horizon - l, azimuth);
}

// Azimuth 0 looks along -z of the horizon frame.
fn zenith_azimuth_to_ray_dir(zenith: f32, azimuth: f32) -> vec3<f32> {
    let sin_zenith = sin(zenith);
    let mu = cos(zenith);
    let sin_azimuth = sin(azimuth);
    let cos_azimuth = cos(azimuth);
    return vec3<f32>(sin_azimuth * sin_zenith, mu, -cos_azimuth * sin_zenith);
}

// ---------------------------------------------------------------- lookups

fn sample_multiscattering_lut(r: f32, mu: f32) -> vec3<f32> {
    let uv = multiscattering_lut_r_mu_to_uv(r, mu);
    return textureSampleLevel(multiscattering_lut, atmosphere_lut_sampler, uv, 0.0).rgb;
}

fn sample_sky_view_lut(r: f32, ray_dir_as: vec3<f32>) -> vec3<f32> {
    let mu = ray_dir_as.y;
    let azimuth = fast_atan2(ray_dir_as.x, -ray_dir_as.z);
    let uv = sky_view_lut_r_mu_azimuth_to_uv(r, mu, azimuth);
    return textureSampleLevel(sky_view_lut, atmosphere_lut_sampler, uv, 0.0).rgb;
}

// In-scattering from the camera to distance t: the slices hold logarithms
// of the integral to their far end, faded in linearly over the first slice.
fn sample_aerial_view_lut(uv: vec2<f32>, t: f32) -> vec3<f32> {
    let t_max = settings.aerial_view_lut_max_distance;
    let num_slices = f32(settings.aerial_view_lut_size.z);
    let w = clamp(t / t_max - 0.5 / num_slices, 0.0, 1.0);
    let sample = textureSampleLevel(aerial_view_lut, atmosphere_lut_sampler, vec3<f32>(uv, w), 0.0);
    let fade = clamp(t / (t_max / num_slices), 0.0, 1.0);
    return exp(sample.rgb) * fade;
}

// ---------------------------------------------------------------- medium

fn sample_density_lut(r: f32, component: f32) -> vec3<f32> {
    let normalized_altitude = (r - atmosphere.inner_radius) / (atmosphere.outer_radius - atmosphere.inner_radius);
    let uv = vec2<f32>(1.0 - normalized_altitude, component);
    return textureSampleLevel(medium_density_lut, medium_sampler, uv, 0.0).rgb;
}

// Scattering times phase; rows crowd towards neg_LdotV = +-1.
fn sample_scattering_lut(r: f32, neg_LdotV: f32) -> vec3<f32> {
    let normalized_altitude = (r - atmosphere.inner_radius) / (atmosphere.outer_radius - atmosphere.inner_radius);
    let phase = 0.5 + 0.5 * sign(neg_LdotV) * (1.0 - pow(1.0 - abs(neg_LdotV), PHASE_MAPPING_N));
    let uv = vec2<f32>(1.0 - normalized_altitude, phase);
    return textureSampleLevel(medium_scattering_lut, medium_sampler, uv, 0.0).rgb;
}

// ---------------------------------------------------------------- geometry

fn max_atmosphere_distance(r: f32, mu: f32) -> f32 {
    if ray_intersects_ground(r, mu) {
        return distance_to_bottom_atmosphere_boundary(r, mu);
    }
    return distance_to_top_atmosphere_boundary(r, mu);
}

// The origin taken on the y axis.
fn get_local_up(r: f32, t: f32, ray_dir: vec3<f32>) -> vec3<f32> {
    return normalize(vec3<f32>(0.0, r, 0.0) + t * ray_dir);
}

fn clamp_to_surface(atm: Atmosphere, position: vec3<f32>) -> vec3<f32> {
    let min_radius = atm.inner_radius + EPSILON;
    let r = length(position);
    if r < min_radius {
        return normalize(position) * min_radius;
    }
    return position;
}

// The camera in planet space, never below one metre above the ground.
fn get_view_position() -> vec3<f32> {
    let world_pos = view.world_position;
    let position = (atmosphere.world_to_atmosphere * vec4<f32>(world_pos, 1.0)).xyz;
    return clamp_to_surface(atmosphere, position);
}

fn uv_to_ndc(uv: vec2<f32>) -> vec2<f32> {
    return uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0);
}

fn ndc_to_uv(ndc: vec2<f32>) -> vec2<f32> {
    return ndc * vec2<f32>(0.5, -0.5) + vec2<f32>(0.5);
}

// World direction through a screen position (the near plane of a
// reverse-depth projection, so an infinite far plane is fine).
fn uv_to_ray_direction(uv: vec2<f32>) -> vec3<f32> {
    let view_position_homogeneous = view.view_from_clip * vec4<f32>(uv_to_ndc(uv), 1.0, 1.0);
    let view_ray_direction = view_position_homogeneous.xyz / view_position_homogeneous.w;
    let ray_direction = (view.world_from_view * vec4<f32>(view_ray_direction, 0.0)).xyz;
    return normalize(ray_direction);
}

// Camera-to-point distance in planet space of a clip-space point.
fn ndc_to_camera_dist(ndc: vec3<f32>) -> f32 {
    let view_pos = view.view_from_clip * vec4<f32>(ndc, 1.0);
    let world_pos = (view.world_from_view * vec4<f32>(view_pos.xyz / view_pos.w, 1.0)).xyz;
    let atmosphere_pos = (atmosphere.world_to_atmosphere * vec4<f32>(world_pos, 1.0)).xyz;
    let camera_pos = (atmosphere.world_to_atmosphere * vec4<f32>(view.world_position, 1.0)).xyz;
    return length(atmosphere_pos - camera_pos);
}

fn direction_world_to_atmosphere(dir_ws: vec3<f32>) -> vec3<f32> {
    return (atmosphere_transforms.atmosphere_from_world * vec4<f32>(dir_ws, 0.0)).xyz;
}

fn direction_atmosphere_to_world(dir_as: vec3<f32>) -> vec3<f32> {
    return (atmosphere_transforms.world_from_atmosphere * vec4<f32>(dir_as, 0.0)).xyz;
}

// ---------------------------------------------------------------- lighting

// Single and multiple scattering towards the viewer at one point.
fn sample_local_inscattering(local_scattering: vec3<f32>, ray_dir: vec3<f32>, world_pos: vec3<f32>) -> vec3<f32> {
    let local_r = length(world_pos);
    let local_up = normalize(world_pos);
    var inscattering = vec3<f32>(0.0);
    for (var light_i: u32 = 0u; light_i < lights.n_directional_lights; light_i++) {
        let light = &lights.directional_lights[light_i];
        let mu_light = dot((*light).direction_to_light, local_up);
        let neg_LdotV = dot((*light).direction_to_light, ray_dir);
        let transmittance_to_light = sample_transmittance_lut(local_r, mu_light);
        let shadow_factor = transmittance_to_light * f32(!ray_intersects_ground(local_r, mu_light));
        let scattering_coeff = sample_scattering_lut(local_r, neg_LdotV);
        let psi_ms = sample_multiscattering_lut(local_r, mu_light);
        let multiscattering = psi_ms * local_scattering;
        inscattering += (*light).color.rgb * (shadow_factor * scattering_coeff + multiscattering);
    }
    return inscattering;
}

// The visible sun disks along a view ray (fragment stage only: the disk's
// edge is one derivative wide).
fn sample_sun_radiance(ray_dir_ws: vec3<f32>) -> vec3<f32> {
    let view_pos = get_view_position();
    let r = length(view_pos);
    let up = normalize(view_pos);
    let mu_view = dot(ray_dir_ws, up);
    let shadow_factor = f32(!ray_intersects_ground(r, mu_view));
    var sun_radiance = vec3<f32>(0.0);
    for (var light_i: u32 = 0u; light_i < lights.n_directional_lights; light_i++) {
        let light = &lights.directional_lights[light_i];
        let neg_LdotV = dot((*light).direction_to_light, ray_dir_ws);
        let angle_to_sun = fast_acos(clamp(neg_LdotV, -1.0, 1.0));
        let w = max(0.5 * fwidth(angle_to_sun), 1e-6);
        let sun_angular_size = (*light).sun_disk_angular_size;
        let sun_intensity = (*light).sun_disk_intensity;
        if sun_angular_size > 0.0 && sun_intensity > 0.0 {
            let factor = 1.0 - smoothstep(sun_angular_size * 0.5 - w, sun_angular_size * 0.5 + w, angle_to_sun);
            let sun_solid_angle = (sun_angular_size * sun_angular_size) * 0.25 * PI;
            sun_radiance += ((*light).color.rgb / sun_solid_angle) * sun_intensity * factor * shadow_factor;
        }
    }
    return sun_radiance;
}

// The fraction of a sun disk of this angular size above the horizon.
fn calculate_visible_sun_ratio(atm: Atmosphere, r: f32, mu: f32, sun_angular_size: f32) -> f32 {
    let bottom_radius = atm.inner_radius;
    let horizon_cos = -sqrt(1.0 - (bottom_radius * bottom_radius) / (r * r));
    let horizon_angle = fast_acos_4(horizon_cos);
    let sun_zenith_angle = fast_acos_4(mu);
    if sun_zenith_angle + sun_angular_size * 0.5 <= horizon_angle {
        return 1.0;
    }
    if sun_zenith_angle - sun_angular_size * 0.5 >= horizon_angle {
        return 0.0;
    }
    let d = (horizon_angle - sun_zenith_angle) / (sun_angular_size * 0.5);
    return saturate(0.5 + 0.5 * d);
}

// ---------------------------------------------------------------- march

// (start, end) along a ray from radius r with zenith cosine mu.
fn get_raymarch_segment(r: f32, mu: f32) -> vec2<f32> {
    let atmosphere_hit = ray_sphere_intersect(r, mu, atmosphere.outer_radius);
    let ground_hit = ray_sphere_intersect(r, mu, atmosphere.inner_radius);
    var start = 0.0;
    var end = 0.0;
    if r < atmosphere.inner_radius {
        start = ground_hit.y;
        end = atmosphere_hit.y;
    } else if r < atmosphere.outer_radius {
        end = select(atmosphere_hit.y, ground_hit.x, ray_intersects_ground(r, mu));
    } else if atmosphere_hit.x >= 0.0 {
        start = atmosphere_hit.x;
        end = select(atmosphere_hit.y, ground_hit.x, ray_intersects_ground(r, mu));
    }
    return vec2<f32>(start, end);
}

struct RaymarchResult {
    inscattering: vec3<f32>,
    transmittance: vec3<f32>,
}

// In-scattering and transmittance along a ray up to t_max, with at most
// max_samples steps (fewer for rays under 100 m); the ground's reflection
// added when `ground` is set and the ray hits it. A ray that misses the
// atmosphere gives in-scattering 0 and transmittance 1.
//
// The march has no early way out and the ground term is weighted, not
// branched: Mesa's CPU device (lavapipe 22.3) faults in its queue thread
// when a loop sits inside a branch whose lanes diverge at run time. An
// empty segment is marched at zero length instead, which adds exactly
// nothing (every step's dt is 0, its transmittance exp(0) = 1).
fn raymarch_atmosphere(pos: vec3<f32>, ray_dir: vec3<f32>, t_max: f32, max_samples: u32, uv: vec2<f32>, ground: bool) -> RaymarchResult {
    let r = length(pos);
    let up = normalize(pos);
    let mu = dot(ray_dir, up);
    let sample_count = 1.0 + (f32(max_samples) - 1.0) * saturate(t_max * 0.01);
    let segment = get_raymarch_segment(r, mu);
    let t_start = segment.x;
    let t_end = min(segment.y, t_max);
    let marched = t_end - t_start > 0.0;
    let t_total = select(0.0, t_end - t_start, marched);
    var total_inscattering = vec3<f32>(0.0);
    var throughput = vec3<f32>(1.0);
    var prev_t = t_start;
    var optical_depth = vec3<f32>(0.0);
    for (var s = 0.0; s < sample_count; s += 1.0) {
        let t_i = t_start + t_total * (s + MIDPOINT_RATIO) / sample_count;
        let dt_i = t_i - prev_t;
        prev_t = t_i;
        let sample_pos = pos + ray_dir * t_i;
        let local_r = length(sample_pos);
        let absorption = sample_density_lut(local_r, ABSORPTION_DENSITY);
        let scattering = sample_density_lut(local_r, SCATTERING_DENSITY);
        let extinction = absorption + scattering;
        optical_depth += extinction * dt_i;
        let sample_transmittance = exp(-extinction * dt_i);
        let inscattering = sample_local_inscattering(scattering, ray_dir, sample_pos);
        let s_int = (inscattering - inscattering * sample_transmittance) / max(extinction, MIN_EXTINCTION);
        total_inscattering += throughput * s_int;
        throughput *= sample_transmittance;
        if all(throughput < vec3<f32>(0.001)) {
            break;
        }
    }
    // Lambertian ground, normalised by 1/pi.
    let ground_weight = select(0.0, 1.0, marched && ground && ray_intersects_ground(r, mu));
    let transmittance_to_ground = exp(-optical_depth);
    let ground_normal = normalize(pos + ray_dir * t_end);
    for (var light_i: u32 = 0u; light_i < lights.n_directional_lights; light_i++) {
        let light = &lights.directional_lights[light_i];
        let mu_light = dot((*light).direction_to_light, ground_normal);
        let transmittance_to_light = sample_transmittance_lut(atmosphere.inner_radius, mu_light);
        let light_luminance = transmittance_to_light * max(mu_light, 0.0) * (*light).color.rgb;
        total_inscattering += ground_weight * transmittance_to_ground * atmosphere.ground_albedo * FRAC_PI * light_luminance;
    }
    return RaymarchResult(total_inscattering, throughput);
}
