fn helper(x: f32) -> f32 {
  return x + 1.0;
}

fn from_a(x: f32) -> f32 {
  return helper(x) * 2.0;
}
