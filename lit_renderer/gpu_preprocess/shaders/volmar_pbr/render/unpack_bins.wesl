// Turns the cached bins of one multi-drawn batch set into preprocessing
// work items: one per binned mesh instance, naming the draw slot of its bin.
// The instances are not sorted by bin, so one bin's work items need not be
// adjacent.

import volmar_render::occlusion_culling::mesh_preprocess_types::{PreprocessWorkItem, BinMetadata};

struct BinUnpackingMetadata {
    base_output_work_item_index: u32,
    base_indirect_parameters_index: u32,
    binned_mesh_instance_count: u32,
    pad_a: u32,
    pad_b: array<vec4<u32>, 15>,
}

struct BinnedMeshInstance {
    input_uniform_index: u32,
    bin_index: u32,
}

@group(0) @binding(0) var<uniform> bin_unpacking_metadata: BinUnpackingMetadata;
@group(0) @binding(1) var<storage> binned_mesh_instances: array<BinnedMeshInstance>;
@group(0) @binding(2) var<storage, read_write> preprocess_work_items: array<PreprocessWorkItem>;
@group(0) @binding(3) var<storage> bin_metadata: array<BinMetadata>;
@group(0) @binding(4) var<storage> bin_index_to_bin_metadata_index: array<u32>;

@compute
@workgroup_size(64)
fn main(@builtin(global_invocation_id) global_invocation_id: vec3<u32>) {
    let index = global_invocation_id.x;
    if (index >= bin_unpacking_metadata.binned_mesh_instance_count) {
        return;
    }
    let instance = binned_mesh_instances[index];
    let metadata_index = bin_index_to_bin_metadata_index[instance.bin_index];
    let offset = bin_metadata[metadata_index].indirect_parameters_offset;
    let out = bin_unpacking_metadata.base_output_work_item_index + index;
    preprocess_work_items[out].input_index = instance.input_uniform_index;
    preprocess_work_items[out].output_or_indirect_parameters_index =
        bin_unpacking_metadata.base_indirect_parameters_index + offset;
}
