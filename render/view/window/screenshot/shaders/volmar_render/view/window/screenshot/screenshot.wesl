// Puts a capture texture back onto its target, texel for texel: one
// triangle over the whole target, made from the vertex index alone, and a
// load (no sampler, no filtering) at the fragment's pixel.

@group(0) @binding(0) var capture: texture_2d<f32>;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
    let x = f32(i32(index & 1u) * 4 - 1);
    let y = f32(i32(index & 2u) * 2 - 1);
    return vec4<f32>(x, y, 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    return textureLoad(capture, vec2<i32>(floor(position.xy)), 0);
}
