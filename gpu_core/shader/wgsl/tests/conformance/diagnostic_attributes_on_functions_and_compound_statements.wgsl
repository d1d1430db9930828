// expect: ok
// @diagnostic on a function, on if / for / while / loop / switch bodies,
// on cases, on plain blocks and on continuing; the innermost one holds.
// warning: warning: 'fwidth' must only be called from uniform control flow
// warning: info: 'dpdy' must only be called from uniform control flow
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;

@diagnostic(off, derivative_uniformity)
fn shade(v: f32) -> f32 { if (v > 0.0) { return dpdx(v); } return 0.0; }

@fragment
fn main(@location(0) v: f32, @location(1) @interpolate(flat) k: i32) -> @location(0) vec4f {
  var c = vec4f(0.0);
  if (v > 0.5) @diagnostic(off, derivative_uniformity) {
    c = textureSample(t, s, vec2f(v));
  } else @diagnostic(warning, derivative_uniformity) {
    c = vec4f(fwidth(v));
  }
  for (var i = 0; i < k; i++) @diagnostic(info, derivative_uniformity) { c += vec4f(dpdy(v)); }
  var j = 0;
  while j < k @diagnostic(off, derivative_uniformity) { c.x += dpdx(v); j++; }
  @diagnostic(off, derivative_uniformity) loop {
    if (j > 8) { break; }
    c.y += dpdxFine(v);
    continuing @diagnostic(off, derivative_uniformity) { j++; c.z += dpdyFine(v); }
  }
  switch k @diagnostic(off, derivative_uniformity) {
    case 1: { c.w = dpdx(v); }
    case 2: @diagnostic(off, derivative_uniformity) { c.w = dpdy(v); }
    default: {}
  }
  @diagnostic(off, derivative_uniformity) { if (v < 0.1) { c += vec4f(dpdxCoarse(v)); } }
  return c + vec4f(shade(v));
}
