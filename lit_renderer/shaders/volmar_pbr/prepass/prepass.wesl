// The default prepass shader, for materials without prepass shaders of
// their own: the mesh's depth, its encoded world normal, its motion vector
// from last frame's transform and view, and, knowing no material, a
// magenta G-buffer. Without PREPASS_FRAGMENT the pipeline has no fragment
// stage and only the vertex entry is compiled in.

import package::prepass::io::{Vertex, VertexOutput, decompress_vertex};
import package::render::mesh_functions::{get_world_from_local, get_metadata, mesh_position_local_to_world, get_visibility_range_dither_level};
import package::render::mesh_view_bindings::view;
@if(NORMAL_PREPASS_OR_DEFERRED_PREPASS) import package::render::mesh_functions::{mesh_normal_local_to_world, mesh_tangent_local_to_world};
@if(MOTION_VECTOR_PREPASS) import package::render::mesh_functions::get_previous_world_from_local;
@if(SKINNED) import package::render::skinning::skin_model;
@if(SKINNED && NORMAL_PREPASS_OR_DEFERRED_PREPASS) import package::render::skinning::skin_normals;
@if(SKINNED && MOTION_VECTOR_PREPASS && HAS_PREVIOUS_SKIN) import package::render::skinning::skin_prev_model;
@if(MORPH_TARGETS) import package::prepass::io::UncompressedVertex;
@if(MORPH_TARGETS) import package::render::mesh_bindings::mesh;
@if(MORPH_TARGETS) import package::render::morph::{layer_count, weight_at, morph_position};
@if(MORPH_TARGETS && NORMAL_PREPASS_OR_DEFERRED_PREPASS) import package::render::morph::{morph_normal, morph_tangent};
@if(MORPH_TARGETS && MOTION_VECTOR_PREPASS && HAS_PREVIOUS_MORPH) import package::render::morph::prev_weight_at;
@if(MOTION_VECTOR_PREPASS && DROVAN_GRASS_COMMITTED_HISTORY && VERTEX_POSITIONS && !SKINNED && !MORPH_TARGETS) import package::render::mesh_functions::get_tag;
@if(MOTION_VECTOR_PREPASS && DROVAN_GRASS_COMMITTED_HISTORY && VERTEX_POSITIONS && !SKINNED && !MORPH_TARGETS) import package::prepass::bindings::{grass_previous_position, grass_previous_valid, grass_history};
@if(MOTION_VECTOR_PREPASS && DROVAN_GRASS_COMMITTED_HISTORY && VERTEX_POSITIONS && !SKINNED && !MORPH_TARGETS) import package::render::mesh_bindings::mesh;
@if(PREPASS_FRAGMENT && MOTION_VECTOR_PREPASS && DROVAN_GRASS_FRAGMENT_TRACE) import package::prepass::bindings::{previous_view_uniforms, grass_trace_record};
@if(PREPASS_FRAGMENT) import package::prepass::io::FragmentOutput;
@if(PREPASS_FRAGMENT && MOTION_VECTOR_PREPASS) import package::render::pbr_prepass_functions::calculate_motion_vector;
@if(PREPASS_FRAGMENT && DEFERRED_PREPASS) import package::render::rgb9e5::vec3_to_rgb9e5_;

// This frame's weights on the current vertex; a zero weight reads nothing.
@if(MORPH_TARGETS)
fn morph_vertex(vertex_in: UncompressedVertex) -> UncompressedVertex {
    var vertex = vertex_in;
    let instance_index = vertex_in.instance_index;
    let vertex_index = vertex_in.index - mesh[instance_index].first_vertex_index;
    let weight_count = layer_count(instance_index);
    for (var i: u32 = 0u; i < weight_count; i++) {
        let weight = weight_at(i, instance_index);
        if (weight == 0.0) {
            continue;
        }
        vertex.position += weight * morph_position(vertex_index, i, instance_index);
        @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_NORMALS) {
            vertex.normal += weight * morph_normal(vertex_index, i, instance_index);
        }
        @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_TANGENTS) {
            vertex.tangent += vec4<f32>(weight * morph_tangent(vertex_index, i, instance_index), 0.0);
        }
    }
    return vertex;
}

// Last frame's weights, positions only: the previous position of a morphed
// vertex for its motion vector.
@if(MORPH_TARGETS && MOTION_VECTOR_PREPASS && HAS_PREVIOUS_MORPH)
fn morph_prev_vertex(vertex_in: UncompressedVertex) -> UncompressedVertex {
    var vertex = vertex_in;
    let instance_index = vertex_in.instance_index;
    let vertex_index = vertex_in.index - mesh[instance_index].first_vertex_index;
    let weight_count = layer_count(instance_index);
    for (var i: u32 = 0u; i < weight_count; i++) {
        let weight = prev_weight_at(i, instance_index);
        if (weight == 0.0) {
            continue;
        }
        vertex.position += weight * morph_position(vertex_index, i, instance_index);
    }
    return vertex;
}

