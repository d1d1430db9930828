// Copies a texture onto the target through the fullscreen triangle, decoding
// sRGB-encoded (SRGB_TO_LINEAR) or Oklab (OKLAB_TO_LINEAR) values to linear
// RGB on the way. The sampler does not filter: a target of the source's size
// gets every texel unchanged, another size a nearest-neighbour resampling.

import package::fullscreen_vertex_shader::FullscreenVertexOutput;
@if(SRGB_TO_LINEAR)
import volmar_render::color_operations::srgb_to_linear;
@if(OKLAB_TO_LINEAR)
import volmar_render::color_operations::oklab_to_linear_rgb;

@group(0) @binding(0) var in_texture: texture_2d<f32>;
@group(0) @binding(1) var in_sampler: sampler;

@fragment
fn fs_main(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    var color = textureSample(in_texture, in_sampler, in.uv);
    @if(SRGB_TO_LINEAR) color = vec4<f32>(srgb_to_linear(color.rgb), color.a);
    @if(OKLAB_TO_LINEAR) color = vec4<f32>(oklab_to_linear_rgb(color.rgb), color.a);
    return color;
}
