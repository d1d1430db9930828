// One rasterised fragment of a standard-material mesh as a PbrInput: the
// material (per-material uniform or its bindless row), transformed and
// parallax-shifted texture coordinates, the material textures at the view's
// mip bias, ambient occlusion, the normal map and the lightmap.
//
// Material flags are uniform for a per-material bind group but come through
// a per-draw index in bindless mode, so the texture branches are not
// provably uniform there; every fragment of a draw takes the same branch,
// which is what derivatives need, hence the relaxed uniformity rule.

import package::render::pbr_types::{
    PbrInput, StandardMaterial, pbr_input_new,
    STANDARD_MATERIAL_FLAGS_DOUBLE_SIDED_BIT, STANDARD_MATERIAL_FLAGS_UNLIT_BIT,
    STANDARD_MATERIAL_FLAGS_BASE_COLOR_TEXTURE_BIT, STANDARD_MATERIAL_FLAGS_EMISSIVE_TEXTURE_BIT,
    STANDARD_MATERIAL_FLAGS_METALLIC_ROUGHNESS_TEXTURE_BIT, STANDARD_MATERIAL_FLAGS_OCCLUSION_TEXTURE_BIT,
    STANDARD_MATERIAL_FLAGS_METALLIC_ROUGHNESS_RG_BIT, STANDARD_MATERIAL_FLAGS_DEPTH_MAP_BIT,
    STANDARD_MATERIAL_FLAGS_PARALLAX_PRESERVE_SECONDARY_UV, STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS,
    STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ALPHA_TO_COVERAGE,
};
import package::render::pbr_functions::{SampleBias, calculate_view, prepare_world_normal, winding_corrected_front_facing, calculate_tbn_mikktspace, apply_normal_mapping};
import package::render::mesh_bindings::mesh;
import package::render::mesh_view_bindings::view;
import package::render::parallax_mapping::parallaxed_uv;
@if(PREPASS_PIPELINE) import package::prepass::io::VertexOutput;
@else import package::render::forward_io::VertexOutput;
@if(BINDLESS) import package::render::pbr_bindings::{material_indices, material_array};
@if(BINDLESS) import volmar_render::bindless::{bindless_samplers_filtering, bindless_textures_2d};
@if(!BINDLESS) import package::render::pbr_bindings::{
    material, base_color_texture, base_color_sampler, emissive_texture, emissive_sampler,
    metallic_roughness_texture, metallic_roughness_sampler, occlusion_texture, occlusion_sampler,
    normal_map_texture, normal_map_sampler,
};
@if(SCREEN_SPACE_AMBIENT_OCCLUSION) import package::render::mesh_view_bindings::screen_space_ambient_occlusion_texture;
@if(SCREEN_SPACE_AMBIENT_OCCLUSION) import package::ssao::utils::ssao_multibounce;
@if(SCREEN_SPACE_AMBIENT_OCCLUSION) import package::render::pbr_lighting::perceptualRoughnessToRoughness;
@if(LOAD_PREPASS_NORMALS) import package::prepass::utils::prepass_normal;
@if(LIGHTMAP) import package::lightmap::lightmap;

// Fade distances, view steepness and texel footprints over which parallax
// mapping fades out when the material keeps its second coordinate set.
const PARALLAX_FADE_NEAR: f32 = 13.0;
const PARALLAX_FADE_FAR: f32 = 29.0;
const PARALLAX_STEEPNESS_FADE_START: f32 = 0.10;
const PARALLAX_STEEPNESS_FADE_END: f32 = 0.30;
const PARALLAX_FOOTPRINT_FADE_START: f32 = 0.0078;
const PARALLAX_FOOTPRINT_FADE_END: f32 = 0.0234;

@if(BINDLESS)
fn fragment_material(slot: u32) -> StandardMaterial {
    return material_array[material_indices[slot].material];
}
@if(!BINDLESS)
fn fragment_material(slot: u32) -> StandardMaterial {
    return material;
}

