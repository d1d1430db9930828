// Small numeric helpers shared by every pass.
const PI: f32 = 3.14159265;
const TAU: f32 = 6.28318530;

fn saturate(x: f32) -> f32 {
  return clamp(x, 0.0, 1.0);
}

fn saturate3(v: vec3f) -> vec3f {
  return clamp(v, vec3f(0.0), vec3f(1.0));
}

fn remap(x: f32, a: f32, b: f32) -> f32 {
  return saturate((x - a) / (b - a));
}

fn unused_in_most_shaders(x: f32) -> f32 {
  return x * TAU;
}
