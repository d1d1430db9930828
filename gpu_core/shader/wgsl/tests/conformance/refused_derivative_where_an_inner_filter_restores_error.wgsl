// expect: error validation
// at: 7:70
// message: 'dpdx' must only be called from uniform control flow
diagnostic(off, derivative_uniformity);
@fragment fn main(@location(0) v: f32) -> @location(0) vec4f {
  var c = vec4f(0.0);
  if (v > 0.5) @diagnostic(error, derivative_uniformity) { c = vec4f(dpdx(v)); }
  return c;
}
