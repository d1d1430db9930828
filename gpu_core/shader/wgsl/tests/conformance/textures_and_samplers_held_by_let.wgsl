// expect: ok
// A let may hold a texture or a sampler and pass it on.
@group(0) @binding(0) var albedo: texture_2d<f32>;
@group(0) @binding(1) var linear: sampler;

fn fetch(tex: texture_2d<f32>, smp: sampler, uv: vec2f) -> vec4f { return textureSampleLevel(tex, smp, uv, 0.0); }

@fragment
fn main(@location(0) uv: vec2f) -> @location(0) vec4f {
  let t = albedo;
  let s = linear;
  return fetch(t, s, uv) + textureSample(t, s, uv) + textureLoad(t, vec2u(0), 0);
}
