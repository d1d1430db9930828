// Reads of the view's prepass textures for main-pass shaders: depth, the
// unpacked world normal and the motion vector at one fragment. The sample
// index is read only from multisampled targets.

@if(DEPTH_PREPASS) import package::render::mesh_view_bindings::depth_prepass_texture;
@if(NORMAL_PREPASS) import package::render::mesh_view_bindings::normal_prepass_texture;
@if(MOTION_VECTOR_PREPASS) import package::render::mesh_view_bindings::motion_vector_prepass_texture;

@if(DEPTH_PREPASS)
fn prepass_depth(frag_coord: vec4<f32>, sample_index: u32) -> f32 {
    @if(MULTISAMPLED) {
        return textureLoad(depth_prepass_texture, vec2<i32>(frag_coord.xy), i32(sample_index));
    }
    @else {
        return textureLoad(depth_prepass_texture, vec2<i32>(frag_coord.xy), 0);
    }
}

// The target stores normal * 0.5 + 0.5.
@if(NORMAL_PREPASS)
fn prepass_normal(frag_coord: vec4<f32>, sample_index: u32) -> vec3<f32> {
    @if(MULTISAMPLED) {
        let stored = textureLoad(normal_prepass_texture, vec2<i32>(frag_coord.xy), i32(sample_index));
        return normalize(stored.xyz * 2.0 - vec3<f32>(1.0));
    }
    @else {
        let stored = textureLoad(normal_prepass_texture, vec2<i32>(frag_coord.xy), 0);
        return normalize(stored.xyz * 2.0 - vec3<f32>(1.0));
    }
}

@if(MOTION_VECTOR_PREPASS)
fn prepass_motion_vector(frag_coord: vec4<f32>, sample_index: u32) -> vec2<f32> {
    @if(MULTISAMPLED) {
        return textureLoad(motion_vector_prepass_texture, vec2<i32>(frag_coord.xy), i32(sample_index)).rg;
    }
    @else {
        return textureLoad(motion_vector_prepass_texture, vec2<i32>(frag_coord.xy), 0).rg;
    }
}
