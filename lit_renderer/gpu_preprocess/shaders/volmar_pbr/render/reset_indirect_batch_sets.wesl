// Sets every batch set's draw count back to zero before a build: the early,
// late and main builds share one count buffer.

import volmar_render::occlusion_culling::mesh_preprocess_types::IndirectBatchSet;

@group(0) @binding(0) var<storage, read_write> indirect_batch_sets: array<IndirectBatchSet>;

@compute
@workgroup_size(64)
fn main(@builtin(global_invocation_id) global_invocation_id: vec3<u32>) {
    let index = global_invocation_id.x;
    if (index >= arrayLength(&indirect_batch_sets)) {
        return;
    }
    atomicStore(&indirect_batch_sets[index].indirect_parameters_count, 0u);
}
