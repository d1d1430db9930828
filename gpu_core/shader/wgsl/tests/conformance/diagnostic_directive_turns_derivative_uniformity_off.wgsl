// expect: ok
// A module-wide `diagnostic(off, ...)` lowers the derivative rule for
// every function; barriers stay errors (not shown here).
diagnostic(off, derivative_uniformity);
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;

@fragment
fn main(@location(0) v: f32) -> @location(0) vec4f {
  if (v > 0.5) { return textureSample(t, s, vec2f(v)) + vec4f(dpdx(v)); }
  return vec4f(0.0);
}
