import package::cycle::ping::ping_value;

fn pong_value() -> f32 {
  return ping_value() + 1.0;
}
