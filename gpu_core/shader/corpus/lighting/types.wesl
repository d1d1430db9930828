struct PointLight {
  position_radius: vec4f,
  color_inverse_square_range: vec4f,
  @if(SHADOWS)
  shadow_depth_bias: f32,
  @if(SHADOWS)
  shadow_normal_bias: f32,
}

struct Lights {
  count: u32,
  ambient: vec3f,
  items: array<PointLight, constants::MAX_LIGHTS>,
}
