// The standard material's depth, normal and motion-vector prepass. Without
// PREPASS_FRAGMENT the pass has no targets and only the alpha test runs.

import package::prepass::io::VertexOutput;
@if(MAY_DISCARD) import package::render::pbr_prepass_functions::prepass_sample_color_and_alpha_discard;
@if(PREPASS_FRAGMENT) import package::prepass::io::FragmentOutput;
@if(VISIBILITY_RANGE_DITHER) import package::render::pbr_functions::visibility_range_dither;
@if(PREPASS_FRAGMENT && NORMAL_PREPASS) import package::render::pbr_functions::{prepare_world_normal, winding_corrected_front_facing};
@if(PREPASS_FRAGMENT && NORMAL_PREPASS) import package::render::pbr_types::{StandardMaterial, STANDARD_MATERIAL_FLAGS_DOUBLE_SIDED_BIT, STANDARD_MATERIAL_FLAGS_UNLIT_BIT};
@if(PREPASS_FRAGMENT && NORMAL_PREPASS) import package::render::mesh_bindings::mesh;
@if(PREPASS_FRAGMENT && NORMAL_PREPASS && BINDLESS) import package::render::pbr_bindings::{material_indices, material_array};
@if(PREPASS_FRAGMENT && NORMAL_PREPASS && !BINDLESS) import package::render::pbr_bindings::material;
@if(PREPASS_FRAGMENT && NORMAL_PREPASS && VERTEX_UVS && VERTEX_TANGENTS && STANDARD_MATERIAL_NORMAL_MAP) import package::render::pbr_functions::{calculate_tbn_mikktspace, apply_normal_mapping};
@if(PREPASS_FRAGMENT && NORMAL_PREPASS && VERTEX_UVS && VERTEX_TANGENTS && STANDARD_MATERIAL_NORMAL_MAP) import package::render::mesh_view_bindings::view;
@if(PREPASS_FRAGMENT && NORMAL_PREPASS && VERTEX_UVS && VERTEX_TANGENTS && STANDARD_MATERIAL_NORMAL_MAP && BINDLESS) import volmar_render::bindless::{bindless_samplers_filtering, bindless_textures_2d};
@if(PREPASS_FRAGMENT && NORMAL_PREPASS && VERTEX_UVS && VERTEX_TANGENTS && STANDARD_MATERIAL_NORMAL_MAP && !BINDLESS) import package::render::pbr_bindings::{normal_map_texture, normal_map_sampler};
@if(PREPASS_FRAGMENT && MOTION_VECTOR_PREPASS) import package::render::pbr_prepass_functions::calculate_motion_vector;
@if(PREPASS_FRAGMENT && MOTION_VECTOR_PREPASS && DROVAN_GRASS_FRAGMENT_TRACE) import package::render::mesh_view_bindings::view;
@if(PREPASS_FRAGMENT && MOTION_VECTOR_PREPASS && DROVAN_GRASS_FRAGMENT_TRACE) import package::prepass::bindings::{previous_view_uniforms, grass_trace_record};

@if(PREPASS_FRAGMENT && NORMAL_PREPASS && BINDLESS)
fn prepass_fragment_material(slot: u32) -> StandardMaterial {
    return material_array[material_indices[slot].material];
}
@if(PREPASS_FRAGMENT && NORMAL_PREPASS && !BINDLESS)
fn prepass_fragment_material(slot: u32) -> StandardMaterial {
    return material;
}

@if(PREPASS_FRAGMENT)
@fragment
@diagnostic(off, derivative_uniformity)
fn fragment(in: VertexOutput, @builtin(front_facing) is_front: bool) -> FragmentOutput {
    @if(VISIBILITY_RANGE_DITHER) {
        visibility_range_dither(in.position, in.visibility_range_dither);
    }
    @if(MAY_DISCARD) {
        prepass_sample_color_and_alpha_discard(in);
    }

    var out: FragmentOutput;
    @if(UNCLIPPED_DEPTH_ORTHO_EMULATION) {
        out.frag_depth = in.unclipped_depth;
    }

    @if(NORMAL_PREPASS) {
        let slot = mesh[in.instance_index].material_and_lightmap_bind_group_slot & 0xffffu;
        let m = prepass_fragment_material(slot);
        let flags = m.flags;
        if ((flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) == 0u) {
            let double_sided = (flags & STANDARD_MATERIAL_FLAGS_DOUBLE_SIDED_BIT) != 0u;
            let front = winding_corrected_front_facing(mesh[in.instance_index].flags, is_front);
            var normal = prepare_world_normal(in.world_normal, double_sided, front);
            @if(VERTEX_UVS && VERTEX_TANGENTS && STANDARD_MATERIAL_NORMAL_MAP) {
                var uv = vec2<f32>(0.0);
                @if(VERTEX_UVS_A) {
                    uv = (m.uv_transform * vec3<f32>(in.uv, 1.0)).xy;
                }
                @if(VERTEX_UVS_B && (STANDARD_MATERIAL_NORMAL_MAP_UV_B || !VERTEX_UVS_A)) {
                    uv = (m.uv_transform * vec3<f32>(in.uv_b, 1.0)).xy;
                }
                @if(BINDLESS) {
                    let Nt = textureSampleBias(bindless_textures_2d[material_indices[slot].normal_map_texture],
                                               bindless_samplers_filtering[material_indices[slot].normal_map_sampler],
                                               uv, view.mip_bias).rgb;
                    normal = apply_normal_mapping(flags, calculate_tbn_mikktspace(normal, in.world_tangent), double_sided, front, Nt);
                }
                @else {
                    let Nt = textureSampleBias(normal_map_texture, normal_map_sampler, uv, view.mip_bias).rgb;
                    normal = apply_normal_mapping(flags, calculate_tbn_mikktspace(normal, in.world_tangent), double_sided, front, Nt);
                }
            }
            out.normal = vec4<f32>(normal * 0.5 + vec3<f32>(0.5), 1.0);
        } else {
            out.normal = vec4<f32>(in.world_normal * 0.5 + vec3<f32>(0.5), 1.0);
        }
    }

    @if(MOTION_VECTOR_PREPASS) {
        out.motion_vector = calculate_motion_vector(in.world_position, in.previous_world_position);
        @if(DROVAN_GRASS_FRAGMENT_TRACE) {
            grass_trace_record(in.grass_trace_identity, in.grass_trace_history, in.position,
                               view.unjittered_clip_from_world * in.world_position,
                               previous_view_uniforms.unjittered_clip_from_world * in.previous_world_position,
                               previous_view_uniforms.unjittered_clip_from_world * in.grass_trace_fallback_world,
                               out.motion_vector);
        }
    }
    return out;
}

@if(!PREPASS_FRAGMENT)
@fragment
fn fragment(in: VertexOutput) {
    @if(MAY_DISCARD) {
        prepass_sample_color_and_alpha_discard(in);
    }
}
