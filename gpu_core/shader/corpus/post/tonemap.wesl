import package::post::fullscreen::{FullscreenOutput, fullscreen_vertex};
import package::util::color::{luminance, hue_shift};
import package::util::hash::hash2;

@group(0) @binding(0) var hdr_texture: texture_2d<f32>;
@group(0) @binding(1) var hdr_sampler: sampler;

fn reinhard(c: vec3f) -> vec3f {
  return c / (1.0 + luminance(c));
}

@fragment
fn tonemap(in: FullscreenOutput) -> @location(0) vec4f {
  var c = textureSample(hdr_texture, hdr_sampler, in.uv).rgb;
  @if(HUE_SHIFT)
  c = hue_shift(c, 0.1);
  c = reinhard(c);
  @if(DITHER) {
    let noise = hash2(vec2u(in.position.xy)) - 0.5;
    c = c + vec3f(noise / 255.0);
  }
  return vec4f(c, 1.0);
}
