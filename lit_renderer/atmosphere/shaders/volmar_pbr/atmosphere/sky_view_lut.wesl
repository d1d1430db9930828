// The sky-view table: in-scattered light of every directional light along
// each (zenith, azimuth) of the view's horizon frame, with the ground's
// reflection, from the camera's position.

import package::atmosphere::bindings::settings;
import package::atmosphere::functions::{get_view_position, sky_view_lut_uv_to_zenith_azimuth, zenith_azimuth_to_ray_dir, direction_atmosphere_to_world, max_atmosphere_distance, raymarch_atmosphere};

@group(0) @binding(13) var sky_view_lut_out: texture_storage_2d<rgba16float, write>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) idx: vec3<u32>) {
    let size = settings.sky_view_lut_size;
    if idx.x >= size.x || idx.y >= size.y {
        return;
    }
    let uv = vec2<f32>(idx.xy) / vec2<f32>(size);
    let cam_pos = get_view_position();
    let r = length(cam_pos);
    let zenith_azimuth = sky_view_lut_uv_to_zenith_azimuth(r, uv);
    let ray_dir_as = zenith_azimuth_to_ray_dir(zenith_azimuth.x, zenith_azimuth.y);
    let ray_dir_ws = direction_atmosphere_to_world(ray_dir_as);
    let mu = dot(ray_dir_ws, normalize(cam_pos));
    let t_max = max_atmosphere_distance(r, mu);
    let result = raymarch_atmosphere(cam_pos, ray_dir_ws, t_max, settings.sky_view_lut_samples, uv, true);
    textureStore(sky_view_lut_out, idx.xy, vec4<f32>(result.inscattering, 1.0));
}
