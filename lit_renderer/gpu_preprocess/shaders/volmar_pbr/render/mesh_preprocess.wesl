// Expands each work item's MeshInput into the view's Mesh record. Variants:
// direct (the work item names the output slot), INDIRECT with
// FRUSTUM_CULLING (the work item names a draw whose metadata hands out
// slots atomically; culled against the frustum and visibility ranges), and
// OCCLUSION_CULLING with EARLY_PHASE or LATE_PHASE (also tested against the
// depth pyramid; the early phase queues what it rejects for the late phase,
// which retests only those against this frame's pyramid).
//
// The index of the view's late dispatch record is not an immediate here:
// the translator has no immediates, so the host binds the late dispatch
// records from the buffer's start up to and including the view's own, and
// the view's record is the last one bound. The host still sets the
// four-byte immediate, for back ends whose shaders read it.

import volmar_render::view::{View, position_world_to_view, position_world_to_ndc, view_z_to_depth_ndc, ndc_to_uv};
import volmar_render::maths::{affine3_to_square, inverse_mat3x3};
import volmar_render::occlusion_culling::mesh_preprocess_types::{MeshInput, PreviousMeshInput, PreprocessWorkItem, IndirectParametersMetadata};
import package::render::mesh_types::{Mesh, MESH_FLAGS_NO_FRUSTUM_CULLING_BIT, MESH_FLAGS_AABB_BASED_VISIBILITY_RANGE_BIT, MESH_FLAGS_VISIBILITY_RANGE_INDEX_BITS};
import package::render::occlusion_culling::{get_aabb_size_in_pixels, get_occluder_depth};

// Model-space bounds of one mesh input (w unused).
struct MeshCullingData {
    aabb_center: vec4<f32>,
    aabb_half_extents: vec4<f32>,
}

// One view's indirect dispatch of the late pass. The early phase counts its
// rejected meshes into it; dispatch_x is kept at ceil(work_item_count / 64).
@if(EARLY_PHASE)
struct LatePreprocessWorkItemIndirectParameters {
    dispatch_x: atomic<u32>,
    dispatch_y: u32,
    dispatch_z: u32,
    work_item_count: atomic<u32>,
    pad: vec4<u32>,
}
@if(!EARLY_PHASE)
struct LatePreprocessWorkItemIndirectParameters {
    dispatch_x: u32,
    dispatch_y: u32,
    dispatch_z: u32,
    work_item_count: u32,
    pad: vec4<u32>,
}

// The previous frame's view matrices (the prepass's record, 384 bytes).
struct PreviousViewUniforms {
    view_from_world: mat4x4<f32>,
    clip_from_world: mat4x4<f32>,
    unjittered_clip_from_world: mat4x4<f32>,
    clip_from_view: mat4x4<f32>,
    world_from_clip: mat4x4<f32>,
    view_from_clip: mat4x4<f32>,
}

@group(0) @binding(0) var<uniform> view: View;
@if(OCCLUSION_CULLING) @group(0) @binding(2) var<uniform> previous_view_uniforms: PreviousViewUniforms;
@group(0) @binding(3) var<storage> current_input: array<MeshInput>;
@group(0) @binding(4) var<storage> previous_input: array<PreviousMeshInput>;
@group(0) @binding(5) var<storage> work_items: array<PreprocessWorkItem>;
@group(0) @binding(6) var<storage, read_write> output: array<Mesh>;
@if(INDIRECT) @group(0) @binding(7) var<storage, read_write> indirect_parameters_metadata: array<IndirectParametersMetadata>;
@if(FRUSTUM_CULLING) @group(0) @binding(9) var<storage> mesh_culling_data: array<MeshCullingData>;
@if(FRUSTUM_CULLING) @group(0) @binding(10) var<storage> visibility_ranges: array<vec4<f32>>;
@if(OCCLUSION_CULLING) @group(0) @binding(11) var depth_pyramid: texture_2d<f32>;
@if(OCCLUSION_CULLING && EARLY_PHASE) @group(0) @binding(12) var<storage, read_write> late_preprocess_work_items: array<PreprocessWorkItem>;
@if(OCCLUSION_CULLING && EARLY_PHASE) @group(0) @binding(13) var<storage, read_write> late_preprocess_work_item_indirect_parameters: array<LatePreprocessWorkItemIndirectParameters>;
@if(OCCLUSION_CULLING && LATE_PHASE) @group(0) @binding(13) var<storage> late_preprocess_work_item_indirect_parameters: array<LatePreprocessWorkItemIndirectParameters>;

const NO_INDEX: u32 = 4294967295u;