// The material textures at the view's mip bias, by texture.
const TEXTURE_BASE_COLOR: u32 = 0u;
const TEXTURE_EMISSIVE: u32 = 1u;
const TEXTURE_METALLIC_ROUGHNESS: u32 = 2u;
const TEXTURE_OCCLUSION: u32 = 3u;
const TEXTURE_NORMAL_MAP: u32 = 4u;

@if(BINDLESS)
@diagnostic(off, derivative_uniformity)
fn sample_material_texture(which: u32, slot: u32, uv: vec2<f32>, bias: SampleBias) -> vec4<f32> {
    let ids = material_indices[slot];
    var texture_index = ids.base_color_texture;
    var sampler_index = ids.base_color_sampler;
    if which == TEXTURE_EMISSIVE {
        texture_index = ids.emissive_texture;
        sampler_index = ids.emissive_sampler;
    } else if which == TEXTURE_METALLIC_ROUGHNESS {
        texture_index = ids.metallic_roughness_texture;
        sampler_index = ids.metallic_roughness_sampler;
    } else if which == TEXTURE_OCCLUSION {
        texture_index = ids.occlusion_texture;
        sampler_index = ids.occlusion_sampler;
    } else if which == TEXTURE_NORMAL_MAP {
        texture_index = ids.normal_map_texture;
        sampler_index = ids.normal_map_sampler;
    }
    return textureSampleBias(bindless_textures_2d[texture_index], bindless_samplers_filtering[sampler_index], uv, bias.mip_bias);
}
@if(!BINDLESS)
@diagnostic(off, derivative_uniformity)
fn sample_material_texture(which: u32, slot: u32, uv: vec2<f32>, bias: SampleBias) -> vec4<f32> {
    if which == TEXTURE_EMISSIVE {
        return textureSampleBias(emissive_texture, emissive_sampler, uv, bias.mip_bias);
    } else if which == TEXTURE_METALLIC_ROUGHNESS {
        return textureSampleBias(metallic_roughness_texture, metallic_roughness_sampler, uv, bias.mip_bias);
    } else if which == TEXTURE_OCCLUSION {
        return textureSampleBias(occlusion_texture, occlusion_sampler, uv, bias.mip_bias);
    } else if which == TEXTURE_NORMAL_MAP {
        return textureSampleBias(normal_map_texture, normal_map_sampler, uv, bias.mip_bias);
    }
    return textureSampleBias(base_color_texture, base_color_sampler, uv, bias.mip_bias);
}

// Parallax fades out far away, at grazing angles and where a texel covers
// much of the screen (footprint: texture units per pixel).
fn parallax_fade(distance: f32, steepness: f32, footprint: f32) -> f32 {
    return (1.0 - smoothstep(PARALLAX_FADE_NEAR, PARALLAX_FADE_FAR, distance)) *
           smoothstep(PARALLAX_STEEPNESS_FADE_START, PARALLAX_STEEPNESS_FADE_END, steepness) *
           (1.0 - smoothstep(PARALLAX_FOOTPRINT_FADE_START, PARALLAX_FOOTPRINT_FADE_END, footprint));
}

// The relief search steps at a fade weight: half the material's at weight
// 0, all of them at 1, rounded to nearest with ties to even.
fn parallax_steps(max_steps: u32, weight: f32) -> u32 {
    return u32(round(f32(max_steps) * (0.5 + 0.5 * weight)));
}

// Alpha-to-coverage sharpening: a one-pixel ramp centred on the cutoff.
fn sharpen_alpha(alpha: f32, alpha_cutoff: f32, alpha_width: f32) -> f32 {
    return (alpha - alpha_cutoff) / max(alpha_width, 0.0001) + 0.5;
}

