// Sparse buffer update: copies changed elements to their places.
import package::names::a::from_a;
import package::names::b::from_b;

struct Update {
  index: u32,
  value: f32,
}

@group(0) @binding(0) var<storage, read> updates: array<Update>;
@group(0) @binding(1) var<storage, read_write> target_data: array<f32>;

fn helper(x: f32) -> f32 {
  return x;
}

@compute @workgroup_size(64)
fn scatter(@builtin(global_invocation_id) id: vec3u) {
  if (id.x >= arrayLength(&updates)) {
    return;
  }
  let u = updates[id.x];
  @if(TRANSFORM)
  target_data[u.index] = from_a(from_b(helper(u.value)));
  @else
  target_data[u.index] = u.value;
}