// The view's late dispatch record: the last one bound.
@if(OCCLUSION_CULLING)
fn late_dispatch_index() -> u32 {
    return arrayLength(&late_preprocess_work_item_indirect_parameters) - 1u;
}

// Whether the box (model space, under world_from_local) lies inside the
// first five frustum planes (the far plane is not tested). A box exactly
// touching a plane is outside.
@if(FRUSTUM_CULLING)
fn view_frustum_intersects_obb(world_from_local: mat4x4<f32>, aabb_center: vec4<f32>, aabb_half_extents: vec3<f32>) -> bool {
    let center = world_from_local * aabb_center;
    for (var i = 0; i < 5; i += 1) {
        let plane_normal = view.frustum[i];
        let relative_radius = dot(
            abs(vec3<f32>(
                dot(plane_normal.xyz, world_from_local[0].xyz),
                dot(plane_normal.xyz, world_from_local[1].xyz),
                dot(plane_normal.xyz, world_from_local[2].xyz),
            )),
            aabb_half_extents,
        );
        if (dot(plane_normal, center) + relative_radius <= 0.0) {
            return false;
        }
    }
    return true;
}

@compute
@workgroup_size(64)
fn main(@builtin(global_invocation_id) global_invocation_id: vec3<u32>) {
    let instance_index = global_invocation_id.x;

    @if(LATE_PHASE) {
        if (instance_index >= late_preprocess_work_item_indirect_parameters[late_dispatch_index()].work_item_count) {
            return;
        }
    }
    @if(!LATE_PHASE) {
        if (instance_index >= arrayLength(&work_items)) {
            return;
        }
    }

    let input_index = work_items[instance_index].input_index;
    @if(INDIRECT) let indirect_parameters_index = work_items[instance_index].output_or_indirect_parameters_index;
    @if(!INDIRECT) let mesh_output_index = work_items[instance_index].output_or_indirect_parameters_index;

    // The first work item of each run of one draw names the draw's mesh.
    @if(INDIRECT && !LATE_PHASE) {
        if (instance_index == 0u ||
                work_items[instance_index - 1u].output_or_indirect_parameters_index != indirect_parameters_index) {
            indirect_parameters_metadata[indirect_parameters_index].mesh_index = input_index;
        }
    }

    let world_from_local_affine_transpose = current_input[input_index].world_from_local;
    let world_from_local = affine3_to_square(world_from_local_affine_transpose);
    let flags = current_input[input_index].flags;

    @if(FRUSTUM_CULLING) {
        let aabb_center = mesh_culling_data[input_index].aabb_center.xyz;
        let aabb_half_extents = mesh_culling_data[input_index].aabb_half_extents.xyz;
        if ((flags & MESH_FLAGS_NO_FRUSTUM_CULLING_BIT) == 0u &&
                !view_frustum_intersects_obb(world_from_local, vec4<f32>(aabb_center, 1.0), aabb_half_extents)) {
            return;
        }

        let visibility_range_index = flags & MESH_FLAGS_VISIBILITY_RANGE_INDEX_BITS;
        if (visibility_range_index < arrayLength(&visibility_ranges)) {
            let range = visibility_ranges[visibility_range_index];
            var lod_position = world_from_local[3].xyz;
            if ((flags & MESH_FLAGS_AABB_BASED_VISIBILITY_RANGE_BIT) != 0u) {
                lod_position = (world_from_local * vec4<f32>(aabb_center, 1.0)).xyz;
            }
            let lod_distance = length(lod_position - view.lod_view_world_position);
            if (lod_distance < range.x || lod_distance >= range.w) {
                return;
            }
        }
    }

    // The previous-input index is valid only in the frame it was written.
    var previous_world_from_local_affine_transpose = world_from_local_affine_transpose;
    let previous_input_index = current_input[input_index].previous_input_index;
    if (current_input[input_index].timestamp == view.frame_count && previous_input_index != NO_INDEX) {
        previous_world_from_local_affine_transpose = previous_input[previous_input_index].world_from_local;
    }
    let previous_world_from_local = affine3_to_square(previous_world_from_local_affine_transpose);

    @if(OCCLUSION_CULLING) {
        let occlusion_center = mesh_culling_data[input_index].aabb_center.xyz;
        let occlusion_half_extents = mesh_culling_data[input_index].aabb_half_extents.xyz;
        let infinity = bitcast<f32>(0x7f800000u);
        var aabb = vec4<f32>(infinity, infinity, -infinity, -infinity);
        var max_depth_view = -infinity;
        for (var i = 0u; i < 8u; i += 1u) {
            let sign = vec3<f32>(
                select(-1.0, 1.0, (i & 1u) != 0u),
                select(-1.0, 1.0, (i & 2u) != 0u),
                select(-1.0, 1.0, (i & 4u) != 0u),
            );
            let local_pos = vec4<f32>(occlusion_center + sign * occlusion_half_extents, 1.0);
            @if(EARLY_PHASE) let world_pos = (previous_world_from_local * local_pos).xyz;
            @if(EARLY_PHASE) let view_pos = position_world_to_view(world_pos, previous_view_uniforms.view_from_world);
            @if(EARLY_PHASE) let ndc_pos = position_world_to_ndc(world_pos, previous_view_uniforms.clip_from_world);
            @if(!EARLY_PHASE) let world_pos = (world_from_local * local_pos).xyz;
            @if(!EARLY_PHASE) let view_pos = position_world_to_view(world_pos, view.view_from_world);
            @if(!EARLY_PHASE) let ndc_pos = position_world_to_ndc(world_pos, view.clip_from_world);
            let uv_pos = ndc_to_uv(ndc_pos.xy);
            aabb = vec4<f32>(min(aabb.xy, uv_pos), max(aabb.zw, uv_pos));
            max_depth_view = max(max_depth_view, view_pos.z);
        }

        // Boxes reaching behind the near plane are tested at the near plane.
        @if(EARLY_PHASE) let clip_from_view = previous_view_uniforms.clip_from_view;
        @if(!EARLY_PHASE) let clip_from_view = view.clip_from_view;
        max_depth_view = min(-clip_from_view[3][2], max_depth_view);

        let aabb_pixel_size = get_aabb_size_in_pixels(aabb, depth_pyramid);
        let occluder_depth = get_occluder_depth(aabb, aabb_pixel_size, depth_pyramid);
        let aabb_depth = view_z_to_depth_ndc(max_depth_view, clip_from_view);

        // Reversed depth: the box's nearest point lies behind every occluder.
        if (aabb_depth < occluder_depth) {
            @if(EARLY_PHASE) {
                let record = late_dispatch_index();
                let late_index = atomicAdd(&late_preprocess_work_item_indirect_parameters[record].work_item_count, 1u);
                if (late_index % 64u == 0u) {
                    atomicAdd(&late_preprocess_work_item_indirect_parameters[record].dispatch_x, 1u);
                }
                late_preprocess_work_items[late_index].input_index = input_index;
                late_preprocess_work_items[late_index].output_or_indirect_parameters_index = indirect_parameters_index;
            }
            return;
        }
    }

    // The inverse transpose of the 3x3 part, packed into 9 floats.
    let local_from_world_transpose = transpose(inverse_mat3x3(transpose(mat3x3<f32>(
        world_from_local_affine_transpose[0].xyz,
        world_from_local_affine_transpose[1].xyz,
        world_from_local_affine_transpose[2].xyz,
    ))));
    let local_from_world_transpose_a = mat2x4<f32>(
        vec4<f32>(local_from_world_transpose[0].xyz, local_from_world_transpose[1].x),
        vec4<f32>(local_from_world_transpose[1].yz, local_from_world_transpose[2].xy),
    );
    let local_from_world_transpose_b = local_from_world_transpose[2].z;

    @if(INDIRECT && LATE_PHASE)
    let batch_output_index = atomicLoad(&indirect_parameters_metadata[indirect_parameters_index].early_instance_count) +
        atomicAdd(&indirect_parameters_metadata[indirect_parameters_index].late_instance_count, 1u);
    @if(INDIRECT && !LATE_PHASE)
    let batch_output_index = atomicAdd(&indirect_parameters_metadata[indirect_parameters_index].early_instance_count, 1u);
    @if(INDIRECT)
    let mesh_output_index = indirect_parameters_metadata[indirect_parameters_index].base_output_index + batch_output_index;

    output[mesh_output_index].world_from_local = world_from_local_affine_transpose;
    output[mesh_output_index].previous_world_from_local = previous_world_from_local_affine_transpose;
    output[mesh_output_index].local_from_world_transpose_a = local_from_world_transpose_a;
    output[mesh_output_index].local_from_world_transpose_b = local_from_world_transpose_b;
    output[mesh_output_index].flags = flags;
    output[mesh_output_index].lightmap_uv_rect = current_input[input_index].lightmap_uv_rect;
    output[mesh_output_index].first_vertex_index = current_input[input_index].first_vertex_index;
    output[mesh_output_index].current_skin_index = current_input[input_index].current_skin_index;
    output[mesh_output_index].material_and_lightmap_bind_group_slot = current_input[input_index].material_and_lightmap_bind_group_slot;
    output[mesh_output_index].tag = current_input[input_index].tag;
    output[mesh_output_index].morph_descriptor_index = current_input[input_index].morph_descriptor_index;
    output[mesh_output_index].metadata_index = current_input[input_index].metadata_index;
}
