// expect: ok
// Stage inputs and outputs: built-ins, locations, every interpolation,
// invariant position, front_facing, frag_depth and sample_mask.
struct Varyings {
  @builtin(position) @invariant position: vec4f,
  @location(0) uv: vec2f,
  @location(1) @interpolate(flat) id: u32,
  @location(2) @interpolate(linear, centroid) fog: f32,
  @location(3) @interpolate(perspective, sample) normal: vec3f,
  @location(4) @interpolate(flat, either) layer: i32,
}

@vertex
fn vs(@builtin(vertex_index) v: u32, @builtin(instance_index) inst: u32, @location(0) pos: vec3f) -> Varyings {
  return Varyings(vec4f(pos, 1.0), vec2f(f32(v & 1u), f32(v >> 1u)), inst, 0.5, pos, i32(inst));
}

struct Target { @location(0) color: vec4f, @builtin(frag_depth) depth: f32, @builtin(sample_mask) mask: u32 }

@fragment
fn fs(in: Varyings, @builtin(front_facing) front: bool) -> Target {
  let shade = select(0.5, 1.0, front);
  return Target(vec4f(in.uv, in.fog, shade) + vec4f(in.normal, f32(in.id + u32(in.layer))), in.position.z, 1u);
}
