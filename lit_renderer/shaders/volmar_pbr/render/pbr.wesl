// The standard material's fragment shader: the forward main pass, and with
// PREPASS_PIPELINE the deferred G-buffer pass (the same inputs, packed
// instead of lit).

import package::render::pbr_types::{STANDARD_MATERIAL_FLAGS_UNLIT_BIT, STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS,
                                    STANDARD_MATERIAL_FLAGS_ALPHA_MODE_BLEND, STANDARD_MATERIAL_FLAGS_ALPHA_MODE_PREMULTIPLIED,
                                    STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ADD};
import package::render::pbr_fragment::pbr_input_from_standard_material;
import package::render::pbr_functions::alpha_discard;
import package::decal::clustered::apply_decals;
@if(PREPASS_PIPELINE) import package::prepass::io::{VertexOutput, FragmentOutput};
@if(PREPASS_PIPELINE) import package::deferred::functions::deferred_output;
@else import package::render::forward_io::{VertexOutput, FragmentOutput};
@if(!PREPASS_PIPELINE) import package::render::pbr_functions::{apply_pbr_lighting, main_pass_post_lighting_processing};
@if(VISIBILITY_RANGE_DITHER) import package::render::pbr_functions::visibility_range_dither;
@if(FORWARD_DECAL) import package::decal::forward::get_forward_decal_info;
@if(MATERIAL_OIT_ENABLED) import volmar_core_pipeline::oit::draw::oit_draw;
@if(PREPASS_PIPELINE && DROVAN_GRASS_FRAGMENT_TRACE && MOTION_VECTOR_PREPASS) import package::render::mesh_view_bindings::view;
@if(PREPASS_PIPELINE && DROVAN_GRASS_FRAGMENT_TRACE && MOTION_VECTOR_PREPASS) import package::prepass::bindings::previous_view_uniforms;
@if(PREPASS_PIPELINE && DROVAN_GRASS_FRAGMENT_TRACE && MOTION_VECTOR_PREPASS) import package::prepass::bindings::grass_trace_record;

@fragment
fn fragment(vertex_output: VertexOutput, @builtin(front_facing) is_front: bool) -> FragmentOutput {
    var in = vertex_output;

    @if(VISIBILITY_RANGE_DITHER) {
        visibility_range_dither(in.position, in.visibility_range_dither);
    }

    // The decal's surface point and coordinates stand in for the quad's.
    var decal_alpha = 1.0;
    @if(FORWARD_DECAL) {
        let forward_decal_info = get_forward_decal_info(in);
        in.world_position = forward_decal_info.world_position;
        in.uv = forward_decal_info.uv;
        decal_alpha = forward_decal_info.alpha;
    }

    var pbr_input = pbr_input_from_standard_material(in, is_front);
    pbr_input.material.base_color = alpha_discard(pbr_input.material.flags, pbr_input.material.alpha_cutoff,
                                                  pbr_input.material.base_color);
    apply_decals(&pbr_input);

    var out: FragmentOutput;
    @if(PREPASS_PIPELINE) {
        out = deferred_output(in, pbr_input);
        @if(DROVAN_GRASS_FRAGMENT_TRACE && MOTION_VECTOR_PREPASS) {
            grass_trace_record(in.grass_trace_identity, in.grass_trace_history, in.position,
                               view.unjittered_clip_from_world * in.world_position,
                               previous_view_uniforms.unjittered_clip_from_world * in.previous_world_position,
                               previous_view_uniforms.unjittered_clip_from_world * in.grass_trace_fallback_world,
                               out.motion_vector);
        }
    }
    @else {
        if ((pbr_input.material.flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) == 0u) {
            out.color = apply_pbr_lighting(pbr_input);
        } else {
            out.color = pbr_input.material.base_color;
        }
        out.color = main_pass_post_lighting_processing(pbr_input, out.color);

        // Blended fragments go to the per-pixel lists instead of the target.
        @if(MATERIAL_OIT_ENABLED) {
            let alpha_mode = pbr_input.material.flags & STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS;
            if alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_BLEND {
                oit_draw(in.position, vec4<f32>(out.color.rgb * out.color.a, out.color.a));
                discard;
            }
            if alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_PREMULTIPLIED || alpha_mode == STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ADD {
                oit_draw(in.position, out.color);
                discard;
            }
        }
    }

    // A decal can only lower the alpha.
    @if(FORWARD_DECAL) {
        out.color.a = min(decal_alpha, out.color.a);
    }
    return out;
}
