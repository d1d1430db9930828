// Forward decals: a flat quad whose fragments are moved onto the opaque
// surface behind it (read from the depth prepass), with the texture
// coordinates shifted by the same parallax and the decal faded out with
// the surface's distance from the quad along the quad's normal. The
// projection needs the depth prepass; without DEPTH_PREPASS only the pure
// projection exists.

import package::render::forward_io::VertexOutput;
import package::render::pbr_functions::calculate_tbn_mikktspace;
import volmar_render::maths::project_onto;
@if(DEPTH_PREPASS) import package::render::mesh_functions::get_world_from_local;
@if(DEPTH_PREPASS) import package::render::mesh_view_bindings::view;
@if(DEPTH_PREPASS) import package::render::view_transformations::depth_ndc_to_view_z;
@if(DEPTH_PREPASS) import package::prepass::utils::prepass_depth;

// 1 / max(depth_fade_factor, 0.001): at most 1000.
@if(DEPTH_PREPASS) @group(constants::MATERIAL_BIND_GROUP) @binding(200) var<uniform> inv_depth_fade_factor: f32;

// A view this close to the quad's plane counts as this steep, as in
// parallax mapping: the uv shift divides by the steepness.
const FORWARD_DECAL_MIN_STEEPNESS: f32 = 1e-4;

struct ForwardDecalInformation {
    world_position: vec4<f32>,
    uv: vec2<f32>,
    alpha: f32,
}

// frag_view_z and surface_view_z are the view-space depths of the quad's
// fragment and of the surface behind it.
fn forward_decal_projection(world_position: vec4<f32>, uv: vec2<f32>, world_normal: vec3<f32>, scaled_tangent: vec4<f32>,
                            V: vec3<f32>, frag_view_z: f32, surface_view_z: f32, inv_fade: f32) -> ForwardDecalInformation {
    let TBN = calculate_tbn_mikktspace(world_normal, scaled_tangent);
    let Vt = vec3<f32>(dot(V, TBN[0]), dot(V, TBN[1]), dot(V, TBN[2]));
    let diff_depth = frag_view_z - surface_view_z;
    let diff_depth_abs = abs(diff_depth);
    let contact_on_decal = project_onto(V * diff_depth, world_normal);
    let normal_depth = length(contact_on_decal);
    let view_steepness = max(abs(Vt.z), FORWARD_DECAL_MIN_STEEPNESS);
    let delta_uv = normal_depth * Vt.xy * vec2<f32>(1.0, -1.0) / view_steepness;
    var info: ForwardDecalInformation;
    info.world_position = vec4<f32>(world_position.xyz + V * diff_depth_abs, world_position.w);
    info.uv = uv + delta_uv;
    info.alpha = saturate(1.0 - normal_depth * inv_fade);
    return info;
}

@if(DEPTH_PREPASS)
fn get_forward_decal_info(in: VertexOutput) -> ForwardDecalInformation {
    let world_from_local = get_world_from_local(in.instance_index);
    // The sum of the basis columns serves as a per-axis scale.
    let scale = (world_from_local * vec4<f32>(1.0, 1.0, 1.0, 0.0)).xyz;
    let scaled_tangent = vec4<f32>(in.world_tangent.xyz / scale, in.world_tangent.w);
    let V = normalize(view.world_position - in.world_position.xyz);
    let frag_view_z = depth_ndc_to_view_z(in.position.z);
    let surface_view_z = depth_ndc_to_view_z(prepass_depth(in.position, 0u));
    return forward_decal_projection(in.world_position, in.uv, in.world_normal, scaled_tangent, V, frag_view_z,
                                    surface_view_z, inv_depth_fade_factor);
}
