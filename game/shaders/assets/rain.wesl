// Rain around the layer: every drop is one quad whose vertices carry only
// the drop's number (position.x) and a corner (uv). Layer 0 draws falling
// streaks in a 24 × 20 × 24 box around the layer's translation (the camera),
// leaning with the wind; layer 1 draws ground ripples that grow and fade.
// Placement uses only the drop number, the corner, `motion` = (time,
// intensity, s1, s2) and the layer number.

import constants::MATERIAL_BIND_GROUP;
import volmar_pbr::render::mesh_functions::{get_world_from_local, mesh_position_local_to_clip};
import volmar_pbr::render::mesh_view_bindings::view;

struct RainMaterial {
    motion: vec4<f32>,
    layer: vec4<f32>,
};

@group(MATERIAL_BIND_GROUP) @binding(0) var<uniform> rain: RainMaterial;

struct Vertex {
    @builtin(instance_index) instance_index: u32,
    @location(0) position: vec3<f32>,
    @location(2) uv: vec2<f32>,
};

struct RainOut {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) fade: f32,
};

const BOX_HALF: f32 = 12.0;
const BOX_HEIGHT: f32 = 20.0;

// Three values in 0..1 from a drop number; the same number always gives
// the same drop.
fn drop_hash(n: f32) -> vec3<f32> {
    let p = fract(vec3<f32>(n * 0.1031, n * 0.1030, n * 0.0973));
    let q = p + dot(p, p.yzx + 33.33);
    return fract((q.xxy + q.yzz) * q.zyx);
}

// The drop's centre relative to the layer, its falling streak or ripple
// phase in w.
fn drop_centre(n: f32, motion: vec4<f32>, layer: f32) -> vec4<f32> {
    let h = drop_hash(n);
    let x = (h.x * 2.0 - 1.0) * BOX_HALF;
    let z = (h.y * 2.0 - 1.0) * BOX_HALF;
    if (layer < 0.5) {
        // Falling at 7..10 units a second; s1 sets the lean, s2 its sway.
        let fall = fract(h.z + motion.x * (7.0 + 3.0 * h.x) / BOX_HEIGHT);
        let y = BOX_HEIGHT * (0.5 - fall);
        let lean = (motion.z * 0.02 + motion.w * 0.01) * y;
        return vec4<f32>(x + lean, y, z, fall);
    }
    // Ripples: one ring a second per drop, phases spread by the hash.
    let phase = fract(motion.x * (0.9 + 0.4 * h.z) + h.z);
    return vec4<f32>(x, -1.65, z, phase);
}

// The corner's offset from the drop centre in world units.
fn drop_corner(corner: vec2<f32>, intensity: f32, layer: f32, right: vec3<f32>, phase: f32) -> vec3<f32> {
    let c = corner * 2.0 - 1.0;
    if (layer < 0.5) {
        let width = 0.012;
        let height = 0.2 + 0.35 * intensity;
        return right * (c.x * width) + vec3<f32>(0.0, c.y * height, 0.0);
    }
    // z runs against the corner's v so the quad winds counter-clockwise
    // seen from above: the camera always looks down on its ripples, and a
    // downward-facing quad is culled.
    let radius = 0.05 + 0.3 * phase;
    return vec3<f32>(c.x * radius, 0.0, -c.y * radius);
}

@vertex
fn vertex(v: Vertex) -> RainOut {
    let n = v.position.x;
    let centre = drop_centre(n, rain.motion, rain.layer.x);
    let right = normalize(view.world_from_view[0].xyz);
    let local = centre.xyz + drop_corner(v.uv, rain.motion.y, rain.layer.x, right, centre.w);
    var out: RainOut;
    out.position = mesh_position_local_to_clip(get_world_from_local(v.instance_index), vec4<f32>(local, 1.0));
    out.uv = v.uv;
    out.fade = select(1.0 - centre.w, 1.0, rain.layer.x < 0.5);
    return out;
}

@fragment
fn fragment(in: RainOut) -> @location(0) vec4<f32> {
    let intensity = rain.motion.y;
    let c = in.uv * 2.0 - 1.0;
    var alpha: f32;
    if (rain.layer.x < 0.5) {
        // A streak: brightest along its middle, fading towards its ends.
        alpha = 0.35 * intensity * (1.0 - abs(c.x)) * (1.0 - c.y * c.y);
    } else {
        // A thin ring that fades as it grows.
        let ring = abs(length(c) - 0.85);
        alpha = 0.4 * intensity * in.fade * (1.0 - smoothstep(0.0, 0.15, ring));
    }
    return vec4<f32>(0.78, 0.82, 0.88, clamp(alpha, 0.0, 1.0));
}
