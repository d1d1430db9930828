// Preparing a fragment for lighting and lighting it: the surface functions
// (front side, world normal, tangent frame, normal mapping, view vector),
// the material-derived quantities (diffuse colour, F0), apply_pbr_lighting
// and the steps every lit material shader shares after lighting (dither,
// alpha test, fog, tonemapping, premultiplication). Everything that reads the
// light bindings is tree-shaken away from shaders that only prepare inputs,
// so the G-buffer writer and the prepass need none of the light limits.

import package::render::pbr_types::{
    PbrInput, STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP, STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y,
    STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS, STANDARD_MATERIAL_FLAGS_ALPHA_MODE_OPAQUE,
    STANDARD_MATERIAL_FLAGS_ALPHA_MODE_MASK, STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ALPHA_TO_COVERAGE,
    STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ADD, STANDARD_MATERIAL_FLAGS_ATTENUATION_ENABLED_BIT,
};
import package::render::mesh_types::{MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT, MESH_FLAGS_SHADOW_RECEIVER_BIT, MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT};
import package::render::mesh_view_bindings::{view, lights, clustered_lights};
import package::render::mesh_view_types::{
    POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT, POINT_LIGHT_FLAGS_CONTACT_SHADOWS_ENABLED_BIT,
    POINT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE_BIT, DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT,
    DIRECTIONAL_LIGHT_FLAGS_CONTACT_SHADOWS_ENABLED_BIT, DIRECTIONAL_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE_BIT,
    AMBIENT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESHES_BIT,
};
import package::render::pbr_lighting::{LightingInput, LAYER_BASE, perceptualRoughnessToRoughness, F_AB, point_light, spot_light, directional_light};
@if(STANDARD_MATERIAL_CLEARCOAT) import package::render::pbr_lighting::{LAYER_CLEARCOAT, F_Schlick};
import package::render::pbr_ambient::ambient_light;
import package::render::shadows::{fetch_point_shadow, fetch_spot_shadow, fetch_directional_shadow, primary_directional_transmission, sample_diffuse_irradiance};
import package::render::clustered_forward::{view_fragment_cluster_index, unpack_clusterable_object_index_ranges, get_clusterable_object_id};
@if(STANDARD_MATERIAL_SPECULAR_TRANSMISSION && VIEW_TRANSMISSION_TEXTURE) import package::transmission::specular_transmissive_light;
@if(CONTACT_SHADOWS && DEPTH_PREPASS) import package::render::mesh_view_bindings::{globals, contact_shadows_settings, depth_prepass_texture};
@if(CONTACT_SHADOWS && DEPTH_PREPASS) import package::render::utils::interleaved_gradient_noise;
@if(CONTACT_SHADOWS && DEPTH_PREPASS) import package::render::view_transformations::position_world_to_ndc;
@if(CONTACT_SHADOWS && DEPTH_PREPASS) import package::ssr::raymarch::{depth_ray_march_new_from_depth, depth_ray_march_from_cs, depth_ray_march_to_ws, depth_ray_march_march};
@if(ENVIRONMENT_MAP) import package::light_probe::environment_map::environment_map_light;
@if(IRRADIANCE_VOLUME) import package::light_probe::irradiance_volume::irradiance_volume_light;
@if(SCREEN_SPACE_REFLECTIONS) import package::render::mesh_view_bindings::ssr_settings;
@if(DISTANCE_FOG) import package::render::mesh_view_bindings::fog;
@if(DISTANCE_FOG) import package::render::mesh_view_types::{Fog, FOG_MODE_LINEAR, FOG_MODE_EXPONENTIAL, FOG_MODE_EXPONENTIAL_SQUARED, FOG_MODE_ATMOSPHERIC};
@if(DISTANCE_FOG) import package::render::pbr_types::STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT;
@if(DISTANCE_FOG) import package::render::view_transformations::position_world_to_view;
@if(DISTANCE_FOG) import package::fog::{linear_fog, exponential_fog, exponential_squared_fog, atmospheric_fog};
@if(TONEMAP_IN_SHADER) import volmar_core_pipeline::tonemapping::{tone_mapping, screen_space_dither};
@if(TONEMAP_IN_SHADER) import volmar_render::maths::powsafe;

// The level-of-detail bias every biased material sample takes.
struct SampleBias {
    mip_bias: f32,
}

