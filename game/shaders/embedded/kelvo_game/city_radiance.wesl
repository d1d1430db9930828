// The captured city views: decoding, level of detail and the mix of the
// two cubes. Built-ins only, so it runs on its own.

// A stored colour c stands for radiance 4 c² (finer steps in the darks).
fn decode_city_view(c: vec3<f32>) -> vec3<f32> {
  return 4.0 * c * c;
}

// Rougher surfaces read blurrier mips; never below 0 nor past the last.
fn city_view_lod(roughness: f32, bias: f32, mip_count: f32) -> f32 {
  return clamp(roughness * 4.5 + bias, 0.0, max(mip_count - 1.0, 0.0));
}

// The weighted sum of two decoded samples; a cube of weight 0 or below
// adds nothing (its sample is not taken by the callers).
fn mix_city_views(a: vec3<f32>, b: vec3<f32>, weights: vec2<f32>) -> vec3<f32> {
  var sum = vec3<f32>(0.0);
  if (weights.x > 0.0) { sum += decode_city_view(a) * weights.x; }
  if (weights.y > 0.0) { sum += decode_city_view(b) * weights.y; }
  return sum;
}
