fn helper(x: f32) -> f32 {
  return x - 1.0;
}

fn from_b(x: f32) -> f32 {
  return helper(x) * 3.0;
}
