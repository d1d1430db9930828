// Prepass helpers shared by the prepass and deferred fragment shaders and by
// custom materials: the prepass's alpha test and the motion vector.

import package::render::mesh_view_bindings::view;
import package::prepass::bindings::previous_view_uniforms;
import package::render::pbr_types::{
    STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS, STANDARD_MATERIAL_FLAGS_ALPHA_MODE_MASK,
    STANDARD_MATERIAL_FLAGS_ALPHA_MODE_BLEND, STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ADD,
    STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ALPHA_TO_COVERAGE, STANDARD_MATERIAL_FLAGS_ALPHA_MODE_PREMULTIPLIED,
};
@if(MAY_DISCARD) import package::prepass::io::VertexOutput;
@if(MAY_DISCARD) import package::render::mesh_bindings::mesh;
@if(MAY_DISCARD && BINDLESS) import package::render::pbr_bindings::{material_indices, material_array};
@if(MAY_DISCARD) import package::render::pbr_types::StandardMaterial;
@if(MAY_DISCARD && !BINDLESS) import package::render::pbr_bindings::material;
@if(MAY_DISCARD && VERTEX_UVS && BINDLESS) import volmar_render::bindless::{bindless_samplers_filtering, bindless_textures_2d};
@if(MAY_DISCARD && VERTEX_UVS && !BINDLESS) import package::render::pbr_bindings::{base_color_texture, base_color_sampler};
@if(MAY_DISCARD && VERTEX_UVS) import package::render::pbr_types::STANDARD_MATERIAL_FLAGS_BASE_COLOR_TEXTURE_BIT;

// Below this every channel of a premultiplied fragment counts as empty; the
// blended modes use it as their alpha threshold.
const PREMULTIPLIED_ALPHA_CUTOFF = 0.05;

// Mask: below the cutoff. Blend, Add, alpha-to-coverage: below 0.05 (the
// material's cutoff is for the mask test alone). Premultiplied: when all
// four components are below 0.05. Opaque and Multiply never discard.
fn prepass_alpha_discard(material_flags: u32, alpha_cutoff: f32, output_color: vec4<f32>) {
    let alpha_mode = material_flags & STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS;
    if alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_MASK {
        if output_color.a < alpha_cutoff {
            discard;
        }
    } else if alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_BLEND || alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ADD ||
              alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ALPHA_TO_COVERAGE {
        if output_color.a < PREMULTIPLIED_ALPHA_CUTOFF {
            discard;
        }
    } else if alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_PREMULTIPLIED {
        if all(output_color < vec4<f32>(PREMULTIPLIED_ALPHA_CUTOFF)) {
            discard;
        }
    }
}

// The drawn material's record: its own uniform, or its row of the slab.
@if(MAY_DISCARD && BINDLESS)
fn prepass_material(slot: u32) -> StandardMaterial {
    return material_array[material_indices[slot].material];
}
@if(MAY_DISCARD && !BINDLESS)
fn prepass_material(slot: u32) -> StandardMaterial {
    return material;
}

// The material's colour (textured when it has a base colour texture) through
// the prepass alpha test. Vertex colours and parallax take no part. In
// bindless mode the flags come through the draw's instance index, so the
// texture branch is not provably uniform; every fragment of a draw takes the
// same branch, which is all the derivatives need.
@if(MAY_DISCARD)
@diagnostic(off, derivative_uniformity)
fn prepass_sample_color_and_alpha_discard(in: VertexOutput) {
    let slot = mesh[in.instance_index].material_and_lightmap_bind_group_slot & 0xffffu;
    let m = prepass_material(slot);
    var output_color = m.base_color;
    @if(VERTEX_UVS) {
        // The second set when asked for and present, else the one there is.
        var uv = vec2<f32>(0.0);
        @if(VERTEX_UVS_A) {
            uv = (m.uv_transform * vec3<f32>(in.uv, 1.0)).xy;
        }
        @if(VERTEX_UVS_B && (STANDARD_MATERIAL_BASE_COLOR_UV_B || !VERTEX_UVS_A)) {
            uv = (m.uv_transform * vec3<f32>(in.uv_b, 1.0)).xy;
        }
        if ((m.flags & STANDARD_MATERIAL_FLAGS_BASE_COLOR_TEXTURE_BIT) != 0u) {
            @if(BINDLESS) {
                output_color = output_color * textureSampleBias(
                    bindless_textures_2d[material_indices[slot].base_color_texture],
                    bindless_samplers_filtering[material_indices[slot].base_color_sampler], uv, view.mip_bias);
            }
            @else {
                output_color = output_color * textureSampleBias(base_color_texture, base_color_sampler, uv, view.mip_bias);
            }
        }
    }
    prepass_alpha_discard(m.flags, m.alpha_cutoff, output_color);
}

// The screen-space motion of a surface point since the previous frame, as a
// texture-coordinate offset (y grows downward; opposite screen corners are
// ±1 apart). The unjittered matrices keep the camera's sub-pixel jitter out.
fn calculate_motion_vector(world_position: vec4<f32>, previous_world_position: vec4<f32>) -> vec2<f32> {
    let clip_position_t = view.unjittered_clip_from_world * world_position;
    let clip_position = clip_position_t.xy / clip_position_t.w;
    let previous_clip_position_t = previous_view_uniforms.unjittered_clip_from_world * previous_world_position;
    let previous_clip_position = previous_clip_position_t.xy / previous_clip_position_t.w;
    return (clip_position - previous_clip_position) * vec2<f32>(0.5, -0.5);
}
