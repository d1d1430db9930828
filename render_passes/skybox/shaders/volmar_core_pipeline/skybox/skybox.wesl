// The skybox: one triangle over the whole target at the far plane (depth 0
// of the reversed range), each fragment sampling the cube map along the
// view ray through it. The ray starts from a point on the near plane, so an
// infinite far plane gives no infinities.

import volmar_render::view::View;
import volmar_pbr::render::utils::coords_to_viewport_uv;

struct SkyboxUniforms {
    brightness: f32,
    // The inverse of the skybox's rotation: world directions into the
    // skybox's own frame.
    transform: mat4x4<f32>,
}

@group(0) @binding(0) var skybox: texture_cube<f32>;
@group(0) @binding(1) var skybox_sampler: sampler;
@group(0) @binding(2) var<uniform> view: View;
@group(0) @binding(3) var<uniform> uniforms: SkyboxUniforms;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
};

// Vertices 0, 1, 2 at clip (-1, -1), (3, -1), (-1, 3).
@vertex
fn skybox_vertex(@builtin(vertex_index) vertex_index: u32) -> VertexOutput {
    let clip_position = vec4(
        f32(vertex_index & 1u),
        f32((vertex_index >> 1u) & 1u),
        0.25,
        0.5
    ) * 4.0 - vec4(1.0);
    return VertexOutput(clip_position);
}

@fragment
fn skybox_fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    let uv = coords_to_viewport_uv(in.position.xy, view.main_pass_viewport);
    let clip_position = vec4(uv.x * 2.0 - 1.0, uv.y * -2.0 + 1.0, 1.0, 1.0);
    let view_position_homogeneous = view.view_from_clip * clip_position;
    let view_position = view_position_homogeneous.xyz / view_position_homogeneous.w;
    // Rotation only: the sky is at infinity, the camera's place does not
    // move it.
    let world_direction = (view.world_from_view * vec4(view_position, 0.0)).xyz;
    let ray_direction = normalize((uniforms.transform * vec4(world_direction, 0.0)).xyz);
    // Cube maps are left-handed.
    let sampled = textureSample(skybox, skybox_sampler, vec3(ray_direction.xy, -ray_direction.z));
    return vec4(sampled.rgb * uniforms.brightness, sampled.a);
}
