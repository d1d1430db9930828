// Preparing a fragment for lighting. So far the two pieces the G-buffer
// packing shares with forward shading: the direction towards the viewer and
// the colour that diffuse light sees; the lighting itself joins with the
// light modules.

import package::render::mesh_view_bindings::view;

// Unit vector from the fragment towards the viewer. Under an orthographic
// projection every fragment looks along the same axis: the view's forward
// direction in world space, read off the clip_from_world matrix's third row.
fn calculate_view(world_position: vec4<f32>, is_orthographic: bool) -> vec3<f32> {
    var V: vec3<f32>;
    if is_orthographic {
        V = normalize(vec3<f32>(view.clip_from_world[0].z, view.clip_from_world[1].z, view.clip_from_world[2].z));
    } else {
        V = normalize(view.world_position.xyz - world_position.xyz);
    }
    return V;
}

// Metals and light passing through the surface take their share away from
// the diffuse lobe.
fn calculate_diffuse_color(
    base_color: vec3<f32>,
    metallic: f32,
    specular_transmission: f32,
    diffuse_transmission: f32,
) -> vec3<f32> {
    return base_color * (1.0 - metallic) * (1.0 - specular_transmission) * (1.0 - diffuse_transmission);
}
