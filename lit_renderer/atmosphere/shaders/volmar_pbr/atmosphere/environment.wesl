// The sky probe: every texel of the six cube faces holds the sky-view
// table's light in its direction, seen from the view's camera (the ground's
// reflection below the horizon, no sun disk, no exposure). The cube is
// written as a 2D array, the face taken from the dispatch's z.
//
// Lanes past the face's edge read the table at a clamped texel and store
// nothing: Mesa's CPU device faults on table reads inside a branch whose
// lanes diverge (see raymarch_atmosphere).

import package::atmosphere::functions::{get_view_position, sample_sky_view_lut, direction_world_to_atmosphere};
import package::render::utils::sample_cube_dir;

@group(0) @binding(13) var environment_out: texture_storage_2d_array<rgba16float, write>;

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) idx: vec3<u32>) {
    let size = textureDimensions(environment_out);
    let face = idx.z;
    let inside = idx.x < size.x && idx.y < size.y && face < 6u;
    let texel = min(idx.xy, size - vec2<u32>(1u));
    let uv = (vec2<f32>(texel) + 0.5) / vec2<f32>(size);
    // The cube convention is left-handed: z flips.
    var ray_dir_ws = sample_cube_dir(uv, min(face, 5u));
    ray_dir_ws.z = -ray_dir_ws.z;
    let world_pos = get_view_position();
    let r = length(world_pos);
    let inscattering = sample_sky_view_lut(r, direction_world_to_atmosphere(ray_dir_ws));
    if inside {
        textureStore(environment_out, texel, face, vec4<f32>(inscattering, 1.0));
    }
}
