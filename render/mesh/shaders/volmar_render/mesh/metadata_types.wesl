// The per-mesh record the mesh allocator keeps for every mesh with final
// bounds: what decompresses positions (a box) and texture coordinates (two
// channel ranges). 64 bytes, written by the host in this field order.

struct MeshMetadata {
    // Centre of the box positions are relative to.
    aabb_center: vec3<f32>,
    pad_a: u32,
    // Half extents of that box.
    aabb_half_extents: vec3<f32>,
    pad_b: u32,
    // Per channel: min u, min v, extent u, extent v.
    uv_channels_min_and_extents: array<vec4<f32>, 2>,
}
