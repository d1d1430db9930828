@group(0) @binding(0) var t2: texture_2d<f32>;
@group(0) @binding(1) var ta: texture_2d_array<f32>;
@group(0) @binding(2) var tc: texture_cube<f32>;
@group(0) @binding(3) var t3: texture_3d<f32>;
@group(0) @binding(4) var td: texture_depth_2d;
@group(0) @binding(5) var tda: texture_depth_2d_array;
@group(0) @binding(6) var tm: texture_multisampled_2d<f32>;
@group(0) @binding(7) var ts: texture_storage_2d<rgba16float, write>;
@group(0) @binding(8) var tu: texture_2d<u32>;
@group(0) @binding(9) var s: sampler;
@group(0) @binding(10) var sc: sampler_comparison;
@group(0) @binding(11) var tr: texture_storage_2d<r32float, read_write>;
@fragment fn fs(@builtin(position) p: vec4f) -> @location(0) vec4f {
  var acc = textureSample(t2, s, p.xy) + textureSampleLevel(ta, s, p.xy, 2, 0.0)
      + textureSample(tc, s, p.xyz) + textureSampleGrad(t3, s, p.xyz, vec3f(0.1), vec3f(0.1))
      + textureSampleBias(t2, s, p.xy, 0.5, vec2i(1, -1)) + textureGather(1, t2, s, p.xy)
      + textureGatherCompare(td, sc, p.xy, 0.5) + textureLoad(tm, vec2i(p.xy), 1)
      + vec4f(textureLoad(tu, vec2u(p.xy), 0)) + textureLoad(t2, vec2i(p.xy), 3);
  acc.x += textureSampleCompare(td, sc, p.xy, 0.5) + textureSampleCompareLevel(tda, sc, p.xy, 1u, 0.5)
      + textureLoad(td, vec2i(p.xy), 0) + textureSampleLevel(td, s, p.xy, 0);
  let d = textureDimensions(t2, 1) + textureDimensions(tc) + vec2u(textureNumLayers(ta), textureNumLevels(t3))
      + vec2u(textureNumSamples(tm), textureDimensions(ts).x);
  textureStore(ts, vec2i(p.xy), acc);
  textureStore(tr, vec2u(d), vec4f(textureLoad(tr, vec2u(1u, 2u)).x + 1.0));
  return acc + vec4f(vec2f(d), textureSampleBaseClampToEdge(t2, s, p.xy).xy);
}