// Specular occlusion from the screen-space visibility ao at a roughness.
fn specular_occlusion_from_ao(NdotV: f32, ao: f32, roughness: f32) -> f32 {
    return saturate(pow(NdotV + ao, exp2(-16.0 * roughness - 1.0)) - 1.0 + ao);
}

// The anisotropy frame from the material's strength and rotation, in the
// mesh's tangent frame; B is rebuilt against the unmapped normal.
fn anisotropy_frame(TBN: mat3x3<f32>, world_normal: vec3<f32>, rotation: vec2<f32>) -> mat2x3<f32> {
    let T = normalize(TBN * vec3<f32>(rotation, 0.0));
    let B = normalize(cross(world_normal, T));
    return mat2x3<f32>(T, B);
}

fn pbr_input_from_vertex_output(in: VertexOutput, is_front: bool, double_sided: bool) -> PbrInput {
    var pbr_input: PbrInput = pbr_input_new();
    pbr_input.flags = mesh[in.instance_index].flags;
    pbr_input.is_orthographic = view.clip_from_view[3].w == 1.0;
    pbr_input.V = calculate_view(in.world_position, pbr_input.is_orthographic);
    pbr_input.frag_coord = in.position;
    pbr_input.world_position = in.world_position;

    @if(VERTEX_COLORS) {
        pbr_input.material.base_color = in.color;
    }

    pbr_input.world_normal = prepare_world_normal(in.world_normal, double_sided,
                                                  winding_corrected_front_facing(pbr_input.flags, is_front));
    @if(LOAD_PREPASS_NORMALS) {
        pbr_input.N = prepass_normal(in.position, 0u);
    }
    @else {
        pbr_input.N = normalize(pbr_input.world_normal);
    }
    return pbr_input;
}

