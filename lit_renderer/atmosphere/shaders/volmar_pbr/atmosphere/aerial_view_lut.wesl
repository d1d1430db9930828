// The aerial-view volume: per screen texel and depth slice, the natural
// logarithm of the in-scattered light from the camera to the slice's far
// end (each channel at least 1e-6), so the sky pass interpolates an
// exponential quantity linearly. No ground, no transmittance.

import package::atmosphere::bindings::settings;
import package::atmosphere::functions::{get_view_position, uv_to_ray_direction, sample_density_lut, sample_local_inscattering, MIDPOINT_RATIO, MIN_EXTINCTION, ABSORPTION_DENSITY, SCATTERING_DENSITY};

@group(0) @binding(13) var aerial_view_lut_out: texture_storage_3d<rgba16float, write>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) idx: vec3<u32>) {
    let size = settings.aerial_view_lut_size;
    if idx.x >= size.x || idx.y >= size.y {
        return;
    }
    let uv = (vec2<f32>(idx.xy) + 0.5) / vec2<f32>(size.xy);
    let ray_dir = uv_to_ray_direction(uv);
    let world_pos = get_view_position();
    let max_distance = settings.aerial_view_lut_max_distance;
    let slices = f32(size.z);
    let steps = f32(settings.aerial_view_lut_samples);
    var total_inscattering = vec3<f32>(0.0);
    var throughput = vec3<f32>(1.0);
    var prev_t = 0.0;
    for (var slice_i = 0u; slice_i < size.z; slice_i++) {
        for (var step_i = 0u; step_i < settings.aerial_view_lut_samples; step_i++) {
            let t_i = max_distance * (f32(slice_i) + (f32(step_i) + MIDPOINT_RATIO) / steps) / slices;
            let dt = t_i - prev_t;
            prev_t = t_i;
            let sample_pos = world_pos + ray_dir * t_i;
            let local_r = length(sample_pos);
            let absorption = sample_density_lut(local_r, ABSORPTION_DENSITY);
            let scattering = sample_density_lut(local_r, SCATTERING_DENSITY);
            let extinction = absorption + scattering;
            let sample_transmittance = exp(-extinction * dt);
            let inscattering = sample_local_inscattering(scattering, ray_dir, sample_pos);
            total_inscattering += throughput * (inscattering - inscattering * sample_transmittance) / max(extinction, MIN_EXTINCTION);
            throughput *= sample_transmittance;
            if all(throughput < vec3<f32>(0.001)) {
                break;
            }
        }
        textureStore(aerial_view_lut_out, vec3<u32>(idx.xy, slice_i), vec4<f32>(log(max(total_inscattering, vec3<f32>(1e-6))), 0.0));
    }
}
