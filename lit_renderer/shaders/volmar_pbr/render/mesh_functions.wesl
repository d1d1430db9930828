// Per-instance transforms of the mesh record: model matrices, positions to
// world and clip space, normals and tangents to world space, the
// visibility-range dither level, the tag and the metadata. Every function
// takes the instance index from the input vertex itself.

import volmar_render::maths::{affine3_to_square, mat2x4_f32_to_mat3x3_unpack};
import volmar_render::mesh::metadata_types::MeshMetadata;
import package::render::mesh_types::{MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT, MESH_FLAGS_VISIBILITY_RANGE_INDEX_BITS};
import package::render::mesh_bindings::{mesh, metadata};
import package::render::mesh_view_bindings::{view, visibility_ranges, VISIBILITY_RANGE_UNIFORM_BUFFER_SIZE};

fn get_world_from_local(instance_index: u32) -> mat4x4<f32> {
    return affine3_to_square(mesh[instance_index].world_from_local);
}

fn get_previous_world_from_local(instance_index: u32) -> mat4x4<f32> {
    return affine3_to_square(mesh[instance_index].previous_world_from_local);
}

// scale^-1 rotation^-1 from the stored inverse transpose, then the
// translation undone.
fn get_local_from_world(instance_index: u32) -> mat4x4<f32> {
    let inverse_model_3x3 = transpose(mat2x4_f32_to_mat3x3_unpack(
        mesh[instance_index].local_from_world_transpose_a,
        mesh[instance_index].local_from_world_transpose_b,
    ));
    let model = get_world_from_local(instance_index);
    let inverse_model_4x4_no_trans = mat4x4<f32>(
        vec4(inverse_model_3x3[0], 0.0),
        vec4(inverse_model_3x3[1], 0.0),
        vec4(inverse_model_3x3[2], 0.0),
        vec4(0.0, 0.0, 0.0, 1.0),
    );
    let inverse_model_4x4_only_trans = mat4x4<f32>(
        vec4(1.0, 0.0, 0.0, 0.0),
        vec4(0.0, 1.0, 0.0, 0.0),
        vec4(0.0, 0.0, 1.0, 0.0),
        vec4(-model[3].xyz, 1.0),
    );
    return inverse_model_4x4_no_trans * inverse_model_4x4_only_trans;
}

fn mesh_position_local_to_world(world_from_local: mat4x4<f32>, vertex_position: vec4<f32>) -> vec4<f32> {
    return world_from_local * vertex_position;
}

// World position first, then clip space: the same arithmetic as the
// prepass, so a depth-equal test against it holds.
fn mesh_position_local_to_clip(world_from_local: mat4x4<f32>, vertex_position: vec4<f32>) -> vec4<f32> {
    let world_position = mesh_position_local_to_world(world_from_local, vertex_position);
    return view.clip_from_world * world_position;
}

// A zero normal stays zero (no normalising a zero vector).
fn mesh_normal_local_to_world(vertex_normal: vec3<f32>, instance_index: u32) -> vec3<f32> {
    if (any(vertex_normal != vec3<f32>(0.0))) {
        return normalize(mat2x4_f32_to_mat3x3_unpack(
            mesh[instance_index].local_from_world_transpose_a,
            mesh[instance_index].local_from_world_transpose_b,
        ) * vertex_normal);
    }
    return vertex_normal;
}

// +1 when the model's 3x3 keeps orientation, -1 when it mirrors.
fn sign_determinant_model_3x3m(instance_index: u32) -> f32 {
    return f32(bool(mesh[instance_index].flags & MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT)) * 2.0 - 1.0;
}

// A zero tangent stays zero; w flips with a mirroring model.
fn mesh_tangent_local_to_world(world_from_local: mat4x4<f32>, vertex_tangent: vec4<f32>, instance_index: u32) -> vec4<f32> {
    if (any(vertex_tangent != vec4<f32>(0.0))) {
        return vec4<f32>(
            normalize(mat3x3<f32>(world_from_local[0].xyz, world_from_local[1].xyz, world_from_local[2].xyz) * vertex_tangent.xyz),
            vertex_tangent.w * sign_determinant_model_3x3m(instance_index),
        );
    }
    return vertex_tangent;
}

fn visibility_range_count() -> u32 {
    @if(AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_4) {
        return arrayLength(&visibility_ranges);
    }
    @else {
        return VISIBILITY_RANGE_UNIFORM_BUFFER_SIZE;
    }
}

// -16 (fully faded) for an index past the table; else -16..0 fading in
// over (x, y) and 0..16 fading out over (z, w), by the distance from the
// view's level-of-detail position to the mesh's origin.
fn get_visibility_range_dither_level(instance_index: u32, world_position: vec4<f32>) -> i32 {
    let visibility_buffer_index = mesh[instance_index].flags & MESH_FLAGS_VISIBILITY_RANGE_INDEX_BITS;
    if (visibility_buffer_index >= visibility_range_count()) {
        return -16;
    }
    let lod_range = visibility_ranges[visibility_buffer_index];
    let camera_distance = length(view.lod_view_world_position.xyz - world_position.xyz);
    let offset = select(-16, 0, camera_distance >= lod_range.z);
    let bounds = select(lod_range.xy, lod_range.zw, camera_distance >= lod_range.z);
    let level = i32(round((camera_distance - bounds.x) / (bounds.y - bounds.x) * 16.0));
    return offset + clamp(level, 0, 16);
}

fn get_tag(instance_index: u32) -> u32 {
    return mesh[instance_index].tag;
}

fn get_metadata(instance_index: u32) -> MeshMetadata {
    @if(METADATA_USE_UNIFORM_BUFFERS) {
        return metadata;
    }
    @else {
        return metadata[mesh[instance_index].metadata_index];
    }
}
