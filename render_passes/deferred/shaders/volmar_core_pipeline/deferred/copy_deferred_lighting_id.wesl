// Each pixel's lighting-pass id k (0..255) as depth k / 255: a Depth16Unorm
// target stores it exactly as k × 257, so the deferred lighting's equality
// test against the same k / 255 matches.

import package::fullscreen_vertex_shader::FullscreenVertexOutput;

@group(0) @binding(0) var material_id_texture: texture_2d<u32>;

struct FragmentOutput {
    @builtin(frag_depth) frag_depth: f32,
}

@fragment
fn fragment(in: FullscreenVertexOutput) -> FragmentOutput {
    var out: FragmentOutput;
    let pixel = vec2<i32>(in.position.xy);
    let id = textureLoad(material_id_texture, pixel, 0).r;
    out.frag_depth = f32(id) / 255.0;
    return out;
}
