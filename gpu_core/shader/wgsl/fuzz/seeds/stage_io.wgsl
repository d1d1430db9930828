struct VOut { @builtin(position) p: vec4f, @location(0) uv: vec2f, @location(1) @interpolate(flat) id: u32,
  @location(2) @interpolate(linear, centroid) w: f32 }
struct View { m: mat4x4f, n: mat3x3f, tint: vec3f, scale: f32 }
@group(0) @binding(0) var<uniform> view: View;
@vertex fn vs(@builtin(vertex_index) i: u32, @location(0) pos: vec3f, @location(1) k: vec4u) -> VOut {
  var o: VOut;
  o.p = view.m * vec4f(pos * view.n, 1.0);
  o.p.y = -o.p.y;
  o.uv = vec2f(f32(i & 1u), f32(i >> 1u)).yx;
  o.id = k.x + u32(view.scale);
  o.w = transpose(view.n)[1].z;
  return o;
}
@fragment fn fs(in: VOut, @builtin(front_facing) front: bool) -> @location(0) vec4f {
  let c = select(vec3f(0.0), view.tint, front) * in.w;
  return vec4f(c, f32(in.id) + dpdx(in.uv.x) + fwidth(in.uv.y));
}
