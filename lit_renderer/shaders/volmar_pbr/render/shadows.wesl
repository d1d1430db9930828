// Shadow-map lookups per light kind (point lights in cube maps, spot lights
// and cascaded directional lights in the 2D array) with the lights' depth
// and normal biases, and the two coarse ground grids the game supplies: the
// sun's transmission (16 x 16) and local diffuse irradiance (8 x 8). A
// shadow value is the lit fraction: 1 lit, 0 shadowed.

import volmar_render::maths::orthonormalize;
import package::render::mesh_view_types::POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE;
import package::render::mesh_view_bindings::{lights, clustered_lights};
import package::render::shadow_sampling::{SPOT_SHADOW_TEXEL_SIZE, sample_shadow_cubemap, sample_shadow_cubemap_pcss, sample_shadow_map, sample_shadow_map_pcss};

// The cube maps are rendered in a left-handed space.
const flip_z: vec3<f32> = vec3<f32>(1.0, 1.0, -1.0);

// Node (x, y) of the 16 x 16 grid: component x mod 4 of element y * 4 + x / 4.
fn primary_transmission_node(x: u32, y: u32) -> f32 {
    return lights.primary_transmission.samples[y * 4u + x / 4u][x % 4u];
}

// The sun's transmission at the ground point the fragment projects to along
// the light: only for the first directional light, with a grid, and with
// the sun more than slightly above the horizon. Nodes blend with a smoothed
// weight and the grid fades to 1 within 0.07 of its border.
fn primary_directional_transmission(light_index: u32, world_position: vec3<f32>, L: vec3<f32>) -> f32 {
    let region = lights.primary_transmission.region;
    if light_index != 0u || region.z <= 0.0 || L.y <= 0.04 {
        return 1.0;
    }
    let p = world_position.xz - world_position.y * L.xz / L.y;
    let uv = (p - region.xy) * region.z;
    let cell = clamp(uv * 15.0, vec2<f32>(0.0), vec2<f32>(15.0));
    let a = vec2<u32>(cell);
    let b = min(a + 1u, vec2<u32>(15u));
    let fx = smoothstep(0.0, 1.0, fract(cell.x));
    let fy = smoothstep(0.0, 1.0, fract(cell.y));
    let top = mix(primary_transmission_node(a.x, a.y), primary_transmission_node(b.x, a.y), fx);
    let bottom = mix(primary_transmission_node(a.x, b.y), primary_transmission_node(b.x, b.y), fx);
    let g = mix(top, bottom, fy);
    let edge = min(uv, 1.0 - uv);
    return mix(1.0, g, smoothstep(0.0, 0.07, min(edge.x, edge.y)));
}

// Local diffuse irradiance (rgb) and the weight of the environment and
// ambient diffuse light (a); (0, 0, 0, 1) off the grid. It fades out near
// the border and between heights 4 and 17.
fn sample_diffuse_irradiance(world: vec3<f32>) -> vec4<f32> {
    let neutral = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    let region = lights.diffuse_irradiance.region;
    if region.z <= 0.0 {
        return neutral;
    }
    let uv = (world.xz - region.xy) * region.z;
    if any(uv <= vec2<f32>(0.0)) || any(uv >= vec2<f32>(1.0)) {
        return neutral;
    }
    let cell = uv * 7.0;
    let a = vec2<u32>(cell);
    let b = min(a + 1u, vec2<u32>(7u));
    let t = fract(cell);
    let s00 = lights.diffuse_irradiance.samples[a.y * 8u + a.x];
    let s10 = lights.diffuse_irradiance.samples[a.y * 8u + b.x];
    let s01 = lights.diffuse_irradiance.samples[b.y * 8u + a.x];
    let s11 = lights.diffuse_irradiance.samples[b.y * 8u + b.x];
    let lower = mix(s00, s10, t.x);
    let upper = mix(s01, s11, t.x);
    let interpolated = mix(lower, upper, t.y);
    let edge = min(uv, 1.0 - uv);
    let weight = smoothstep(0.0, 0.15, min(edge.x, edge.y)) * (1.0 - smoothstep(4.0, 17.0, world.y));
    return mix(neutral, interpolated, weight);
}