// A mirrored mesh (negative determinant) swaps its front and back faces.
fn winding_corrected_front_facing(mesh_flags: u32, is_front: bool) -> bool {
    if ((mesh_flags & MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT) != 0u) {
        return is_front;
    }
    return !is_front;
}

// Double-sided back faces see the flipped normal, unless the normal map is
// sampled later: apply_normal_mapping negates the texel on back faces, and
// it runs only with UVs, tangents and a normal map together. Any other mix
// (tangents without a map, a map without tangents or UVs) must flip here, or
// the back face keeps a normal pointing into the surface. Never normalises.
fn prepare_world_normal(world_normal: vec3<f32>, double_sided: bool, is_front: bool) -> vec3<f32> {
    var output = world_normal;
    @if(!(VERTEX_UVS && VERTEX_TANGENTS && STANDARD_MATERIAL_NORMAL_MAP)) {
        if double_sided && !is_front {
            output = -output;
        }
    }
    return output;
}

// The interpolated frame exactly as the tangent-space baker's inverse
// expects it: no normalisation, no orthogonalisation.
fn calculate_tbn_mikktspace(world_normal: vec3<f32>, world_tangent: vec4<f32>) -> mat3x3<f32> {
    let N = world_normal;
    let T = world_tangent.xyz;
    let B = world_tangent.w * cross(N, T);
    return mat3x3<f32>(T, B, N);
}

// in_Nt is the raw normal-map texel.
fn apply_normal_mapping(standard_material_flags: u32, TBN: mat3x3<f32>, double_sided: bool, is_front: bool, in_Nt: vec3<f32>) -> vec3<f32> {
    var Nt: vec3<f32>;
    if ((standard_material_flags & STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP) != 0u) {
        let xy = in_Nt.rg * 2.0 - 1.0;
        Nt = vec3<f32>(xy, sqrt(1.0 - xy.x * xy.x - xy.y * xy.y));
    } else {
        Nt = in_Nt * 2.0 - 1.0;
    }
    if ((standard_material_flags & STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y) != 0u) {
        Nt.y = -Nt.y;
    }
    if double_sided && !is_front {
        Nt = -Nt;
    }
    return normalize(Nt.x * TBN[0] + Nt.y * TBN[1] + Nt.z * TBN[2]);
}

// Unit vector from the fragment towards the viewer. Under an orthographic
// projection every fragment looks along the same axis: the view's forward
// direction in world space, read off the clip_from_world matrix's third row.
fn calculate_view(world_position: vec4<f32>, is_orthographic: bool) -> vec3<f32> {
    var V: vec3<f32>;
    if is_orthographic {
        V = normalize(vec3<f32>(view.clip_from_world[0].z, view.clip_from_world[1].z, view.clip_from_world[2].z));
    } else {
        V = normalize(view.world_position.xyz - world_position.xyz);
    }
    return V;
}

// Metals and light passing through the surface take their share away from
// the diffuse lobe.
fn calculate_diffuse_color(
    base_color: vec3<f32>,
    metallic: f32,
    specular_transmission: f32,
    diffuse_transmission: f32,
) -> vec3<f32> {
    return base_color * (1.0 - metallic) * (1.0 - specular_transmission) * (1.0 - diffuse_transmission);
}

fn calculate_F0_dielectric(reflectance: vec3<f32>) -> vec3<f32> {
    return 0.16 * reflectance * reflectance;
}

fn calculate_F0(base_color: vec3<f32>, metallic: f32, reflectance: vec3<f32>) -> vec3<f32> {
    return mix(calculate_F0_dielectric(reflectance), base_color, metallic);
}

// Visibility towards the light along the depth prepass: a hit that sinks
// half the thickness or less shadows fully, deeper ones fade back to lit.
@if(CONTACT_SHADOWS && DEPTH_PREPASS)
fn calculate_contact_shadow(world_position: vec3<f32>, frag_coord: vec2<f32>, light_dir: vec3<f32>, contact_shadow_steps: u32) -> f32 {
    let jitter = interleaved_gradient_noise(frag_coord, globals.frame_count);
    var march = depth_ray_march_new_from_depth(vec2<f32>(textureDimensions(depth_prepass_texture)));
    depth_ray_march_from_cs(&march, position_world_to_ndc(world_position));
    depth_ray_march_to_ws(&march, world_position + light_dir * contact_shadows_settings.length);
    march.linear_steps = contact_shadow_steps;
    march.depth_thickness_linear_z = contact_shadows_settings.thickness;
    march.march_behind_surfaces = true;
    march.jitter = jitter;
    let hit = depth_ray_march_march(&march);
    if hit.hit {
        return clamp((hit.hit_penetration_frac - 0.5) / 0.5, 0.0, 1.0);
    }
    return 1.0;
}

