// The per-mesh record every lit, prepass and shadow pipeline reads by
// instance index (the CPU writes it as 176-byte MeshUniform records), and its
// flag bits.

struct Mesh {
    // Affine model matrix transposed to 3 rows of 4; expanded by the render
    // core's affine3_to_square.
    world_from_local: mat3x4<f32>,
    previous_world_from_local: mat3x4<f32>,
    // The inverse-transpose 3x3 in 9 floats: [0].xyz, [1].x, [1].yz, [2].xy
    // here and [2].z below (mat2x4_f32_to_mat3x3_unpack).
    local_from_world_transpose_a: mat2x4<f32>,
    local_from_world_transpose_b: f32,
    flags: u32,
    lightmap_uv_rect: vec2<u32>,
    first_vertex_index: u32,
    current_skin_index: u32,
    // Low 16 bits: material slot in its bind group; high 16 bits: lightmap slot.
    material_and_lightmap_bind_group_slot: u32,
    tag: u32,
    morph_descriptor_index: u32,
    metadata_index: u32,
}

// Bits 0-15: index into the view's visibility-range table.
const MESH_FLAGS_VISIBILITY_RANGE_INDEX_BITS: u32 = 65535u;
const MESH_FLAGS_AABB_BASED_VISIBILITY_RANGE_BIT: u32 = 134217728u;  // 1 << 27
const MESH_FLAGS_NO_FRUSTUM_CULLING_BIT: u32 = 268435456u;           // 1 << 28
const MESH_FLAGS_SHADOW_RECEIVER_BIT: u32 = 536870912u;              // 1 << 29
const MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT: u32 = 1073741824u; // 1 << 30
// Set when the model 3x3 has a positive determinant.
const MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT: u32 = 2147483648u;  // 1 << 31

// One skin in uniform form: at most 256 joints, addressed directly by a
// vertex's joint indices from the skin's dynamic offset.
@if(SKINNED)
struct SkinnedMesh {
    data: array<mat4x4<f32>, 256u>,
}

// 256 morph weights in uniform form: weight i is lane i % 4 of vector i / 4.
@if(MORPH_TARGETS)
struct MorphWeights {
    weights: array<vec4<f32>, 64u>,
}

// Storage form: where one morphed instance's weights and targets are. A
// prev_weights_offset of 0xFFFFFFFF means no weights last frame.
@if(MORPH_TARGETS)
struct MorphDescriptor {
    current_weights_offset: u32,
    prev_weights_offset: u32,
    targets_offset: u32,
    vertex_count: u32,
    weight_count: u32,
}

// One vertex's displacement for one morph target (storage form).
@if(MORPH_TARGETS)
struct MorphAttributes {
    position: vec3<f32>,
    pad_a: f32,
    normal: vec3<f32>,
    pad_b: f32,
    tangent: vec3<f32>,
    pad_c: f32,
}
