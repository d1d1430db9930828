// The prepass's stage interface: the vertex attributes (each under its
// definition, compressed forms under the matching _COMPRESSED definition),
// the same vertex decompressed, what its vertex shader hands the fragment
// shader, and the targets the fragment shader writes. Members exist only
// under the switches that need them, so each pipeline variant passes no
// more than it uses.

import volmar_render::mesh::metadata_types::MeshMetadata;
import volmar_render::utils::{decompress_vertex_position, decompress_vertex_normal, decompress_vertex_tangent, decompress_vertex_uv};

struct Vertex {
    @builtin(instance_index) instance_index: u32,
    @if(VERTEX_POSITIONS && VERTEX_POSITIONS_COMPRESSED) @location(0) compressed_position: vec4<f32>,
    @elif(VERTEX_POSITIONS) @location(0) position: vec3<f32>,
    @if(VERTEX_UVS_A && VERTEX_UVS_A_COMPRESSED) @location(1) compressed_uv: vec2<f32>,
    @elif(VERTEX_UVS_A) @location(1) uv: vec2<f32>,
    @if(VERTEX_UVS_B && VERTEX_UVS_B_COMPRESSED) @location(2) compressed_uv_b: vec2<f32>,
    @elif(VERTEX_UVS_B) @location(2) uv_b: vec2<f32>,
    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_NORMALS && VERTEX_NORMALS_COMPRESSED) @location(3) compressed_normal: vec2<f32>,
    @elif(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_NORMALS) @location(3) normal: vec3<f32>,
    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_TANGENTS && VERTEX_TANGENTS_COMPRESSED) @location(4) compressed_tangent: vec2<f32>,
    @elif(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_TANGENTS) @location(4) tangent: vec4<f32>,
    @if(SKINNED) @location(5) joint_indices: vec4<u32>,
    @if(SKINNED) @location(6) joint_weights: vec4<f32>,
    @if(VERTEX_COLORS) @location(7) color: vec4<f32>,
    @if(MORPH_TARGETS || DROVAN_GRASS_COMMITTED_HISTORY) @builtin(vertex_index) index: u32,
}

// The vertex with every attribute in plain form.
struct UncompressedVertex {
    instance_index: u32,
    @if(VERTEX_POSITIONS) position: vec3<f32>,
    @if(VERTEX_UVS_A) uv: vec2<f32>,
    @if(VERTEX_UVS_B) uv_b: vec2<f32>,
    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_NORMALS) normal: vec3<f32>,
    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_TANGENTS) tangent: vec4<f32>,
    @if(SKINNED) joint_indices: vec4<u32>,
    @if(SKINNED) joint_weights: vec4<f32>,
    @if(VERTEX_COLORS) color: vec4<f32>,
    @if(MORPH_TARGETS) index: u32,
}

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @if(VERTEX_UVS_A) @location(0) uv: vec2<f32>,
    @if(VERTEX_UVS_B) @location(1) uv_b: vec2<f32>,
    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS) @location(2) world_normal: vec3<f32>,
    @if(VERTEX_TANGENTS) @location(3) world_tangent: vec4<f32>,
    @location(4) world_position: vec4<f32>,
    @if(MOTION_VECTOR_PREPASS) @location(5) previous_world_position: vec4<f32>,
    @if(UNCLIPPED_DEPTH_ORTHO_EMULATION) @location(6) unclipped_depth: f32,
    @if(VERTEX_OUTPUT_INSTANCE_INDEX) @location(7) @interpolate(flat) instance_index: u32,
    @if(VERTEX_COLORS) @location(8) color: vec4<f32>,
    @if(VISIBILITY_RANGE_DITHER) @location(9) @interpolate(flat) visibility_range_dither: i32,
    @if(DROVAN_GRASS_FRAGMENT_TRACE) @location(10) @interpolate(flat) grass_trace_identity: vec4<u32>,
    @if(DROVAN_GRASS_FRAGMENT_TRACE) @location(11) grass_trace_fallback_world: vec4<f32>,
    @if(DROVAN_GRASS_FRAGMENT_TRACE) @location(12) @interpolate(flat) grass_trace_history: vec4<u32>,
}

@if(PREPASS_FRAGMENT)
struct FragmentOutput {
    @if(NORMAL_PREPASS) @location(0) normal: vec4<f32>,
    @if(MOTION_VECTOR_PREPASS) @location(1) motion_vector: vec2<f32>,
    @if(DEFERRED_PREPASS) @location(2) deferred: vec4<u32>,
    @if(DEFERRED_PREPASS) @location(3) deferred_lighting_pass_id: u32,
    @if(UNCLIPPED_DEPTH_ORTHO_EMULATION) @builtin(frag_depth) frag_depth: f32,
}

// Compressed positions are relative to the mesh's box, compressed uvs to
// its per-channel range (channel 0 for uv, 1 for uv_b); normals and
// tangents are octahedral.
fn decompress_vertex(vertex_in: Vertex, metadata: MeshMetadata) -> UncompressedVertex {
    var out: UncompressedVertex;
    out.instance_index = vertex_in.instance_index;
    @if(VERTEX_POSITIONS && VERTEX_POSITIONS_COMPRESSED) {
        out.position = decompress_vertex_position(vertex_in.compressed_position, metadata.aabb_center, metadata.aabb_half_extents);
    }
    @elif(VERTEX_POSITIONS) {
        out.position = vertex_in.position;
    }
    @if(VERTEX_UVS_A && VERTEX_UVS_A_COMPRESSED) {
        out.uv = decompress_vertex_uv(vertex_in.compressed_uv, metadata.uv_channels_min_and_extents[0]);
    }
    @elif(VERTEX_UVS_A) {
        out.uv = vertex_in.uv;
    }
    @if(VERTEX_UVS_B && VERTEX_UVS_B_COMPRESSED) {
        out.uv_b = decompress_vertex_uv(vertex_in.compressed_uv_b, metadata.uv_channels_min_and_extents[1]);
    }
    @elif(VERTEX_UVS_B) {
        out.uv_b = vertex_in.uv_b;
    }
    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_NORMALS && VERTEX_NORMALS_COMPRESSED) {
        out.normal = decompress_vertex_normal(vertex_in.compressed_normal);
    }
    @elif(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_NORMALS) {
        out.normal = vertex_in.normal;
    }
    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_TANGENTS && VERTEX_TANGENTS_COMPRESSED) {
        out.tangent = decompress_vertex_tangent(vertex_in.compressed_tangent);
    }
    @elif(NORMAL_PREPASS_OR_DEFERRED_PREPASS && VERTEX_TANGENTS) {
        out.tangent = vertex_in.tangent;
    }
    @if(SKINNED) {
        out.joint_indices = vertex_in.joint_indices;
        out.joint_weights = vertex_in.joint_weights;
    }
    @if(VERTEX_COLORS) {
        out.color = vertex_in.color;
    }
    @if(MORPH_TARGETS) {
        out.index = vertex_in.index;
    }
    return out;
}
