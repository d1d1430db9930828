// The default mesh shader: decompress, morph, skin (or the mesh's model
// matrix), then world and clip space; the fragment stage shows the vertex
// colour, or opaque magenta for meshes without one.

import package::render::forward_io::{Vertex, VertexOutput, FragmentOutput, decompress_vertex};
import package::render::mesh_functions::{get_world_from_local, get_metadata, mesh_position_local_to_world, mesh_position_local_to_clip, mesh_normal_local_to_world, mesh_tangent_local_to_world, get_visibility_range_dither_level};
import package::render::mesh_bindings::mesh;
import package::render::mesh_view_bindings::view;
@if(SKINNED) import package::render::skinning::{skin_model, skin_normals};
@if(MORPH_TARGETS) import package::render::morph::{layer_count, weight_at, morph_position, morph_normal, morph_tangent};
@if(MORPH_TARGETS) import package::render::forward_io::UncompressedVertex;

@if(MORPH_TARGETS)
fn morph_vertex(vertex_in: UncompressedVertex) -> UncompressedVertex {
    var vertex = vertex_in;
    let instance_index = vertex_in.instance_index;
    let first_vertex = mesh[instance_index].first_vertex_index;
    let vertex_index = vertex_in.index - first_vertex;
    let weight_count = layer_count(instance_index);
    for (var i: u32 = 0u; i < weight_count; i++) {
        let weight = weight_at(i, instance_index);
        // A zero weight reads nothing.
        if (weight == 0.0) {
            continue;
        }
        vertex.position += weight * morph_position(vertex_index, i, instance_index);
        @if(VERTEX_NORMALS) {
            vertex.normal += weight * morph_normal(vertex_index, i, instance_index);
        }
        @if(VERTEX_TANGENTS) {
            vertex.tangent += vec4<f32>(weight * morph_tangent(vertex_index, i, instance_index), 0.0);
        }
    }
    return vertex;
}

@vertex
fn vertex(vertex_no_morph: Vertex) -> VertexOutput {
    var out: VertexOutput;
    let instance_index = vertex_no_morph.instance_index;
    var vertex = decompress_vertex(vertex_no_morph, get_metadata(instance_index));
    @if(MORPH_TARGETS) {
        vertex = morph_vertex(vertex);
    }
    var world_from_local = get_world_from_local(instance_index);
    @if(SKINNED) {
        world_from_local = skin_model(vertex.joint_indices, vertex.joint_weights, instance_index);
    }
    @if(VERTEX_NORMALS && SKINNED) {
        out.world_normal = skin_normals(world_from_local, vertex.normal);
    }
    @elif(VERTEX_NORMALS) {
        out.world_normal = mesh_normal_local_to_world(vertex.normal, instance_index);
    }
    @else {
        out.world_normal = vec3<f32>(0.0, 0.0, 1.0);
    }
    @if(VERTEX_POSITIONS) {
        out.world_position = mesh_position_local_to_world(world_from_local, vec4<f32>(vertex.position, 1.0));
        out.position = mesh_position_local_to_clip(world_from_local, vec4<f32>(vertex.position, 1.0));
    }
    @else {
        out.world_position = world_from_local[3];
        out.position = view.clip_from_world * out.world_position;
    }
    @if(VERTEX_UVS_A) {
        out.uv = vertex.uv;
    }
    @if(VERTEX_UVS_B) {
        out.uv_b = vertex.uv_b;
    }
    @if(VERTEX_TANGENTS) {
        out.world_tangent = mesh_tangent_local_to_world(world_from_local, vertex.tangent, instance_index);
    }
    @if(VERTEX_COLORS) {
        out.color = vertex.color;
    }
    @if(VERTEX_OUTPUT_INSTANCE_INDEX) {
        out.instance_index = instance_index;
    }
    @if(VISIBILITY_RANGE_DITHER) {
        out.visibility_range_dither = get_visibility_range_dither_level(instance_index, world_from_local[3]);
    }
    return out;
}

@fragment
fn fragment(mesh_in: VertexOutput) -> FragmentOutput {
    var out: FragmentOutput;
    @if(VERTEX_COLORS) {
        out.color = mesh_in.color;
    }
    @else {
        out.color = vec4<f32>(1.0, 0.0, 1.0, 1.0);
    }
    return out;
}
