// Camera-motion blur: each pixel's world position from the depth buffer,
// reprojected with last frame's camera, gives its screen motion; five
// samples along it (the centre and four taps) are averaged, and a tap whose
// depth differs by more than 24 % from the centre's is faded out, so near
// objects do not smear into the sky behind them.

import volmar_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput;

struct MotionBlur {
    previous_clip_from_world: mat4x4<f32>,
    world_from_clip: mat4x4<f32>,
    strength: f32,
};

@group(0) @binding(0) var scene: texture_2d<f32>;
@group(0) @binding(1) var depth: texture_depth_2d;
@group(0) @binding(2) var linear_sampler: sampler;
@group(0) @binding(3) var<uniform> blur: MotionBlur;

// The blur vector is clamped to this many pixels.
const MAX_BLUR_PIXELS: f32 = 40.0;

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    let dims = textureDimensions(scene);
    let size = vec2<f32>(dims);
    let last = vec2<i32>(dims) - vec2<i32>(1, 1);
    let pixel = min(vec2<i32>(in.uv * size), last);
    let base = textureLoad(scene, pixel, 0);
    let d = textureLoad(depth, pixel, 0);
    let clip = vec4<f32>(in.uv.x * 2.0 - 1.0, 1.0 - in.uv.y * 2.0, d, 1.0);
    let previous = blur.previous_clip_from_world * (blur.world_from_clip * clip);
    if (previous.w <= 0.0001) {
        return base;
    }
    let motion = (clip.xy - previous.xy / previous.w) * vec2<f32>(0.5, -0.5) * size * blur.strength;
    let travel = length(motion);
    if (travel < 1.0) {
        return base;
    }
    let step = motion * min(1.0, MAX_BLUR_PIXELS / travel) / size;
    var colour = base;
    var total = 1.0;
    for (var i = 0; i < 4; i = i + 1) {
        // Taps at -2, -1, +1, +2 quarters of the vector.
        let tap = select(f32(i) - 2.0, f32(i) - 1.0, i >= 2);
        let uv = in.uv + step * 0.25 * tap;
        let tap_pixel = clamp(vec2<i32>(uv * size), vec2<i32>(0, 0), last);
        let tap_depth = textureLoad(depth, tap_pixel, 0);
        let weight = 1.0 - smoothstep(0.06, 0.24, abs(tap_depth - d) / max(0.00005, d));
        colour = colour + textureSampleLevel(scene, linear_sampler, uv, 0.0) * weight;
        total = total + weight;
    }
    return colour / total;
}
