/* Integer hashes for noise and dithering. */
fn pcg(v: u32) -> u32 {
  let state = v * 747796405u + 2891336453u;
  let word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

fn hash2(p: vec2u) -> f32 {
  return f32(pcg(p.x ^ pcg(p.y))) / 4294967295.0;
}
