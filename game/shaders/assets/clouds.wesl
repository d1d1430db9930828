// The cloud dome: from each dome fragment a ray leaves the camera and is
// marched through the cloud layer between heights 1150 and 1880 above the
// camera's ground, sampling the tiling noise volume as the cloud shadows do
// on the CPU; the clouds are lit by the sun or moon and blended with
// premultiplied alpha.
//   p0: tier, coverage threshold, march steps, brightness
//   p1: light direction, light factor
//   p2: twilight, 1 - daylight, night, quality 4 flag
//   p3: sun direction, 0
//   p4: moon direction, moon visibility

import constants::MATERIAL_BIND_GROUP;
import volmar_pbr::render::mesh_functions::{get_world_from_local, mesh_position_local_to_world};
import volmar_pbr::render::mesh_view_bindings::{view, globals};

struct CloudMaterial {
    p0: vec4<f32>,
    p1: vec4<f32>,
    p2: vec4<f32>,
    p3: vec4<f32>,
    p4: vec4<f32>,
};

@group(MATERIAL_BIND_GROUP) @binding(0) var<uniform> clouds: CloudMaterial;
@group(MATERIAL_BIND_GROUP) @binding(1) var noise: texture_3d<f32>;
@group(MATERIAL_BIND_GROUP) @binding(2) var noise_sampler: sampler;

struct Vertex {
    @builtin(instance_index) instance_index: u32,
    @location(0) position: vec3<f32>,
};

struct CloudOut {
    @builtin(position) position: vec4<f32>,
    @location(0) world: vec3<f32>,
};

const LAYER_BOTTOM: f32 = 1150.0;
const LAYER_TOP: f32 = 1880.0;

fn smooth01(x: f32) -> f32 {
    let t = clamp(x, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The layer's density at a height fraction from the two noise samples and
// the coverage threshold, as the shadow march shapes it.
fn cloud_density(s1: f32, s2: f32, hn: f32, threshold: f32) -> f32 {
    let a = threshold - 0.035;
    let e = 0.1 * s2 + 0.035;
    let dn = s1 + 0.28 * (s2 - 0.5);
    let top = 0.44 + 0.55 * smooth01((s1 - 0.36) / 0.47);
    let bottom_ramp = smooth01((hn - e) / 0.18);
    let top_ramp = smooth01((hn - 0.56 * top) / (0.44 * top));
    let coverage = smooth01((dn + 0.03 - a) / 0.18);
    return coverage * bottom_ramp * (1.0 - top_ramp);
}

// Entry and exit distances along a ray leaving upwards with slope dy.
fn layer_span(dy: f32) -> vec2<f32> {
    let up = max(dy, 0.01);
    return vec2<f32>(LAYER_BOTTOM / up, LAYER_TOP / up);
}

@vertex
fn vertex(v: Vertex) -> CloudOut {
    let world = mesh_position_local_to_world(get_world_from_local(v.instance_index), vec4<f32>(v.position, 1.0));
    var out: CloudOut;
    out.position = view.clip_from_world * world;
    out.world = world.xyz;
    return out;
}

@fragment
fn fragment(in: CloudOut) -> @location(0) vec4<f32> {
    let dir = normalize(in.world - view.world_position);
    if (dir.y <= 0.01) {
        return vec4<f32>(0.0);
    }
    let steps = max(i32(clouds.p0.z), 1);
    let span = layer_span(dir.y);
    let step_length = (span.y - span.x) / f32(steps);
    let t = globals.time / 3600.0;
    let origin = view.world_position;
    var transmittance = 1.0;
    var light = 0.0;
    let sun = normalize(clouds.p1.xyz);
    // Forward scattering towards the key light.
    let phase = 0.6 + 0.8 * pow(max(dot(dir, sun), 0.0), 6.0);
    for (var i = 0; i < steps; i = i + 1) {
        let d = span.x + (f32(i) + 0.5) * step_length;
        let p = origin + dir * d;
        let hn = (d * dir.y - LAYER_BOTTOM) / (LAYER_TOP - LAYER_BOTTOM);
        let u = (0.8 * p.x + 0.6 * p.z) * 0.00008;
        let v = (0.8 * p.z - 0.6 * p.x) * 0.00008;
        let w = hn * 0.0925 + 0.0425;
        let s1 = textureSampleLevel(noise, noise_sampler, vec3<f32>(t + u, v - t, w), 0.0).r;
        let s2 = textureSampleLevel(noise, noise_sampler, vec3<f32>(3.0 * t - 2.7 * v + 0.1025, 2.7 * u + 3.0 * t + 0.1025, 1.8 * w + 0.1025), 0.0).r;
        let density = cloud_density(s1, s2, hn, clouds.p0.y);
        let absorbed = exp(-0.004 * density * step_length);
        light = light + transmittance * (1.0 - absorbed) * (0.35 + 0.65 * hn);
        transmittance = transmittance * absorbed;
    }
    let day = vec3<f32>(1.0, 0.99, 0.97) * clouds.p0.w * clouds.p1.w;
    let dusk = vec3<f32>(1.0, 0.72, 0.52);
    let moon = vec3<f32>(0.55, 0.62, 0.8) * clouds.p4.w;
    let tint = mix(day, dusk * clouds.p0.w, clouds.p2.x * 0.6) + moon * clouds.p2.y * 0.2;
    let alpha = 1.0 - transmittance;
    return vec4<f32>(tint * light * phase, alpha);
}