// Bends the base layer's normal towards the anisotropy's bitangent plane
// for environment light; a rough or isotropic surface keeps its normal.
@if(STANDARD_MATERIAL_ANISOTROPY)
fn bend_normal_for_anisotropy(lighting_input: ptr<function, LightingInput>) {
    let N = (*lighting_input).layers[LAYER_BASE].N;
    let roughness = (*lighting_input).layers[LAYER_BASE].roughness;
    let V = (*lighting_input).V;
    let anisotropy = (*lighting_input).anisotropy;
    let Ba = (*lighting_input).Ba;
    // A zero bitangent (no anisotropy gathered) would normalise a zero
    // vector into NaN; it bends nothing instead.
    let unbent = cross(cross(Ba, V), Ba);
    var bent_normal = N;
    if dot(unbent, unbent) > 0.0 {
        bent_normal = normalize(unbent);
    }
    let a = 1.0 - anisotropy * (1.0 - roughness);
    let a2 = a * a;
    bent_normal = normalize(mix(bent_normal, N, a2 * a2));
    let R = normalize(mix(reflect(-V, bent_normal), bent_normal, roughness * roughness));
    (*lighting_input).layers[LAYER_BASE].N = bent_normal;
    (*lighting_input).layers[LAYER_BASE].R = R;
}

