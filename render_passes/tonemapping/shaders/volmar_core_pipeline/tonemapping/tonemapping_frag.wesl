// The tonemapping pass: samples the view's high-dynamic-range image at the
// fullscreen triangle's uv, grades and tonemaps it, and with DEBAND_DITHER
// adds the screen-space dither in a gamma-2.2 space, where one step of an
// 8-bit target is about 1/255. Alpha passes through.

import volmar_render::view::View;
import volmar_render::maths::powsafe;
import package::fullscreen_vertex_shader::FullscreenVertexOutput;
import package::tonemapping::{tone_mapping, screen_space_dither};
import package::tonemapping::lut_bindings::{dt_lut_texture, dt_lut_sampler};

@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var hdr_texture: texture_2d<f32>;
@group(0) @binding(2) var hdr_sampler: sampler;

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    // The table pair is part of every variant's layout, sampled or not.
    _ = dt_lut_texture;
    _ = dt_lut_sampler;
    let hdr_color = textureSample(hdr_texture, hdr_sampler, in.uv);
    var output_rgb = tone_mapping(hdr_color, view.color_grading).rgb;
    @if(DEBAND_DITHER) output_rgb = powsafe(output_rgb, 1.0 / 2.2);
    @if(DEBAND_DITHER) output_rgb = output_rgb + screen_space_dither(in.position.xy);
    @if(DEBAND_DITHER) output_rgb = powsafe(output_rgb, 2.2);
    return vec4<f32>(output_rgb, hdr_color.a);
}
