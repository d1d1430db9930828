// The view's ambient colour as ambient light: diffuse through the
// environment BRDF of a fully rough surface, specular through the
// material's own roughness, faded out for specular colours below 0.02.

import package::render::pbr_lighting::{EnvBRDFApprox, F_AB};
import package::render::mesh_view_bindings::lights;

// world_position, world_normal and V are accepted for other uses and not
// read.
fn ambient_light(
    world_position: vec4<f32>,
    world_normal: vec3<f32>,
    V: vec3<f32>,
    NdotV: f32,
    diffuse_color: vec3<f32>,
    specular_color: vec3<f32>,
    perceptual_roughness: f32,
    occlusion: vec3<f32>,
) -> vec3<f32> {
    let diffuse_ambient = EnvBRDFApprox(diffuse_color, F_AB(1.0, NdotV));
    let specular_ambient = EnvBRDFApprox(specular_color, F_AB(perceptual_roughness, NdotV));
    let specular_occlusion = saturate(dot(specular_color, vec3<f32>(50.0 * 0.33)));
    return (diffuse_ambient + specular_ambient * specular_occlusion) * lights.ambient_color.rgb * occlusion;
}
