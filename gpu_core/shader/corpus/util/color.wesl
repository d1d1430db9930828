import package::util::math::{saturate3, PI};

fn srgb_to_linear(c: vec3f) -> vec3f {
  return pow(c, vec3f(2.2));
}

fn luminance(c: vec3f) -> f32 {
  return dot(c, vec3f(0.2126, 0.7152, 0.0722));
}

fn hue_shift(c: vec3f, angle: f32) -> vec3f {
  let k = vec3f(0.57735);
  let cos_a = cos(angle * PI);
  return saturate3(c * cos_a + cross(k, c) * sin(angle * PI) + k * dot(k, c) * (1.0 - cos_a));
}
