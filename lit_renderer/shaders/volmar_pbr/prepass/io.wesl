// The prepass's stage interface: what its vertex shader hands the fragment
// shader, and the targets the fragment shader writes. Members exist only
// under the switches that need them, so each pipeline variant passes no
// more than it uses.

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @if(VERTEX_UVS_A) @location(0) uv: vec2<f32>,
    @if(VERTEX_UVS_B) @location(1) uv_b: vec2<f32>,
    @if(NORMAL_PREPASS_OR_DEFERRED_PREPASS) @location(2) world_normal: vec3<f32>,
    @if(VERTEX_TANGENTS) @location(3) world_tangent: vec4<f32>,
    @location(4) world_position: vec4<f32>,
    @if(MOTION_VECTOR_PREPASS) @location(5) previous_world_position: vec4<f32>,
    @if(UNCLIPPED_DEPTH_ORTHO_EMULATION) @location(6) unclipped_depth: f32,
    @if(VERTEX_OUTPUT_INSTANCE_INDEX) @location(7) @interpolate(flat) instance_index: u32,
    @if(VERTEX_COLORS) @location(8) color: vec4<f32>,
    @if(VISIBILITY_RANGE_DITHER) @location(9) @interpolate(flat) visibility_range_dither: i32,
    @if(DROVAN_GRASS_FRAGMENT_TRACE) @location(10) @interpolate(flat) grass_trace_identity: vec4<u32>,
    @if(DROVAN_GRASS_FRAGMENT_TRACE) @location(11) grass_trace_fallback_world: vec4<f32>,
    @if(DROVAN_GRASS_FRAGMENT_TRACE) @location(12) @interpolate(flat) grass_trace_history: vec4<u32>,
}

@if(PREPASS_FRAGMENT)
struct FragmentOutput {
    @if(NORMAL_PREPASS) @location(0) normal: vec4<f32>,
    @if(MOTION_VECTOR_PREPASS) @location(1) motion_vector: vec2<f32>,
    @if(DEFERRED_PREPASS) @location(2) deferred: vec4<u32>,
    @if(DEFERRED_PREPASS) @location(3) deferred_lighting_pass_id: u32,
    @if(UNCLIPPED_DEPTH_ORTHO_EMULATION) @builtin(frag_depth) frag_depth: f32,
}
