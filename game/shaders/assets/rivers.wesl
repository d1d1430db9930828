// The shared river surface: a dark water colour lit by the sky, a moving
// ripple normal, a sun (or moon) glint and rain pocks.
//   q0: direction to the sun, light strength
//   q1: daylight, twilight, surface value a (roughness), rain flag
//   q2: sun colour (linear), 1 at night
//   q3: surface value b (sky reflection), surface value c (foam), tier,
//       base environment-light intensity

import constants::MATERIAL_BIND_GROUP;
import volmar_pbr::render::mesh_functions::{get_world_from_local, mesh_position_local_to_world};
import volmar_pbr::render::mesh_view_bindings::{view, globals};

struct RiverMaterial {
    q0: vec4<f32>,
    q1: vec4<f32>,
    q2: vec4<f32>,
    q3: vec4<f32>,
};

@group(MATERIAL_BIND_GROUP) @binding(0) var<uniform> river: RiverMaterial;

struct Vertex {
    @builtin(instance_index) instance_index: u32,
    @location(0) position: vec3<f32>,
};

struct RiverOut {
    @builtin(position) position: vec4<f32>,
    @location(0) world: vec3<f32>,
};

// The ripple normal at a water point: two crossing wave trains.
fn ripple_normal(p: vec2<f32>, t: f32, roughness: f32) -> vec3<f32> {
    let a = cos(dot(p, vec2<f32>(0.61, 0.79)) * 1.7 + t * 1.3);
    let b = cos(dot(p, vec2<f32>(-0.83, 0.55)) * 2.3 + t * 1.9);
    let slope = vec2<f32>(0.61 * a - 0.83 * b, 0.79 * a + 0.55 * b) * (0.04 + 0.1 * roughness);
    return normalize(vec3<f32>(-slope.x, 1.0, -slope.y));
}

// Sun glint of a normal seen along `view_dir` (towards the eye).
fn glint(n: vec3<f32>, view_dir: vec3<f32>, sun: vec3<f32>, roughness: f32) -> f32 {
    let h = normalize(view_dir + sun);
    let power = mix(900.0, 60.0, clamp(roughness, 0.0, 1.0));
    return pow(max(dot(n, h), 0.0), power);
}

@vertex
fn vertex(v: Vertex) -> RiverOut {
    let world = mesh_position_local_to_world(get_world_from_local(v.instance_index), vec4<f32>(v.position, 1.0));
    var out: RiverOut;
    out.position = view.clip_from_world * world;
    out.world = world.xyz;
    return out;
}

@fragment
fn fragment(in: RiverOut) -> @location(0) vec4<f32> {
    let sun = normalize(river.q0.xyz);
    let strength = river.q0.w;
    let daylight = river.q1.x;
    let roughness = river.q1.z;
    let n = ripple_normal(in.world.xz, globals.time, roughness + 0.5 * river.q1.w);
    let view_dir = normalize(view.world_position - in.world);
    let fresnel = 0.02 + 0.98 * pow(1.0 - max(dot(n, view_dir), 0.0), 5.0);
    let sky = mix(vec3<f32>(0.02, 0.03, 0.06), vec3<f32>(0.42, 0.55, 0.68), daylight) * river.q3.w;
    let deep = mix(vec3<f32>(0.004, 0.008, 0.012), vec3<f32>(0.03, 0.06, 0.07), daylight);
    var colour = mix(deep, sky * river.q3.x, fresnel);
    colour = colour + river.q2.xyz * glint(n, view_dir, sun, roughness) * strength * 4.0;
    colour = colour + vec3<f32>(river.q3.y * 0.05 * river.q1.w);
    // Twilight warms the reflection a little.
    colour = colour * mix(vec3<f32>(1.0), vec3<f32>(1.08, 0.96, 0.88), river.q1.y);
    return vec4<f32>(colour, 1.0);
}
