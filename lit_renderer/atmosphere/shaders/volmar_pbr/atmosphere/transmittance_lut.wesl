// The transmittance table: from radius r along zenith cosine mu to the top
// of the atmosphere (or to the ground when the ray hits it).

import package::atmosphere::bindings::settings;
import package::atmosphere::bruneton_functions::{transmittance_lut_uv_to_r_mu, get_local_r};
import package::atmosphere::functions::{sample_density_lut, max_atmosphere_distance, MIDPOINT_RATIO, ABSORPTION_DENSITY, SCATTERING_DENSITY};

@group(0) @binding(13) var transmittance_lut_out: texture_storage_2d<rgba16float, write>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) idx: vec3<u32>) {
    let size = settings.transmittance_lut_size;
    if idx.x >= size.x || idx.y >= size.y {
        return;
    }
    let uv = (vec2<f32>(idx.xy) + 0.5) / vec2<f32>(size);
    let r_mu = transmittance_lut_uv_to_r_mu(uv);
    let r = r_mu.x;
    let mu = r_mu.y;
    let t_max = max_atmosphere_distance(r, mu);
    let sample_count = f32(settings.transmittance_lut_samples);
    var optical_depth = vec3<f32>(0.0);
    var prev_t = 0.0;
    for (var i = 0u; i < settings.transmittance_lut_samples; i++) {
        let t_i = t_max * (f32(i) + MIDPOINT_RATIO) / sample_count;
        let dt = t_i - prev_t;
        prev_t = t_i;
        let r_i = get_local_r(r, mu, t_i);
        let extinction = sample_density_lut(r_i, ABSORPTION_DENSITY) + sample_density_lut(r_i, SCATTERING_DENSITY);
        optical_depth += extinction * dt;
    }
    textureStore(transmittance_lut_out, idx.xy, vec4<f32>(exp(-optical_depth), 1.0));
}