fn fetch_point_shadow(light_id: u32, frag_position: vec4<f32>, surface_normal: vec3<f32>, frag_coord_xy: vec2<f32>) -> f32 {
    let light = &clustered_lights.data[light_id];
    // The depth along the cube face's axis.
    let surface_to_light = (*light).position_radius.xyz - frag_position.xyz;
    let surface_to_light_abs = abs(surface_to_light);
    let distance_to_light = max(surface_to_light_abs.x, max(surface_to_light_abs.y, surface_to_light_abs.z));
    // Texels grow with the distance from the light, so does the normal bias.
    let normal_offset = (*light).shadow_normal_bias * distance_to_light * surface_normal.xyz;
    let depth_offset = (*light).shadow_depth_bias * normalize(surface_to_light.xyz);
    let offset_position = frag_position.xyz + normal_offset + depth_offset;
    let frag_ls = offset_position.xyz - (*light).position_radius.xyz;
    let abs_position_ls = abs(frag_ls);
    let major_axis_magnitude = max(abs_position_ls.x, max(abs_position_ls.y, abs_position_ls.z));
    // The cube face's projection of (0, 0, -m, 1), reduced to its depth terms.
    let zw = -major_axis_magnitude * (*light).light_custom_data.xy + (*light).light_custom_data.zw;
    let depth = zw.x / zw.y;
    if (*light).soft_shadow_size > 0.0 {
        return sample_shadow_cubemap_pcss(frag_ls * flip_z, distance_to_light, depth, light_id,
                                          (*light).soft_shadow_size, frag_coord_xy);
    }
    return sample_shadow_cubemap(frag_ls * flip_z, distance_to_light, depth, light_id, frag_coord_xy);
}

fn fetch_spot_shadow(light_id: u32, frag_position: vec4<f32>, surface_normal: vec3<f32>, near_z: f32,
                     frag_coord_xy: vec2<f32>) -> f32 {
    let light = &clustered_lights.data[light_id];
    let surface_to_light = (*light).position_radius.xyz - frag_position.xyz;
    var spot_dir = vec3<f32>((*light).light_custom_data.x, 0.0, (*light).light_custom_data.y);
    spot_dir.y = sqrt(max(0.0, 1.0 - spot_dir.x * spot_dir.x - spot_dir.z * spot_dir.z));
    let y_negative = ((*light).flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) != 0u;
    if y_negative {
        spot_dir.y = -spot_dir.y;
    }
    let fwd = -spot_dir;
    let distance_to_light = dot(fwd, surface_to_light);
    let offset_position = -surface_to_light + ((*light).shadow_depth_bias * normalize(surface_to_light)) +
                          (surface_normal.xyz * (*light).shadow_normal_bias) * distance_to_light;
    // The inverse of a rotation is its transpose, so the CPU and the GPU
    // build the same basis.
    let light_inv_rot = orthonormalize(fwd);
    let projected_position = offset_position * light_inv_rot;
    let f_div_minus_z = 1.0 / ((*light).spot_light_tan_angle * -projected_position.z);
    let shadow_xy_ndc = projected_position.xy * f_div_minus_z;
    let shadow_uv = shadow_xy_ndc * vec2<f32>(0.5, -0.5) + vec2<f32>(0.5, 0.5);
    let depth = near_z / -projected_position.z;
    let array_index = i32(light_id) + lights.spot_light_shadowmap_offset;
    if (*light).soft_shadow_size > 0.0 {
        return sample_shadow_map_pcss(shadow_uv, depth, array_index, frag_coord_xy, SPOT_SHADOW_TEXEL_SIZE,
                                      (*light).soft_shadow_size);
    }
    return sample_shadow_map(shadow_uv, depth, array_index, frag_coord_xy, SPOT_SHADOW_TEXEL_SIZE);
}

