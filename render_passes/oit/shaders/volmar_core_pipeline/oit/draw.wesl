// Fragment capture of order-independent transparency: a transparent
// fragment is appended to its pixel's linked list in the mesh-view storage
// buffers instead of being blended; the resolve pass sorts and blends the
// lists later. The caller discards the fragment afterwards.
//
// Depth and alpha share one u32 (depth in the upper 24 bits), so comparing
// packed values orders fragments by depth whatever their alphas; depths grow
// toward the camera, so the larger packed value is the nearer fragment.

@if(OIT_ENABLED) import volmar_pbr::render::mesh_view_bindings::{view, oit_settings, oit_nodes_capacity, oit_nodes, oit_heads, oit_atomic_counter};
@if(OIT_ENABLED && DEPTH_PREPASS) import volmar_pbr::render::mesh_view_bindings::depth_prepass_texture;
@if(OIT_ENABLED) import volmar_pbr::render::mesh_view_types::OitFragmentNode;
@if(OIT_ENABLED) import volmar_pbr::render::rgb9e5::vec3_to_rgb9e5_;

const LINKED_LIST_END_SENTINEL: u32 = 0xFFFFFFFFu;

// `position` is the framebuffer position (pixels, z the depth), `color` the
// premultiplied colour. Fragments past the node pool's capacity are dropped
// (the counter still counts them), so an overfull frame loses its latest
// fragments instead of writing out of bounds.
@if(OIT_ENABLED)
fn oit_draw(position: vec4f, color: vec4f) {
    // OIT cameras run without MSAA, so the prepass depth is a plain 2D
    // texture and its one sample is the pixel's.
    @if(DEPTH_PREPASS) {
        let prepass_depth = textureLoad(depth_prepass_texture, vec2<i32>(position.xy), 0);
        if position.z < prepass_depth {
            return;
        }
    }
    let threshold = oit_settings.alpha_threshold;
    if color.r < threshold && color.g < threshold && color.b < threshold && color.a < threshold {
        return;
    }
    let screen_index = u32(floor(position.x) + floor(position.y) * view.viewport.z);
    let new_node_index = atomicAdd(&oit_atomic_counter, 1u);
    if new_node_index >= oit_nodes_capacity {
        return;
    }
    let previous_head = atomicExchange(&oit_heads[screen_index], new_node_index + 1u);
    var node: OitFragmentNode;
    node.color = vec3_to_rgb9e5_(color.rgb);
    node.depth_alpha = pack_24bit_depth_8bit_alpha(position.z, color.a);
    node.next = previous_head - 1u;
    oit_nodes[new_node_index] = node;
}

// Each part clamped to 0..1, scaled to its range and rounded. A depth of 1.0
// gives 16777215 + 0.5, which single precision rounds to 2^24: the cap keeps
// it the largest depth instead of wrapping to 0 in the shift.
fn pack_24bit_depth_8bit_alpha(depth: f32, alpha: f32) -> u32 {
    let depth_bits = min(u32(clamp(depth, 0.0, 1.0) * 16777215.0 + 0.5), 0xFFFFFFu);
    let alpha_bits = min(u32(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5), 0xFFu);
    return (depth_bits << 8u) | alpha_bits;
}

fn unpack_24bit_depth_8bit_alpha(packed: u32) -> vec2<f32> {
    let depth_bits = packed >> 8u;
    let alpha_bits = packed & 0xFFu;
    return vec2<f32>(f32(depth_bits) / 16777215.0, f32(alpha_bits) / 255.0);
}
