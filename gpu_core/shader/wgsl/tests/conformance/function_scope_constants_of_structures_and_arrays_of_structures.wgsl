// expect: ok
// A function-scope const may hold a structure or an array of structures;
// its members and elements are constants where they are read.
struct Light { colour: vec3f, range: f32 }
struct Pair { a: Light, n: i32 }
@group(0) @binding(0) var<storage, read_write> out: array<vec4f, 3>;

@compute @workgroup_size(1)
fn main() {
  const sun = Light(vec3f(1.0, 0.9, 0.8), 100.0);
  const lamps = array(Light(vec3f(1.0), 2.0), Light(vec3f(0.5), 4.0));
  const nested = Pair(Light(vec3f(0.25), 8.0), 3);
  const_assert lamps[1].range == 4.0 && nested.n == 3;
  out[0] = vec4f(sun.colour, sun.range);
  out[1] = vec4f(lamps[1].colour, lamps[0].range);
  out[2] = vec4f(nested.a.colour, f32(nested.n));
}
