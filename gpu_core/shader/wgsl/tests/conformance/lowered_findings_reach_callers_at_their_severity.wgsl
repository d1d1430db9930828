// expect: ok
// warning: 20:13: warning: argument 1 of 'edge' must be uniform
// warning: 21:24: info: 'slope' must only be called from uniform control flow
// A requirement a filter lowered inside a function is still a requirement
// of its callers, at the severity it had where it arose: a caller that
// breaks it reports it at that severity, whatever filters the caller has.
@diagnostic(warning, derivative_uniformity)
fn edge(x: f32) -> f32 {
  if (x > 0.5) { return dpdx(x); }
  return 0.0;
}

@diagnostic(info, derivative_uniformity)
fn slope() -> f32 { return dpdy(1.0); }

@fragment
fn main(@location(0) v: f32) -> @location(0) vec4f {
  var c = 0.0;
  c += edge(1.0);
  c += edge(v) + edge(2.0);
  if (v > 0.25) { c += slope(); }
  return vec4f(c);
}
