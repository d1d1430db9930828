// Lamp-lens optics: stripes that fade to their mean when sub-pixel, and
// the brightness shaping of each lens pattern.

// `width` is the screen-space width of the phase (its derivative).
fn optical_ridges(phase: f32, width: f32) -> f32 {
  let visible = 1.0 - smoothstep(0.25, 0.85, width);
  return 0.5 + 0.5 * cos(6.28318530718 * phase) * visible;
}

// Brightness of pattern 11 (flutes), 12 (focal reflector), 13/16 (light
// guide) or 14 (prism grid) at (u, v), with the phase widths of u and v
// per unit; 1 for any other pattern and for a clear-lens reflector.
fn lens_brightness(pattern: u32, uv: vec2<f32>, widths: vec2<f32>, clear_lens: bool) -> f32 {
  let r = 1.0 - uv.y;
  if (pattern == 11u) {
    let flutes = optical_ridges(uv.x * 20.0, widths.x * 20.0);
    let edge = 1.0 - smoothstep(0.72, 1.0, r);
    return mix(0.18, 1.14, flutes) * mix(0.37, 1.0, edge);
  }
  if (pattern == 12u && !clear_lens) {
    return mix(0.19, 1.18, 1.0 - smoothstep(0.55, 1.0, r));
  }
  if (pattern == 13u || pattern == 16u) {
    let centre = 1.0 - smoothstep(0.26, 0.49, abs(uv.y - 0.5));
    return mix(0.30, 1.05, centre) * mix(0.64, 1.10, optical_ridges(uv.x * 27.0, widths.x * 27.0));
  }
  if (pattern == 14u) {
    return mix(0.61, 1.32, optical_ridges(uv.x * 22.0, widths.x * 22.0) * optical_ridges(uv.y * 11.0, widths.y * 11.0));
  }
  return 1.0;
}

// Alpha of a clear lens of index `ior`, `head_on` alpha, seen at n_dot_v.
fn clear_lens_alpha(ior: f32, head_on: f32, n_dot_v: f32) -> f32 {
  let f0 = pow((ior - 1.0) / (ior + 1.0), 2.0);
  let fresnel = mix(f0, 1.0, pow(1.0 - clamp(n_dot_v, 0.0, 1.0), 5.0));
  return mix(head_on, 0.66, fresnel);
}