fn apply_pbr_lighting(in: PbrInput) -> vec4<f32> {
    var output_color: vec4<f32> = in.material.base_color;
    let emissive = in.material.emissive;
    let metallic = in.material.metallic;
    let perceptual_roughness = in.material.perceptual_roughness;
    let roughness = perceptualRoughnessToRoughness(perceptual_roughness);
    let ior = in.material.ior;
    let thickness = in.material.thickness;
    let reflectance = in.material.reflectance;
    let diffuse_transmission = in.material.diffuse_transmission;
    let specular_transmission = in.material.specular_transmission;
    let specular_transmissive_color = specular_transmission * in.material.base_color.rgb;
    let diffuse_occlusion = in.diffuse_occlusion;
    let specular_occlusion = in.specular_occlusion;
    let NdotV = max(dot(in.N, in.V), 0.0001);
    let R = reflect(-in.V, in.N);

    // The clearcoat layer's values; they stay zero without the layer.
    var clearcoat = 0.0;
    var clearcoat_perceptual_roughness = 0.0;
    var clearcoat_roughness = 0.0;
    var clearcoat_N = vec3<f32>(0.0);
    var clearcoat_NdotV = 0.0;
    var clearcoat_R = vec3<f32>(0.0);
    @if(STANDARD_MATERIAL_CLEARCOAT) {
        clearcoat = in.material.clearcoat;
        clearcoat_perceptual_roughness = in.material.clearcoat_perceptual_roughness;
        clearcoat_roughness = perceptualRoughnessToRoughness(clearcoat_perceptual_roughness);
        clearcoat_N = in.clearcoat_N;
        clearcoat_NdotV = max(dot(clearcoat_N, in.V), 0.0001);
        clearcoat_R = reflect(-in.V, clearcoat_N);
    }

    let diffuse_color = calculate_diffuse_color(output_color.rgb, metallic, specular_transmission, diffuse_transmission);
    let diffuse_transmissive_color = output_color.rgb * (1.0 - metallic) * (1.0 - specular_transmission) * diffuse_transmission;
    let diffuse_transmissive_lobe_world_position = in.world_position - vec4<f32>(in.world_normal, 0.0) * thickness;
    let F0 = calculate_F0(output_color.rgb, metallic, reflectance);
    let F_ab = F_AB(perceptual_roughness, NdotV);

    var direct_light: vec3<f32> = vec3<f32>(0.0);
    var transmitted_light: vec3<f32> = vec3<f32>(0.0);

    var lighting_input: LightingInput;
    lighting_input.layers[LAYER_BASE].NdotV = NdotV;
    lighting_input.layers[LAYER_BASE].N = in.N;
    lighting_input.layers[LAYER_BASE].R = R;
    lighting_input.layers[LAYER_BASE].perceptual_roughness = perceptual_roughness;
    lighting_input.layers[LAYER_BASE].roughness = roughness;
    lighting_input.P = in.world_position.xyz;
    lighting_input.V = in.V;
    lighting_input.diffuse_color = diffuse_color;
    lighting_input.metallic = metallic;
    lighting_input.F0_dielectric = calculate_F0_dielectric(reflectance);
    lighting_input.F0_metallic = output_color.rgb;
    lighting_input.F_ab = F_ab;
    @if(STANDARD_MATERIAL_CLEARCOAT) {
        lighting_input.layers[LAYER_CLEARCOAT].NdotV = clearcoat_NdotV;
        lighting_input.layers[LAYER_CLEARCOAT].N = clearcoat_N;
        lighting_input.layers[LAYER_CLEARCOAT].R = clearcoat_R;
        lighting_input.layers[LAYER_CLEARCOAT].perceptual_roughness = clearcoat_perceptual_roughness;
        lighting_input.layers[LAYER_CLEARCOAT].roughness = clearcoat_roughness;
        lighting_input.clearcoat_strength = clearcoat;
    }
    @if(STANDARD_MATERIAL_ANISOTROPY) {
        lighting_input.anisotropy = in.anisotropy_strength;
        lighting_input.Ta = in.anisotropy_T;
        lighting_input.Ba = in.anisotropy_B;
    }

    // The far side of a thin volume: a fully rough diffuse lobe facing away.
    var transmissive_lighting_input: LightingInput;
    @if(STANDARD_MATERIAL_DIFFUSE_TRANSMISSION) {
        transmissive_lighting_input.layers[LAYER_BASE].NdotV = 1.0;
        transmissive_lighting_input.layers[LAYER_BASE].N = -in.N;
        transmissive_lighting_input.layers[LAYER_BASE].R = vec3<f32>(0.0);
        transmissive_lighting_input.layers[LAYER_BASE].perceptual_roughness = 1.0;
        transmissive_lighting_input.layers[LAYER_BASE].roughness = 1.0;
        transmissive_lighting_input.P = diffuse_transmissive_lobe_world_position.xyz;
        transmissive_lighting_input.V = -in.V;
        transmissive_lighting_input.diffuse_color = diffuse_transmissive_color;
        transmissive_lighting_input.metallic = 0.0;
        transmissive_lighting_input.F0_dielectric = vec3<f32>(0.0);
        transmissive_lighting_input.F0_metallic = vec3<f32>(0.0);
        transmissive_lighting_input.F_ab = vec2<f32>(0.1);
        @if(STANDARD_MATERIAL_CLEARCOAT) {
            transmissive_lighting_input.layers[LAYER_CLEARCOAT].NdotV = 0.0;
            transmissive_lighting_input.layers[LAYER_CLEARCOAT].N = vec3<f32>(0.0);
            transmissive_lighting_input.layers[LAYER_CLEARCOAT].R = vec3<f32>(0.0);
            transmissive_lighting_input.layers[LAYER_CLEARCOAT].perceptual_roughness = 0.0;
            transmissive_lighting_input.layers[LAYER_CLEARCOAT].roughness = 0.0;
            transmissive_lighting_input.clearcoat_strength = 0.0;
        }
        @if(STANDARD_MATERIAL_ANISOTROPY) {
            transmissive_lighting_input.anisotropy = in.anisotropy_strength;
            transmissive_lighting_input.Ta = in.anisotropy_T;
            transmissive_lighting_input.Ba = in.anisotropy_B;
        }
    }

    let view_z = dot(vec4<f32>(
        view.view_from_world[0].z,
        view.view_from_world[1].z,
        view.view_from_world[2].z,
        view.view_from_world[3].z,
    ), in.world_position);
    let cluster_index = view_fragment_cluster_index(in.frag_coord.xy, view_z, in.is_orthographic);
    var clusterable_object_index_ranges = unpack_clusterable_object_index_ranges(cluster_index);

    var contact_shadow_steps = 0u;
    @if(CONTACT_SHADOWS && DEPTH_PREPASS) {
        contact_shadow_steps = contact_shadows_settings.linear_steps;
    }
    let contact_shadows_enabled = contact_shadow_steps > 0u;

    let receiver = (in.flags & MESH_FLAGS_SHADOW_RECEIVER_BIT) != 0u;
    let transmitted_receiver = receiver && (in.flags & MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT) != 0u;

    // Point lights.
    for (var i: u32 = clusterable_object_index_ranges.first_point_light_index_offset;
         i < clusterable_object_index_ranges.first_spot_light_index_offset;
         i = i + 1u) {
        let light_id = get_clusterable_object_id(i);
        let light_flags = clustered_lights.data[light_id].flags;
        var enable_diffuse = true;
        @if(LIGHTMAP) {
            enable_diffuse = (light_flags & POINT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE_BIT) != 0u;
        }
        var shadow: f32 = 1.0;
        if receiver && (light_flags & POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u {
            shadow = fetch_point_shadow(light_id, in.world_position, in.world_normal, in.frag_coord.xy);
        }
        @if(CONTACT_SHADOWS && DEPTH_PREPASS) {
            if contact_shadows_enabled && receiver && shadow > 0.0 && (light_flags & POINT_LIGHT_FLAGS_CONTACT_SHADOWS_ENABLED_BIT) != 0u {
                let L = normalize(clustered_lights.data[light_id].position_radius.xyz - in.world_position.xyz);
                shadow *= calculate_contact_shadow(in.world_position.xyz, in.frag_coord.xy, L, contact_shadow_steps);
            }
        }
        let light_contrib = point_light(light_id, &lighting_input, enable_diffuse, true);
        direct_light += light_contrib * shadow;

        @if(STANDARD_MATERIAL_DIFFUSE_TRANSMISSION) {
            var transmitted_shadow: f32 = 1.0;
            if transmitted_receiver && (light_flags & POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u {
                transmitted_shadow = fetch_point_shadow(light_id, diffuse_transmissive_lobe_world_position, -in.world_normal, in.frag_coord.xy);
            }
            let transmitted_contrib = point_light(light_id, &transmissive_lighting_input, enable_diffuse, true);
            transmitted_light += transmitted_contrib * transmitted_shadow;
        }
    }

    // Spot lights.
    for (var i: u32 = clusterable_object_index_ranges.first_spot_light_index_offset;
         i < clusterable_object_index_ranges.first_rect_light_index_offset;
         i = i + 1u) {
        let light_id = get_clusterable_object_id(i);
        let light_flags = clustered_lights.data[light_id].flags;
        var enable_diffuse = true;
        @if(LIGHTMAP) {
            enable_diffuse = (light_flags & POINT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE_BIT) != 0u;
        }
        var shadow: f32 = 1.0;
        if receiver && (light_flags & POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u {
            shadow = fetch_spot_shadow(light_id, in.world_position, in.world_normal,
                                       clustered_lights.data[light_id].shadow_map_near_z, in.frag_coord.xy);
        }
        @if(CONTACT_SHADOWS && DEPTH_PREPASS) {
            if contact_shadows_enabled && receiver && shadow > 0.0 && (light_flags & POINT_LIGHT_FLAGS_CONTACT_SHADOWS_ENABLED_BIT) != 0u {
                let L = normalize(clustered_lights.data[light_id].position_radius.xyz - in.world_position.xyz);
                shadow *= calculate_contact_shadow(in.world_position.xyz, in.frag_coord.xy, L, contact_shadow_steps);
            }
        }
        let light_contrib = spot_light(light_id, &lighting_input, enable_diffuse);
        direct_light += light_contrib * shadow;

        @if(STANDARD_MATERIAL_DIFFUSE_TRANSMISSION) {
            var transmitted_shadow: f32 = 1.0;
            if transmitted_receiver && (light_flags & POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u {
                transmitted_shadow = fetch_spot_shadow(light_id, diffuse_transmissive_lobe_world_position, -in.world_normal,
                                                       clustered_lights.data[light_id].shadow_map_near_z, in.frag_coord.xy);
            }
            let transmitted_contrib = spot_light(light_id, &transmissive_lighting_input, enable_diffuse);
            transmitted_light += transmitted_contrib * transmitted_shadow;
        }
    }

    // Directional lights.
    let n_directional_lights = lights.n_directional_lights;
    for (var i: u32 = 0u; i < n_directional_lights; i = i + 1u) {
        let light_flags = lights.directional_lights[i].flags;
        let direction_to_light = lights.directional_lights[i].direction_to_light;
        var enable_diffuse = true;
        @if(LIGHTMAP) {
            enable_diffuse = (light_flags & DIRECTIONAL_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE_BIT) != 0u;
        }
        var shadow: f32 = 1.0;
        if receiver && (light_flags & DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u {
            shadow = fetch_directional_shadow(i, in.world_position, in.world_normal, view_z, in.frag_coord.xy) * in.directional_shadow_factor;
        }
        @if(CONTACT_SHADOWS && DEPTH_PREPASS) {
            if contact_shadows_enabled && receiver && shadow > 0.0 && (light_flags & DIRECTIONAL_LIGHT_FLAGS_CONTACT_SHADOWS_ENABLED_BIT) != 0u {
                shadow *= calculate_contact_shadow(in.world_position.xyz, in.frag_coord.xy, direction_to_light, contact_shadow_steps);
            }
        }
        let light_contrib = directional_light(i, &lighting_input, enable_diffuse);
        let solar = primary_directional_transmission(i, in.world_position.xyz, direction_to_light);
        direct_light += light_contrib * shadow * solar;

        @if(STANDARD_MATERIAL_DIFFUSE_TRANSMISSION) {
            var transmitted_shadow: f32 = 1.0;
            if transmitted_receiver && (light_flags & DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u {
                transmitted_shadow = fetch_directional_shadow(i, diffuse_transmissive_lobe_world_position, -in.world_normal, view_z, in.frag_coord.xy);
            }
            let transmitted_contrib = directional_light(i, &transmissive_lighting_input, enable_diffuse);
            transmitted_light += transmitted_contrib * transmitted_shadow * solar;
        }
    }

    @if(STANDARD_MATERIAL_DIFFUSE_TRANSMISSION) {
        transmitted_light += ambient_light(diffuse_transmissive_lobe_world_position, -in.N, -in.V, 1.0,
                                           diffuse_transmissive_color, vec3<f32>(0.0), 1.0, vec3<f32>(1.0));
    }

    // Indirect light: the lightmap, else irradiance volumes, else the
    // environment map's diffuse part; then the sun fill and ambient light.
    var indirect_light = vec3<f32>(0.0);
    let local_irradiance = sample_diffuse_irradiance(in.world_position.xyz);
    var found_diffuse_indirect = false;

    @if(LIGHTMAP) {
        indirect_light += in.lightmap_light * diffuse_color;
        found_diffuse_indirect = true;
    }

    @if(IRRADIANCE_VOLUME) {
        if !found_diffuse_indirect {
            let irradiance = irradiance_volume_light(in.world_position.xyz, in.N, &clusterable_object_index_ranges);
            indirect_light += irradiance * diffuse_color * diffuse_occlusion;
            found_diffuse_indirect = true;
        }
    }

    @if(ENVIRONMENT_MAP) {
        var use_ssr = false;
        @if(SCREEN_SPACE_REFLECTIONS) {
            use_ssr = perceptual_roughness >= ssr_settings.min_perceptual_roughness &&
                      perceptual_roughness <= ssr_settings.max_perceptual_roughness;
        }
        var environment_input = lighting_input;
        @if(STANDARD_MATERIAL_ANISOTROPY) {
            bend_normal_for_anisotropy(&environment_input);
        }
        let environment_light = environment_map_light(&environment_input, &clusterable_object_index_ranges, found_diffuse_indirect);
        indirect_light += environment_light.diffuse * diffuse_occlusion * local_irradiance.a;
        if !use_ssr {
            indirect_light += environment_light.specular * specular_occlusion;
        }
    }

    // The sky's local irradiance lit by the primary sun, weaker on faces
    // that already see the open sky.
    if !found_diffuse_indirect && lights.n_directional_lights > 0u {
        let sun_direction = lights.directional_lights[0].direction_to_light;
        let cloud = primary_directional_transmission(0u, in.world_position.xyz, sun_direction);
        let hemisphere = mix(0.86, 0.34, max(0.0, in.N.y));
        indirect_light += local_irradiance.rgb * lights.directional_lights[0].color.rgb * cloud * hemisphere * diffuse_color * diffuse_occlusion;
    }

    var enable_ambient = true;
    @if(LIGHTMAP) {
        enable_ambient = (lights.ambient_light_flags & AMBIENT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESHES_BIT) != 0u;
    }
    if enable_ambient {
        indirect_light += ambient_light(in.world_position, in.N, in.V, NdotV, diffuse_color, F0, perceptual_roughness, diffuse_occlusion) * local_irradiance.a;
    }

    var specular_transmitted_environment_light = vec3<f32>(0.0);
    @if(ENVIRONMENT_MAP && STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION) {
        // The view vector at the exit point of the volume.
        let T = -normalize(in.V + refract(in.V, -in.N, 1.0 / ior) * thickness);
        var transmissive_environment_light_input: LightingInput;
        transmissive_environment_light_input.diffuse_color = vec3<f32>(1.0);
        transmissive_environment_light_input.layers[LAYER_BASE].NdotV = 1.0;
        transmissive_environment_light_input.P = in.world_position.xyz;
        transmissive_environment_light_input.layers[LAYER_BASE].N = -in.N;
        transmissive_environment_light_input.V = in.V;
        transmissive_environment_light_input.layers[LAYER_BASE].R = T;
        transmissive_environment_light_input.layers[LAYER_BASE].perceptual_roughness = perceptual_roughness;
        transmissive_environment_light_input.layers[LAYER_BASE].roughness = roughness;
        transmissive_environment_light_input.metallic = 0.0;
        transmissive_environment_light_input.F0_dielectric = vec3<f32>(1.0);
        transmissive_environment_light_input.F0_metallic = vec3<f32>(0.0);
        transmissive_environment_light_input.F_ab = vec2<f32>(0.1);
        @if(STANDARD_MATERIAL_CLEARCOAT) {
            transmissive_environment_light_input.clearcoat_strength = 0.0;
            transmissive_environment_light_input.layers[LAYER_CLEARCOAT].NdotV = 0.0;
            transmissive_environment_light_input.layers[LAYER_CLEARCOAT].N = in.N;
            transmissive_environment_light_input.layers[LAYER_CLEARCOAT].R = vec3<f32>(0.0);
            transmissive_environment_light_input.layers[LAYER_CLEARCOAT].perceptual_roughness = 0.0;
            transmissive_environment_light_input.layers[LAYER_CLEARCOAT].roughness = 0.0;
        }
        let transmitted_environment_light = environment_map_light(&transmissive_environment_light_input, &clusterable_object_index_ranges, false);
        @if(STANDARD_MATERIAL_DIFFUSE_TRANSMISSION) {
            transmitted_light += transmitted_environment_light.diffuse * diffuse_transmissive_color;
        }
        @if(STANDARD_MATERIAL_SPECULAR_TRANSMISSION) {
            specular_transmitted_environment_light = transmitted_environment_light.specular * specular_transmissive_color;
        }
    }

    var emissive_light = emissive.rgb * output_color.a;
    @if(STANDARD_MATERIAL_CLEARCOAT) {
        emissive_light = emissive_light * (1.0 - clearcoat * F_Schlick(0.04, 1.0, clearcoat_NdotV));
    }
    emissive_light = emissive_light * mix(1.0, view.exposure, emissive.a);

    @if(STANDARD_MATERIAL_SPECULAR_TRANSMISSION && VIEW_TRANSMISSION_TEXTURE) {
        transmitted_light += specular_transmissive_light(in.world_position, in.frag_coord.xyz, view_z, in.N, in.V, F0, ior,
                                                         thickness, perceptual_roughness, specular_transmissive_color,
                                                         specular_transmitted_environment_light).rgb;
    }
    // Beer's law through the volume; a zero distance means no attenuation.
    if ((in.material.flags & STANDARD_MATERIAL_FLAGS_ATTENUATION_ENABLED_BIT) != 0u && in.material.attenuation_distance != 0.0) {
        transmitted_light *= pow(in.material.attenuation_color.rgb, vec3<f32>(thickness / in.material.attenuation_distance));
    }

    output_color = vec4<f32>(view.exposure * (transmitted_light + direct_light + indirect_light) + emissive_light, output_color.a);
    return output_color;
}

// The 4x4 ordered-dither thresholds, one row per component and one byte per
// column (column 0 lowest).
const DITHER_THRESHOLD_MAP: vec4<u32> = vec4<u32>(
    0x0a020800u,
    0x060e040cu,
    0x09010b03u,
    0x050d070fu,
);

// Level-of-detail cross-fade: dither -16..16, negative while a level fades
// in, positive while it fades out. A level at d and one at d - 16 keep
// complementary pixels.
fn visibility_range_dither(frag_coord: vec4<f32>, dither: i32) {
    if dither == 0 {
        return;
    }
    if dither <= -16 || dither >= 16 {
        discard;
    }
    let coords = vec2<u32>(floor(frag_coord.xy)) % 4u;
    let threshold = i32((DITHER_THRESHOLD_MAP[coords.y] >> (coords.x * 8u)) & 0xffu);
    if ((dither >= 0 && dither + threshold >= 16) || (dither < 0 && 1 + dither + threshold <= 0)) {
        discard;
    }
}

// Opaque leaves with alpha 1; masked and alpha-to-coverage fragments at or
// above the cutoff become opaque, below it they are discarded.
fn alpha_discard(material_flags: u32, alpha_cutoff: f32, output_color: vec4<f32>) -> vec4<f32> {
    var color = output_color;
    let alpha_mode = material_flags & STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS;
    if alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_OPAQUE {
        color.a = 1.0;
    }
    @if(MAY_DISCARD) {
        if alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_MASK || alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ALPHA_TO_COVERAGE {
            if color.a >= alpha_cutoff {
                color.a = 1.0;
            } else {
                discard;
            }
        }
    }
    return color;
}

// Distance fog with the directional lights' shadowed in-scattering.
@if(DISTANCE_FOG)
fn apply_fog(fog_params: Fog, input_color: vec4<f32>, fragment_world_position: vec3<f32>, view_world_position: vec3<f32>,
             frag_coord_xy: vec2<f32>) -> vec4<f32> {
    let view_to_world = fragment_world_position - view_world_position;
    let distance = length(view_to_world);
    let view_z = position_world_to_view(fragment_world_position).z;
    let lookup_normal = normalize(-view_to_world);

    var scattering = vec3<f32>(0.0);
    if fog_params.directional_light_color.a > 0.0 {
        let view_to_world_normalized = view_to_world / distance;
        let n_directional_lights = lights.n_directional_lights;
        for (var i: u32 = 0u; i < n_directional_lights; i = i + 1u) {
            let light = lights.directional_lights[i];
            var contribution = pow(max(dot(view_to_world_normalized, light.direction_to_light), 0.0),
                                   fog_params.directional_light_exponent) * light.color.rgb * view.exposure;
            var shadow = 1.0;
            if ((light.flags & DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u) {
                shadow = fetch_directional_shadow(i, vec4<f32>(fragment_world_position, 1.0), lookup_normal, view_z, frag_coord_xy);
            }
            scattering += contribution * shadow;
        }
    }

    if fog_params.mode == FOG_MODE_LINEAR {
        return linear_fog(fog_params, input_color, distance, scattering);
    } else if fog_params.mode == FOG_MODE_EXPONENTIAL {
        return exponential_fog(fog_params, input_color, distance, scattering);
    } else if fog_params.mode == FOG_MODE_EXPONENTIAL_SQUARED {
        return exponential_squared_fog(fog_params, input_color, distance, scattering);
    } else if fog_params.mode == FOG_MODE_ATMOSPHERIC {
        return atmospheric_fog(fog_params, input_color, distance, scattering);
    }
    return input_color;
}

// Premultiplied-alpha blending: the Add mode clears alpha so the blend only
// adds. Multiply blending: rgb scaled by alpha, alpha kept.
@if(PREMULTIPLY_ALPHA)
fn premultiply_alpha(standard_material_flags: u32, color: vec4<f32>) -> vec4<f32> {
    @if(BLEND_PREMULTIPLIED_ALPHA) {
        let alpha_mode = standard_material_flags & STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS;
        if alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ADD {
            return vec4<f32>(color.rgb * color.a, 0.0);
        }
        return color;
    }
    @if(BLEND_MULTIPLY) {
        return vec4<f32>(color.rgb * color.a, color.a);
    }
    return color;
}

// Fog, then in-shader tonemapping (debanded in gamma 2.2 space, the target
// encodes sRGB itself), then premultiplication.
fn main_pass_post_lighting_processing(pbr_input: PbrInput, input_color: vec4<f32>) -> vec4<f32> {
    var output_color = input_color;
    @if(DISTANCE_FOG) {
        if ((pbr_input.material.flags & STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT) != 0u) {
            output_color = apply_fog(fog, output_color, pbr_input.world_position.xyz, view.world_position.xyz, pbr_input.frag_coord.xy);
        }
    }
    @if(TONEMAP_IN_SHADER) {
        output_color = tone_mapping(output_color, view.color_grading);
        @if(DEBAND_DITHER) {
            var output_rgb = output_color.rgb;
            output_rgb = powsafe(output_rgb, 1.0 / 2.2);
            output_rgb += screen_space_dither(pbr_input.frag_coord.xy);
            output_rgb = powsafe(output_rgb, 2.2);
            output_color = vec4<f32>(output_rgb, output_color.a);
        }
    }
    @if(PREMULTIPLY_ALPHA) {
        output_color = premultiply_alpha(pbr_input.material.flags, output_color);
    }
    return output_color;
}