// The first cascade whose far bound lies strictly beyond the fragment; the
// cascade count when none does.
fn get_cascade_index(light_id: u32, view_z: f32) -> u32 {
    let light = &lights.directional_lights[light_id];
    for (var i: u32 = 0u; i < (*light).num_cascades; i = i + 1u) {
        if -view_z < (*light).cascades[i].far_bound {
            return i;
        }
    }
    return (*light).num_cascades;
}

// (uv, depth, 1) in the cascade's map, or zero outside its projection.
fn world_to_directional_light_local(light_id: u32, cascade_index: u32, offset_position: vec4<f32>) -> vec4<f32> {
    let light = &lights.directional_lights[light_id];
    let cascade = &(*light).cascades[cascade_index];
    let offset_position_clip = (*cascade).clip_from_world * offset_position;
    if offset_position_clip.w <= 0.0 {
        return vec4(0.0);
    }
    let offset_position_ndc = offset_position_clip.xyz / offset_position_clip.w;
    if any(offset_position_ndc.xy < vec2<f32>(-1.0)) || offset_position_ndc.z < 0.0 ||
       any(offset_position_ndc > vec3<f32>(1.0)) {
        return vec4(0.0);
    }
    let flip_correction = vec2<f32>(0.5, -0.5);
    let light_local = offset_position_ndc.xy * flip_correction + vec2<f32>(0.5, 0.5);
    let depth = offset_position_ndc.z;
    return vec4(light_local, depth, 1.0);
}

// Outside the cascade's map counts as lit. The normal bias is in texels of
// the cascade.
fn sample_directional_cascade(light_id: u32, cascade_index: u32, frag_position: vec4<f32>, surface_normal: vec3<f32>,
                              frag_coord_xy: vec2<f32>) -> f32 {
    let light = &lights.directional_lights[light_id];
    let cascade = &(*light).cascades[cascade_index];
    let normal_offset = (*light).shadow_normal_bias * (*cascade).texel_size * surface_normal.xyz;
    let depth_offset = (*light).shadow_depth_bias * (*light).direction_to_light.xyz;
    let offset_position = vec4<f32>(frag_position.xyz + normal_offset + depth_offset, frag_position.w);
    let light_local = world_to_directional_light_local(light_id, cascade_index, offset_position);
    if light_local.w == 0.0 {
        return 1.0;
    }
    let array_index = i32((*light).depth_texture_base_index + cascade_index);
    if (*light).soft_shadow_size > 0.0 {
        return sample_shadow_map_pcss(light_local.xy, light_local.z, array_index, frag_coord_xy,
                                      (*cascade).texel_size, (*light).soft_shadow_size);
    }
    return sample_shadow_map(light_local.xy, light_local.z, array_index, frag_coord_xy, (*cascade).texel_size);
}

// Beyond the last cascade the fragment is lit; inside the overlap band at
// the end of a cascade it blends linearly into the next one.
fn fetch_directional_shadow(light_id: u32, frag_position: vec4<f32>, surface_normal: vec3<f32>, view_z: f32,
                            frag_coord_xy: vec2<f32>) -> f32 {
    let light = &lights.directional_lights[light_id];
    let cascade_index = get_cascade_index(light_id, view_z);
    if cascade_index >= (*light).num_cascades {
        return 1.0;
    }
    var shadow = sample_directional_cascade(light_id, cascade_index, frag_position, surface_normal, frag_coord_xy);
    let next_cascade_index = cascade_index + 1u;
    if next_cascade_index < (*light).num_cascades {
        let this_far_bound = (*light).cascades[cascade_index].far_bound;
        let next_near_bound = (1.0 - (*light).cascades_overlap_proportion) * this_far_bound;
        if -view_z >= next_near_bound {
            let next_shadow = sample_directional_cascade(light_id, next_cascade_index, frag_position, surface_normal,
                                                         frag_coord_xy);
            shadow = mix(shadow, next_shadow, (-view_z - next_near_bound) / (this_far_bound - next_near_bound));
        }
    }
    return shadow;
}
