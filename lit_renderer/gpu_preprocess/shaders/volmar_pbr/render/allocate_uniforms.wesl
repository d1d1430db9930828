// Gives each bin (draw) of one batch set its first Mesh slot: an exclusive
// prefix sum of the bins' instance counts from first_output_mesh_uniform_index,
// and starts the draw's metadata. allocate_local_scan scans each chunk of
// 256 bins; with more than 256 bins, allocate_global_scan (one workgroup)
// scans the chunk totals in fan_buffer and allocate_fan adds them to the
// bins of every chunk after the first.

import volmar_render::occlusion_culling::mesh_preprocess_types::{BinMetadata, IndirectParametersMetadata};

struct UniformAllocationMetadata {
    batch_set_index: u32,
    bin_count: u32,
    first_indirect_parameters_index: u32,
    first_output_mesh_uniform_index: u32,
    pad: array<vec4<f32>, 15>,
}

const WORKGROUP_SIZE: u32 = 256u;

@group(0) @binding(0) var<uniform> allocate_uniforms_metadata: UniformAllocationMetadata;
@group(0) @binding(1) var<storage> bin_metadata: array<BinMetadata>;
@group(0) @binding(2) var<storage, read_write> indirect_parameters_metadata: array<IndirectParametersMetadata>;
@group(0) @binding(3) var<storage, read_write> fan_buffer: array<u32>;

var<workgroup> output_offsets: array<u32, 256>;

// Hillis-Steele inclusive scan of output_offsets.
fn scan(local_index: u32) {
    for (var offset = 1u; offset < WORKGROUP_SIZE; offset *= 2u) {
        var term = 0u;
        if (local_index >= offset) {
            term = output_offsets[local_index - offset];
        }
        workgroupBarrier();
        output_offsets[local_index] += term;
        workgroupBarrier();
    }
}

@compute
@workgroup_size(256)
fn allocate_local_scan(@builtin(local_invocation_index) local_index: u32,
                       @builtin(workgroup_id) workgroup_id: vec3<u32>) {
    let bin_count = allocate_uniforms_metadata.bin_count;
    let global_index = workgroup_id.x * WORKGROUP_SIZE + local_index;
    let chunk_end = min(workgroup_id.x * WORKGROUP_SIZE + WORKGROUP_SIZE, bin_count);

    // Slot 0 keeps the seed; each bin's count lands one slot above it.
    if (workgroup_id.x == 0u) {
        output_offsets[local_index] = allocate_uniforms_metadata.first_output_mesh_uniform_index;
    } else {
        output_offsets[local_index] = 0u;
    }
    workgroupBarrier();
    if (global_index < chunk_end && local_index < WORKGROUP_SIZE - 1u) {
        output_offsets[local_index + 1u] = bin_metadata[global_index].instance_count;
    }
    workgroupBarrier();

    scan(local_index);

    if (global_index < chunk_end) {
        let slot = allocate_uniforms_metadata.first_indirect_parameters_index +
            bin_metadata[global_index].indirect_parameters_offset;
        indirect_parameters_metadata[slot].base_output_index = output_offsets[local_index];
        indirect_parameters_metadata[slot].batch_set_index = allocate_uniforms_metadata.batch_set_index;
        indirect_parameters_metadata[slot].mesh_index = 0u;
        indirect_parameters_metadata[slot].early_instance_count = 0u;
        indirect_parameters_metadata[slot].late_instance_count = 0u;
    }

    // The chunk's total, the seed included in chunk 0.
    if (local_index == WORKGROUP_SIZE - 1u) {
        var total = output_offsets[WORKGROUP_SIZE - 1u];
        if (global_index < chunk_end) {
            total += bin_metadata[global_index].instance_count;
        }
        fan_buffer[workgroup_id.x] = total;
    }
}

@compute
@workgroup_size(256)
fn allocate_global_scan(@builtin(local_invocation_index) local_index: u32) {
    let bin_count = allocate_uniforms_metadata.bin_count;
    let chunk_count = (bin_count + WORKGROUP_SIZE - 1u) / WORKGROUP_SIZE;
    var running_sum = 0u;
    for (var block_start = 0u; block_start < chunk_count; block_start += WORKGROUP_SIZE) {
        let block_end = min(block_start + WORKGROUP_SIZE, chunk_count);
        let chunk = block_start + local_index;
        if (chunk < block_end) {
            output_offsets[local_index] = fan_buffer[chunk];
        }
        workgroupBarrier();
        scan(local_index);
        if (chunk < block_end) {
            fan_buffer[chunk] = running_sum + output_offsets[local_index];
        }
        running_sum += output_offsets[WORKGROUP_SIZE - 1u];
        workgroupBarrier();
    }
}

@compute
@workgroup_size(256)
fn allocate_fan(@builtin(global_invocation_id) global_invocation_id: vec3<u32>,
                @builtin(workgroup_id) workgroup_id: vec3<u32>) {
    // Chunk 0 needs nothing.
    let bin = global_invocation_id.x + WORKGROUP_SIZE;
    if (bin >= allocate_uniforms_metadata.bin_count) {
        return;
    }
    let slot = allocate_uniforms_metadata.first_indirect_parameters_index + bin_metadata[bin].indirect_parameters_offset;
    indirect_parameters_metadata[slot].base_output_index += fan_buffer[workgroup_id.x];
}
