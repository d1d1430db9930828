// expect: ok
// features: dual_source_blending
// Two sources for location 0, decorated Index 0 and 1.
// spirv: Index 1
enable dual_source_blending;
struct Out {
  @location(0) @blend_src(0) color: vec4f,
  @location(0) @blend_src(1) blend: vec4f,
  @builtin(frag_depth) depth: f32,
}

@fragment
fn main(@location(0) v: vec4f) -> Out { return Out(v, vec4f(1.0) - v, 0.5); }
