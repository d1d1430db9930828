// Prepass helpers shared by the prepass and deferred fragment shaders. So
// far the motion vector; the alpha discard joins with the fragment input.

import package::render::mesh_view_bindings::view;
import package::prepass::bindings::previous_view_uniforms;

// The screen-space motion of a surface point since the previous frame, as a
// texture-coordinate offset (y grows downward; opposite screen corners are
// ±1 apart). The unjittered matrices keep the camera's sub-pixel jitter out.
fn calculate_motion_vector(world_position: vec4<f32>, previous_world_position: vec4<f32>) -> vec2<f32> {
    let clip_position_t = view.unjittered_clip_from_world * world_position;
    let clip_position = clip_position_t.xy / clip_position_t.w;
    let previous_clip_position_t = previous_view_uniforms.unjittered_clip_from_world * previous_world_position;
    let previous_clip_position = previous_clip_position_t.xy / previous_clip_position_t.w;
    return (clip_position - previous_clip_position) * vec2<f32>(0.5, -0.5);
}
