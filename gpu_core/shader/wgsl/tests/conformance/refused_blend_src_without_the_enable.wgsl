// expect: error validation
// features: dual_source_blending
// at: 6:24
// message: needs 'enable dual_source_blending;'
struct Out { @location(0) @blend_src(0) a: vec4f, @location(0) @blend_src(1) b: vec4f }
@fragment fn main() -> Out { return Out(vec4f(1.0), vec4f(0.5)); }