@diagnostic(off, derivative_uniformity)
fn pbr_input_from_standard_material(in: VertexOutput, is_front: bool) -> PbrInput {
    let slot = mesh[in.instance_index].material_and_lightmap_bind_group_slot & 0xffffu;
    let m = fragment_material(slot);
    let flags = m.flags;
    let double_sided = (flags & STANDARD_MATERIAL_FLAGS_DOUBLE_SIDED_BIT) != 0u;

    var pbr_input: PbrInput = pbr_input_from_vertex_output(in, is_front, double_sided);
    pbr_input.material.flags = flags;
    pbr_input.material.base_color *= m.base_color;
    pbr_input.material.deferred_lighting_pass_id = m.deferred_lighting_pass_id;
    let is_logically_front = winding_corrected_front_facing(pbr_input.flags, is_front);
    let NdotV = max(dot(pbr_input.N, pbr_input.V), 0.0001);
    var bias: SampleBias;
    bias.mip_bias = view.mip_bias;

    var uv = vec2<f32>(0.0);
    var uv_b = vec2<f32>(0.0);
    @if(VERTEX_UVS) {
        let uv_transform = m.uv_transform;
        pbr_input.material.uv_transform = uv_transform;
        @if(VERTEX_UVS_A) {
            uv = (uv_transform * vec3<f32>(in.uv, 1.0)).xy;
        }
        @if(VERTEX_UVS_B) {
            uv_b = (uv_transform * vec3<f32>(in.uv_b, 1.0)).xy;
        }
        @else {
            uv_b = uv;
        }
        // A mesh with only the second set samples everything there.
        @if(VERTEX_UVS_B && !VERTEX_UVS_A) {
            uv = uv_b;
        }

        var footprint = 0.0;
        @if(VERTEX_UVS_A && VERTEX_TANGENTS) {
            footprint = max(length(dpdx(uv)), length(dpdy(uv)));
        }

        @if(VERTEX_TANGENTS) {
            if ((flags & STANDARD_MATERIAL_FLAGS_DEPTH_MAP_BIT) != 0u) {
                let V = pbr_input.V;
                let TBN = calculate_tbn_mikktspace(in.world_normal, in.world_tangent);
                let Vt = vec3<f32>(dot(V, TBN[0]), dot(V, TBN[1]), dot(V, TBN[2]));
                let preserve = (flags & STANDARD_MATERIAL_FLAGS_PARALLAX_PRESERVE_SECONDARY_UV) != 0u;
                let distance = length(in.world_position.xyz - view.world_position);
                var weight = 1.0;
                if preserve {
                    weight = parallax_fade(distance, abs(Vt.z), footprint);
                }
                @if(VERTEX_UVS_A) {
                    if weight > 0.001 {
                        uv = parallaxed_uv(m.parallax_depth_scale * weight, m.max_parallax_layer_count,
                                           parallax_steps(m.max_relief_mapping_search_steps, weight), uv, -Vt, slot);
                    }
                }
                @if(VERTEX_UVS_B) {
                    if !preserve {
                        uv_b = parallaxed_uv(m.parallax_depth_scale, m.max_parallax_layer_count,
                                             m.max_relief_mapping_search_steps, uv_b, -Vt, slot);
                    }
                }
                @else {
                    uv_b = uv;
                }
            }
        }

        if ((flags & STANDARD_MATERIAL_FLAGS_BASE_COLOR_TEXTURE_BIT) != 0u) {
            @if(STANDARD_MATERIAL_BASE_COLOR_UV_B) {
                pbr_input.material.base_color *= sample_material_texture(TEXTURE_BASE_COLOR, slot, uv_b, bias);
            }
            @else {
                pbr_input.material.base_color *= sample_material_texture(TEXTURE_BASE_COLOR, slot, uv, bias);
            }
            @if(ALPHA_TO_COVERAGE) {
                if ((flags & STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS) == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ALPHA_TO_COVERAGE) {
                    let alpha = pbr_input.material.base_color.a;
                    pbr_input.material.base_color.a = sharpen_alpha(alpha, m.alpha_cutoff, fwidth(alpha));
                }
            }
        }
    }

    pbr_input.material.flags = flags;
    pbr_input.material.alpha_cutoff = m.alpha_cutoff;
    if ((flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) != 0u) {
        return pbr_input;
    }

    pbr_input.material.ior = m.ior;
    pbr_input.material.attenuation_color = m.attenuation_color;
    pbr_input.material.attenuation_distance = m.attenuation_distance;
    pbr_input.material.reflectance = m.reflectance;

    var emissive = m.emissive;
    @if(VERTEX_UVS) {
        if ((flags & STANDARD_MATERIAL_FLAGS_EMISSIVE_TEXTURE_BIT) != 0u) {
            @if(STANDARD_MATERIAL_EMISSIVE_UV_B) {
                emissive = vec4<f32>(emissive.rgb * sample_material_texture(TEXTURE_EMISSIVE, slot, uv_b, bias).rgb, emissive.a);
            }
            @else {
                emissive = vec4<f32>(emissive.rgb * sample_material_texture(TEXTURE_EMISSIVE, slot, uv, bias).rgb, emissive.a);
            }
        }
    }
    pbr_input.material.emissive = emissive;

    var metallic = m.metallic;
    var perceptual_roughness = m.perceptual_roughness;
    @if(VERTEX_UVS) {
        if ((flags & STANDARD_MATERIAL_FLAGS_METALLIC_ROUGHNESS_TEXTURE_BIT) != 0u) {
            var metallic_roughness_uv = uv;
            @if(STANDARD_MATERIAL_METALLIC_ROUGHNESS_UV_B) {
                metallic_roughness_uv = uv_b;
            }
            let metallic_roughness = sample_material_texture(TEXTURE_METALLIC_ROUGHNESS, slot, metallic_roughness_uv, bias);
            if ((flags & STANDARD_MATERIAL_FLAGS_METALLIC_ROUGHNESS_RG_BIT) != 0u) {
                perceptual_roughness *= metallic_roughness.r;
                metallic *= metallic_roughness.g;
            } else {
                perceptual_roughness *= metallic_roughness.g;
                metallic *= metallic_roughness.b;
            }
        }
    }
    pbr_input.material.metallic = metallic;
    pbr_input.material.perceptual_roughness = perceptual_roughness;

    pbr_input.material.clearcoat = m.clearcoat;
    pbr_input.material.clearcoat_perceptual_roughness = m.clearcoat_perceptual_roughness;
    pbr_input.material.specular_transmission = m.specular_transmission;
    pbr_input.material.diffuse_transmission = m.diffuse_transmission;

    // A scaled mesh has a proportionally thicker volume.
    pbr_input.material.thickness = m.thickness * length(transpose(mesh[in.instance_index].world_from_local) * vec4<f32>(pbr_input.N, 0.0));

    var diffuse_occlusion = vec3<f32>(1.0);
    var specular_occlusion = 1.0;
    @if(VERTEX_UVS) {
        if ((flags & STANDARD_MATERIAL_FLAGS_OCCLUSION_TEXTURE_BIT) != 0u) {
            @if(STANDARD_MATERIAL_OCCLUSION_UV_B) {
                diffuse_occlusion *= sample_material_texture(TEXTURE_OCCLUSION, slot, uv_b, bias).r;
            }
            @else {
                diffuse_occlusion *= sample_material_texture(TEXTURE_OCCLUSION, slot, uv, bias).r;
            }
        }
    }
    @if(SCREEN_SPACE_AMBIENT_OCCLUSION) {
        let ao = textureLoad(screen_space_ambient_occlusion_texture, vec2<i32>(in.position.xy - view.viewport.xy), 0).r;
        diffuse_occlusion = min(diffuse_occlusion, ssao_multibounce(ao, pbr_input.material.base_color.rgb));
        let roughness = perceptualRoughnessToRoughness(perceptual_roughness);
        specular_occlusion = specular_occlusion_from_ao(NdotV, ao, roughness);
    }
    pbr_input.diffuse_occlusion = diffuse_occlusion;
    pbr_input.specular_occlusion = specular_occlusion;

    @if(LOAD_PREPASS_NORMALS) {
        // The prepass holds the mapped normal only; the clearcoat layer
        // takes it too rather than a zero vector.
        pbr_input.clearcoat_N = pbr_input.N;
    }
    @else {
        pbr_input.N = normalize(pbr_input.world_normal);
        pbr_input.clearcoat_N = pbr_input.N;
        @if(VERTEX_UVS && VERTEX_TANGENTS && STANDARD_MATERIAL_NORMAL_MAP) {
            let TBN = calculate_tbn_mikktspace(pbr_input.world_normal, in.world_tangent);
            var normal_map_uv = uv;
            @if(STANDARD_MATERIAL_NORMAL_MAP_UV_B) {
                normal_map_uv = uv_b;
            }
            let Nt = sample_material_texture(TEXTURE_NORMAL_MAP, slot, normal_map_uv, bias).rgb;
            pbr_input.N = apply_normal_mapping(flags, TBN, double_sided, is_logically_front, Nt);
        }
    }

    // Anisotropy needs the mesh's tangent frame; without tangents its
    // strength stays 0.
    @if(STANDARD_MATERIAL_ANISOTROPY && VERTEX_TANGENTS) {
        let anisotropy_TBN = calculate_tbn_mikktspace(pbr_input.world_normal, in.world_tangent);
        let frame = anisotropy_frame(anisotropy_TBN, pbr_input.world_normal, m.anisotropy_rotation);
        pbr_input.anisotropy_strength = m.anisotropy_strength;
        pbr_input.anisotropy_T = frame[0];
        pbr_input.anisotropy_B = frame[1];
    }

    @if(LIGHTMAP) {
        @if(VERTEX_UVS_B) {
            pbr_input.lightmap_light = lightmap(in.uv_b, m.lightmap_exposure, in.instance_index);
        }
    }
    return pbr_input;
}
