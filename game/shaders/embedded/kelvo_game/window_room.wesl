// Interior mapping of the window rooms: the ray leaving the room box, the
// glazing, and how far panes fall back to a flat colour.

// Reciprocal directions whose magnitudes are at least 0.0001: a ray
// component near 0 never divides by zero.
fn safe_reciprocal(d: vec3<f32>) -> vec3<f32> {
  let m = max(abs(d), vec3<f32>(0.0001));
  return select(vec3<f32>(1.0), vec3<f32>(-1.0), d < vec3<f32>(0.0)) / m;
}

// Distance along `dir` from `start` inside the box (-w/2, 0, 0)..(w/2, h, d)
// to its nearest exit plane.
fn room_exit_distance(start: vec3<f32>, dir: vec3<f32>, size: vec3<f32>) -> f32 {
  let inv = safe_reciprocal(dir);
  let lo = vec3<f32>(-0.5 * size.x, 0.0, 0.0);
  let hi = vec3<f32>(0.5 * size.x, size.y, size.z);
  let far = max((lo - start) * inv, (hi - start) * inv);
  return min(far.x, min(far.y, far.z));
}

// Distance to a box the ray may miss; a miss counts as hit at 10000 m.
fn box_hit_distance(start: vec3<f32>, dir: vec3<f32>, lo: vec3<f32>, hi: vec3<f32>) -> f32 {
  let inv = safe_reciprocal(dir);
  let a = (lo - start) * inv;
  let b = (hi - start) * inv;
  let t_near = max(max(min(a.x, b.x), min(a.y, b.y)), min(a.z, b.z));
  let t_far = min(min(max(a.x, b.x), max(a.y, b.y)), max(a.z, b.z));
  return select(10000.0, max(t_near, 0.0), t_far >= max(t_near, 0.0));
}

// How much of the room shows through a pane of this screen footprint:
// none beyond 0.24 (distant windows are flat).
fn interior_visibility(footprint: f32) -> f32 {
  return 1.0 - smoothstep(0.10, 0.24, footprint);
}

// Reflectance of two glass surfaces from one surface's Fresnel.
fn double_glazing_reflectance(f: f32) -> f32 {
  return 1.0 - (1.0 - f) * (1.0 - 0.68 * f);
}

// Transmission through the tinted panes for a path factor 1 / in-glass z.
fn glazing_transmission(in_glass_z: f32) -> vec3<f32> {
  return exp(-vec3<f32>(0.080, 0.022, 0.043) / max(in_glass_z, 0.0001));
}

// The room's colour temperature by seed, warm to neutral.
fn room_temperature(seed: f32) -> vec3<f32> {
  return mix(vec3<f32>(1.0, 0.56, 0.25), vec3<f32>(1.0, 0.82, 0.58), smoothstep(0.18, 0.83, seed));
}

// Night light of a room: a dim floor, and the lamp only when occupied.
fn room_night_light(occupied: f32, lamp_distance: f32) -> f32 {
  return 0.014 + occupied * (0.41 + 1.95 / (1.0 + lamp_distance * lamp_distance));
}
