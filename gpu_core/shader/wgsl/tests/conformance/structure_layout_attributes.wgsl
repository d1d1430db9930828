// expect: ok
// @align and @size move members; the offsets reach the SPIR-V.
// spirv: Offset 64
struct Padded {
  a: f32,
  @align(16) b: vec3f,
  @size(32) c: f32,
  d: vec2f,
}
@group(0) @binding(0) var<storage, read_write> values: array<Padded>;

@compute @workgroup_size(1)
fn main() { values[1].d = values[0].b.xy + vec2f(values[0].c, values[0].a); }