@vertex
fn vertex(vertex_no_morph: Vertex) -> VertexOutput {
    var out: VertexOutput;
    let instance_index = vertex_no_morph.instance_index;
    let unmorphed = decompress_vertex(vertex_no_morph, get_metadata(instance_index));
    var vertex = unmorphed;
    @if(MORPH_TARGETS) {
        vertex = morph_vertex(unmorphed);
    }

    var world_from_local = get_world_from_local(instance_index);
    @if(SKINNED) {
        world_from_local = skin_model(vertex.joint_indices, vertex.joint_weights, instance_index);
    }
    @if(VERTEX_POSITIONS) {
        out.world_position = mesh_position_local_to_world(world_from_local, vec4<f32>(vertex.position, 1.0));
    }
    @else {
        out.world_position = world_from_local[3];
    }
    out.position = view.clip_from_world * out.world_position;
    @if(UNCLIPPED_DEPTH_ORTHO_EMULATION) {
        // Without depth clip control the clip depth is clamped here and the
        // fragment stage writes the true depth back.
        out.unclipped_depth = out.position.z;
        out.position.z = min(out.position.z, 1.0);
    }

    @if(VERTEX_UVS_A) {
        out.uv = vertex.uv;
    }
    @if(VERTEX_UVS_B) {
        out.uv_b = vertex.uv_b;
    }
    @if(VERTEX_COLORS) {
        out.color = vertex.color;
    }

    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_NORMALS && SKINNED) {
        out.world_normal = skin_normals(world_from_local, vertex.normal);
    }
    @elif(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_NORMALS) {
        out.world_normal = mesh_normal_local_to_world(vertex.normal, instance_index);
    }
    @elif(NORMAL_PREPASS_OR_DEFERRED_PREPASS) {
        // A mesh without normals faces the viewer's +z; the specialiser has
        // warned about it.
        out.world_normal = vec3<f32>(0.0, 0.0, 1.0);
    }
    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_TANGENTS) {
        out.world_tangent = mesh_tangent_local_to_world(world_from_local, vertex.tangent, instance_index);
    }

    @if(MOTION_VECTOR_PREPASS) {
        var previous = unmorphed;
        @if(MORPH_TARGETS && HAS_PREVIOUS_MORPH) {
            previous = morph_prev_vertex(unmorphed);
        }
        var previous_world_from_local = get_previous_world_from_local(instance_index);
        @if(SKINNED && HAS_PREVIOUS_SKIN) {
            previous_world_from_local = skin_prev_model(vertex.joint_indices, vertex.joint_weights, instance_index);
        }
        @if(VERTEX_POSITIONS) {
            out.previous_world_position = mesh_position_local_to_world(previous_world_from_local, vec4<f32>(previous.position, 1.0));
        }
        @else {
            out.previous_world_position = previous_world_from_local[3];
        }
        @if(DROVAN_GRASS_FRAGMENT_TRACE) {
            // The trace compares the committed position with this one, from
            // the previous transform and vertex alone.
            out.grass_trace_identity = vec4<u32>(0u);
            out.grass_trace_history = vec4<u32>(0u);
            out.grass_trace_fallback_world = out.previous_world_position;
        }
        // Grass (a tagged mesh, neither skinned nor morphed) takes last
        // frame's position from the committed history when it holds one.
        @if(DROVAN_GRASS_COMMITTED_HISTORY && VERTEX_POSITIONS && !SKINNED && !MORPH_TARGETS) {
            let tag = get_tag(instance_index);
            let first_vertex = mesh[instance_index].first_vertex_index;
            let committed = grass_previous_position(tag, vertex_no_morph.index, first_vertex, previous.position);
            out.previous_world_position = mesh_position_local_to_world(previous_world_from_local, vec4<f32>(committed, 1.0));
            @if(DROVAN_GRASS_FRAGMENT_TRACE) {
                if (tag >= 1u && tag <= 64u && vertex_no_morph.index >= first_vertex) {
                    var valid = 0u;
                    if (grass_previous_valid(tag, vertex_no_morph.index, first_vertex)) {
                        valid = 1u;
                    }
                    out.grass_trace_identity = vec4<u32>(tag, vertex_no_morph.index - first_vertex, valid, first_vertex);
                    out.grass_trace_history = vec4<u32>(grass_history[1], grass_history[5], grass_history[2], grass_history[3]);
                }
            }
        }
    }

    @if(VERTEX_OUTPUT_INSTANCE_INDEX) {
        out.instance_index = instance_index;
    }
    @if(VISIBILITY_RANGE_DITHER) {
        out.visibility_range_dither = get_visibility_range_dither_level(instance_index, world_from_local[3]);
    }
    return out;
}

@if(PREPASS_FRAGMENT)
@fragment
fn fragment(in: VertexOutput) -> FragmentOutput {
    var out: FragmentOutput;
    @if(NORMAL_PREPASS) {
        out.normal = vec4<f32>(in.world_normal * 0.5 + vec3<f32>(0.5), 1.0);
    }
    @if(UNCLIPPED_DEPTH_ORTHO_EMULATION) {
        out.frag_depth = in.unclipped_depth;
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
    @if(DEFERRED_PREPASS) {
        // No material to read: magenta base colour, lit by the default
        // deferred lighting pass.
        out.deferred = vec4<u32>(0u, vec3_to_rgb9e5_(vec3<f32>(1.0, 0.0, 1.0)), 0u, 0u);
        out.deferred_lighting_pass_id = 1u;
    }
    return out;
}
