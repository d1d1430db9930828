// Motion vectors of the background: pixels no prepass geometry covered get
// the motion the camera's own movement gives a point on the far plane
// behind them. The triangle sits at clip depth 0, the cleared depth, and
// the pipeline tests greater-or-equal without writing depth, so only
// uncovered pixels run this.

import volmar_render::view::View;
import volmar_render::view::uv_to_ndc;
import package::fullscreen_vertex_shader::FullscreenVertexOutput;

struct PreviousViewUniforms {
    view_from_world: mat4x4<f32>,
    clip_from_world: mat4x4<f32>,
    unjittered_clip_from_world: mat4x4<f32>,
    clip_from_view: mat4x4<f32>,
    world_from_clip: mat4x4<f32>,
    view_from_clip: mat4x4<f32>,
}

@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var<uniform> previous_view: PreviousViewUniforms;

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(1) vec4<f32> {
    let p = uv_to_ndc(in.uv);
    // The far-plane point behind the pixel, left undivided; neither clip
    // point below is divided by its w either.
    let world_position = view.world_from_clip * vec4(p, 0.0, 1.0);
    // Unjittered on both sides, so temporal jitter shows no motion.
    let current = (view.unjittered_clip_from_world * world_position).xy;
    let previous = (previous_view.unjittered_clip_from_world * world_position).xy;
    let velocity = (current - previous) * vec2(0.5, -0.5);
    return vec4(velocity.x, velocity.y, 0.0, 1.0);
}
