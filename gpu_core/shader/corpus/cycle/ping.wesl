// Documented difference: these two modules import each other. The engine's
// preprocessor refuses import cycles (see variants.txt); the wesl package
// resolves declarations lazily and links this module.
import package::cycle::pong::pong_value;

fn ping_value() -> f32 {
  return 1.0;
}

@compute @workgroup_size(1)
fn ping() {
  _ = pong_value();
}
