// expect: ok
// Sampling (implicit and explicit level, bias, gradients, offsets,
// comparison, gathers), loads and the size queries over texture kinds.
@group(0) @binding(0) var color: texture_2d<f32>;
@group(0) @binding(1) var layered: texture_2d_array<f32>;
@group(0) @binding(2) var cube: texture_cube<f32>;
@group(0) @binding(3) var shadow: texture_depth_2d;
@group(0) @binding(4) var ms: texture_multisampled_2d<f32>;
@group(0) @binding(5) var smp: sampler;
@group(0) @binding(6) var cmp: sampler_comparison;
@group(0) @binding(7) var vol: texture_3d<u32>;

@fragment
fn main(@location(0) uv: vec2f) -> @location(0) vec4f {
  var c = textureSample(color, smp, uv) + textureSample(color, smp, uv, vec2i(1, -1));
  c += textureSampleLevel(layered, smp, uv, 2, 1.0) + textureSampleBias(color, smp, uv, 0.5);
  c += textureSampleGrad(color, smp, uv, vec2f(0.01), vec2f(0.01)) + textureSample(cube, smp, vec3f(uv, 1.0));
  c += textureGather(1, color, smp, uv) + textureGatherCompare(shadow, cmp, uv, 0.5);
  c.x += textureSampleCompare(shadow, cmp, uv, 0.5) + textureSampleCompareLevel(shadow, cmp, uv, 0.5);
  c += textureLoad(color, vec2i(uv * 8.0), 0) + textureLoad(ms, vec2i(0), 1) + textureSampleBaseClampToEdge(color, smp, uv);
  let sizes = textureDimensions(color) + textureDimensions(color, 1u) + textureDimensions(vol).xy;
  c.y += f32(sizes.x + textureNumLevels(color) + textureNumLayers(layered) + textureNumSamples(ms));
  c.z += f32(textureLoad(vol, vec3u(0u), 0).x);
  return c;
}
