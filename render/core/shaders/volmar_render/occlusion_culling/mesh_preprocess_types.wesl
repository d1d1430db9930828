// GPU records of mesh preprocessing and indirect drawing, shared by the
// preprocessing shaders and the host code that fills their buffers.

// One mesh instance as the host uploads it (112 bytes as stored).
struct MeshInput {
    // The transposed affine model transform.
    world_from_local: mat3x4<f32>,
    // The lightmap UV rectangle packed into 64 bits.
    lightmap_uv_rect: vec2<u32>,
    flags: u32,
    // Index of the PreviousMeshInput record, or the u32 maximum for none.
    previous_input_index: u32,
    first_vertex_index: u32,
    first_index_index: u32,
    index_count: u32,
    current_skin_index: u32,
    // Low 16 bits: material slot in the bind-group data; high 16 bits:
    // lightmap slot in the binding array.
    material_and_lightmap_bind_group_slot: u32,
    // The frame on which the record was last written.
    timestamp: u32,
    // User-supplied instance identifier.
    tag: u32,
    // The u32 maximum for a mesh without morph targets.
    morph_descriptor_index: u32,
    metadata_index: u32,
}

// The previous frame's model transform of a mesh instance.
struct PreviousMeshInput {
    world_from_local: mat3x4<f32>,
}

// Draw arguments of an indexed indirect draw. The non-indexed form lies over
// the same words; first_instance here is a read-only copy of the instance
// index.
struct IndirectParametersIndexed {
    index_count: u32,
    instance_count: u32,
    first_index: u32,
    base_vertex: u32,
    first_instance: u32,
}

struct IndirectParametersNonIndexed {
    vertex_count: u32,
    instance_count: u32,
    base_vertex: u32,
    first_instance: u32,
}

// Per-draw bookkeeping of the preprocessing passes. The instance counts are
// atomic in the shaders that write them.
struct IndirectParametersMetadata {
    // The first mesh uniform of the draw.
    base_output_index: u32,
    // The u32 maximum when the draw is in no batch set.
    batch_set_index: u32,
    mesh_index: u32,
    @if(WRITE_INDIRECT_PARAMETERS_METADATA) early_instance_count: atomic<u32>,
    @if(!WRITE_INDIRECT_PARAMETERS_METADATA) early_instance_count: u32,
    @if(WRITE_INDIRECT_PARAMETERS_METADATA) late_instance_count: atomic<u32>,
    @if(!WRITE_INDIRECT_PARAMETERS_METADATA) late_instance_count: u32,
}

struct IndirectBatchSet {
    indirect_parameters_count: atomic<u32>,
    indirect_parameters_base: u32,
}

struct PreprocessWorkItem {
    input_index: u32,
    output_or_indirect_parameters_index: u32,
}

struct BinMetadata {
    // Relative to the batch set's first indirect-parameters index.
    indirect_parameters_offset: u32,
    // Read by the host only.
    bin_index: u32,
    instance_count: u32,
}
