// expect: error validation
// features: dual_source_blending
// message: @blend_src(0) and @blend_src(1) of one type
enable dual_source_blending;
struct Out { @location(0) @blend_src(0) a: vec4f, @location(0) @blend_src(1) b: vec3f }
@fragment fn main() -> Out { return Out(vec4f(1.0), vec3f(0.5)); }
