// The wet-road film: puddles in the depressions of the street, a Fresnel
// for water and the capped weight of the reflected city.

fn wet_depressions(xz: vec2<f32>) -> f32 {
  return 0.50 + 0.25 * sin(dot(xz, vec2<f32>(0.31, 0.47))) + 0.16 * sin(dot(xz, vec2<f32>(-0.77, 0.23))) +
         0.09 * cos(dot(xz, vec2<f32>(0.11, -1.17)));
}

// More of the street is covered the wetter it is.
fn wet_film(depressions: f32, wet: f32) -> f32 {
  return smoothstep(0.60 - 0.46 * wet, 0.94 - 0.28 * wet, depressions) * wet;
}

fn wet_fresnel(n_dot_v: f32) -> f32 {
  return 0.0204 + 0.9796 * pow(1.0 - clamp(n_dot_v, 0.0, 1.0), 5.0);
}

// The share of reflected city in the wet colour; never above 0.9 so the
// street below still shows.
fn wet_weight(fresnel: f32, film: f32, strength: f32) -> f32 {
  return clamp(fresnel * film * strength, 0.0, 0.9);
}
