// One triangle covering the whole target, drawn as vertices 0, 1, 2 with no
// vertex buffer. Vertex 0 sits at the top-left corner of the target, clip
// (-1, 1); vertex 1 at clip (-1, -3) and vertex 2 at (3, 1), so the legs run
// four clip units along the left and top edges and the target's square lies
// wholly inside. Clipping trims the rest: every pixel is shaded once and no
// interior edge crosses the target. uv is twice the corner bits, so it
// reaches (1, 1) at the bottom-right corner of the target, v growing down.

struct FullscreenVertexOutput {
    // Clip position here; window pixel coordinates (centres at .5) in the
    // fragment stage.
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

@vertex
fn fullscreen_vertex_shader(@builtin(vertex_index) vertex_index: u32) -> FullscreenVertexOutput {
    let uv = 2.0 * vec2<f32>(f32(vertex_index >> 1u), f32(vertex_index & 1u));
    let clip = vec4<f32>(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 0.0, 1.0);
    return FullscreenVertexOutput(clip, uv);
}
