// Turns each draw's metadata into its indirect draw arguments for one phase
// (EARLY_PHASE, LATE_PHASE, or the main phase and builds without occlusion
// culling). With MULTI_DRAW_INDIRECT_COUNT_SUPPORTED a draw of a batch set
// takes the set's next free slot and an empty draw takes none; otherwise
// every draw keeps its own slot and is written even when empty.

import volmar_render::occlusion_culling::mesh_preprocess_types::{MeshInput, IndirectParametersMetadata, IndirectBatchSet, IndirectParametersIndexed, IndirectParametersNonIndexed};

struct IndirectParametersBuildJob {
    first_batch_index: u32,
    last_batch_index: u32,
}

const NO_BATCH_SET: u32 = 4294967295u;

@group(0) @binding(0) var<storage> current_input: array<MeshInput>;
@group(0) @binding(1) var<storage> indirect_parameters_metadata: array<IndirectParametersMetadata>;
@group(0) @binding(3) var<storage, read_write> indirect_batch_sets: array<IndirectBatchSet>;
@group(0) @binding(4) var<uniform> indirect_parameters_build_job: IndirectParametersBuildJob;
@if(INDEXED) @group(0) @binding(5) var<storage, read_write> indirect_parameters: array<IndirectParametersIndexed>;
@if(!INDEXED) @group(0) @binding(5) var<storage, read_write> indirect_parameters: array<IndirectParametersNonIndexed>;

@compute
@workgroup_size(64)
fn main(@builtin(global_invocation_id) global_invocation_id: vec3<u32>) {
    let batch = global_invocation_id.x + indirect_parameters_build_job.first_batch_index;
    if (batch >= indirect_parameters_build_job.last_batch_index) {
        return;
    }

    let base_output_index = indirect_parameters_metadata[batch].base_output_index;
    let batch_set_index = indirect_parameters_metadata[batch].batch_set_index;
    let mesh_index = indirect_parameters_metadata[batch].mesh_index;
    let early_instance_count = indirect_parameters_metadata[batch].early_instance_count;
    let late_instance_count = indirect_parameters_metadata[batch].late_instance_count;

    @if(EARLY_PHASE) let instance_count = early_instance_count;
    @elif(LATE_PHASE) let instance_count = late_instance_count;
    @else let instance_count = early_instance_count + late_instance_count;

    var slot = batch;
    @if(MULTI_DRAW_INDIRECT_COUNT_SUPPORTED) {
        if (batch_set_index != NO_BATCH_SET) {
            if (instance_count == 0u) {
                return;
            }
            slot = indirect_batch_sets[batch_set_index].indirect_parameters_base +
                atomicAdd(&indirect_batch_sets[batch_set_index].indirect_parameters_count, 1u);
        }
    }

    indirect_parameters[slot].instance_count = instance_count;
    @if(LATE_PHASE) indirect_parameters[slot].first_instance = base_output_index + early_instance_count;
    @else indirect_parameters[slot].first_instance = base_output_index;
    indirect_parameters[slot].base_vertex = current_input[mesh_index].first_vertex_index;
    @if(INDEXED) {
        indirect_parameters[slot].index_count = current_input[mesh_index].index_count;
        indirect_parameters[slot].first_index = current_input[mesh_index].first_index_index;
    }
    @if(!INDEXED) {
        indirect_parameters[slot].vertex_count = current_input[mesh_index].index_count;
    }
}
