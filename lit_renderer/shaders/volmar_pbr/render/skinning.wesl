// Skinning: the model matrix of a vertex as the weighted sum of its four
// joints' matrices. Uniform form (SKINS_USE_UNIFORM_BUFFERS) binds one skin
// of 256 matrices at its dynamic offset; storage form binds every skin and
// adds the instance's current_skin_index to the joint indices.

@if(SKINNED) import package::render::mesh_types::SkinnedMesh;
import package::render::mesh_bindings::mesh;

@if(SKINNED && SKINS_USE_UNIFORM_BUFFERS) @group(2) @binding(1) var<uniform> joint_matrices: SkinnedMesh;
@elif(SKINNED) @group(2) @binding(1) var<storage> joint_matrices: array<mat4x4<f32>>;
// Last frame's joints exist only in the motion-vector layouts.
@if(SKINNED && MOTION_VECTOR_PREPASS && SKINS_USE_UNIFORM_BUFFERS) @group(2) @binding(6) var<uniform> prev_joint_matrices: SkinnedMesh;
@elif(SKINNED && MOTION_VECTOR_PREPASS) @group(2) @binding(6) var<storage> prev_joint_matrices: array<mat4x4<f32>>;

@if(SKINNED)
fn joint_matrix(index: u32, instance_index: u32) -> mat4x4<f32> {
    @if(SKINS_USE_UNIFORM_BUFFERS) {
        return joint_matrices.data[index];
    }
    @else {
        return joint_matrices[mesh[instance_index].current_skin_index + index];
    }
}

@if(SKINNED && MOTION_VECTOR_PREPASS)
fn prev_joint_matrix(index: u32, instance_index: u32) -> mat4x4<f32> {
    @if(SKINS_USE_UNIFORM_BUFFERS) {
        return prev_joint_matrices.data[index];
    }
    @else {
        return prev_joint_matrices[mesh[instance_index].current_skin_index + index];
    }
}

@if(SKINNED)
fn skin_model(indexes: vec4<u32>, weights: vec4<f32>, instance_index: u32) -> mat4x4<f32> {
    return weights.x * joint_matrix(indexes.x, instance_index)
        + weights.y * joint_matrix(indexes.y, instance_index)
        + weights.z * joint_matrix(indexes.z, instance_index)
        + weights.w * joint_matrix(indexes.w, instance_index);
}

@if(SKINNED && MOTION_VECTOR_PREPASS)
fn skin_prev_model(indexes: vec4<u32>, weights: vec4<f32>, instance_index: u32) -> mat4x4<f32> {
    return weights.x * prev_joint_matrix(indexes.x, instance_index)
        + weights.y * prev_joint_matrix(indexes.y, instance_index)
        + weights.z * prev_joint_matrix(indexes.z, instance_index)
        + weights.w * prev_joint_matrix(indexes.w, instance_index);
}

// The inverse transpose of a 3x3 from the cross products of its columns
// over the determinant.
fn inverse_transpose_3x3m(in: mat3x3<f32>) -> mat3x3<f32> {
    let x = cross(in[1], in[2]);
    let y = cross(in[2], in[0]);
    let z = cross(in[0], in[1]);
    let det = dot(in[2], z);
    return mat3x3<f32>(x / det, y / det, z / det);
}

fn skin_normals(world_from_local: mat4x4<f32>, normal: vec3<f32>) -> vec3<f32> {
    return normalize(inverse_transpose_3x3m(mat3x3<f32>(
        world_from_local[0].xyz,
        world_from_local[1].xyz,
        world_from_local[2].xyz,
    )) * normal);
}
