// The multiple-scattering factor psi_ms per (r, mu of the light): 64
// directions per texel, one per invocation of the workgroup, summed by a
// tree in workgroup memory; psi_ms = L / (1 - F), the series of all orders.
// settings.multiscattering_lut_dirs is not read: the count is the
// workgroup's depth.

import volmar_render::maths::{PI, PI_2};
import package::atmosphere::bindings::{atmosphere, settings};
import package::atmosphere::bruneton_functions::{ray_intersects_ground, sample_transmittance_lut, get_local_r};
import package::atmosphere::functions::{multiscattering_lut_uv_to_r_mu, sample_density_lut, max_atmosphere_distance, get_local_up, MIN_EXTINCTION, FRAC_4_PI, ABSORPTION_DENSITY, SCATTERING_DENSITY};

@group(0) @binding(13) var multiscattering_lut_out: texture_storage_2d<rgba16float, write>;

const SPHERE_SAMPLES: u32 = 64u;
const R2_ALPHA: vec2<f32> = vec2<f32>(1.3247179572447460259609088, 1.7548776662466927600495087);

var<workgroup> multi_scat_shared_mem: array<vec3<f32>, 64>;
var<workgroup> l_shared_mem: array<vec3<f32>, 64>;

// Lambert equal-area projection of an R2 low-discrepancy point.
fn sample_sphere(sample_index: u32) -> vec3<f32> {
    let q = fract(0.5 + f32(sample_index) * R2_ALPHA);
    let phi = PI_2 * q.y;
    let sin_lambda = 2.0 * q.x - 1.0;
    let cos_lambda = sqrt(1.0 - sin_lambda * sin_lambda);
    return vec3<f32>(cos_lambda * cos(phi), cos_lambda * sin(phi), sin_lambda);
}

@compute @workgroup_size(1, 1, 64)
fn main(@builtin(global_invocation_id) global_id: vec3<u32>, @builtin(local_invocation_id) local_id: vec3<u32>) {
    let size = settings.multiscattering_lut_size;
    let uv = (vec2<f32>(global_id.xy) + 0.5) / vec2<f32>(size);
    let r_mu = multiscattering_lut_uv_to_r_mu(uv);
    let r = r_mu.x;
    let light_dir = normalize(vec3<f32>(0.0, r_mu.y, -1.0));
    let z = local_id.z;

    let ray_dir = sample_sphere(z);
    let mu_view = ray_dir.y;
    let t_max = max_atmosphere_distance(r, mu_view);
    let dt = t_max / f32(settings.multiscattering_lut_samples);
    var throughput = vec3<f32>(1.0);
    var optical_depth = vec3<f32>(0.0);
    var f_ms = vec3<f32>(0.0);
    var l_2 = vec3<f32>(0.0);
    for (var i = 0u; i < settings.multiscattering_lut_samples; i++) {
        let t_i = dt * (f32(i) + 0.5);
        let local_r = get_local_r(r, mu_view, t_i);
        let local_up = get_local_up(r, t_i, ray_dir);
        let absorption = sample_density_lut(local_r, ABSORPTION_DENSITY);
        let scattering = sample_density_lut(local_r, SCATTERING_DENSITY);
        let extinction = absorption + scattering;
        let sample_transmittance = exp(-extinction * dt);
        optical_depth += extinction * dt;
        f_ms += throughput * (scattering - scattering * sample_transmittance) / max(extinction, MIN_EXTINCTION);
        let mu_light = dot(light_dir, local_up);
        var shadow = vec3<f32>(0.0);
        if !ray_intersects_ground(local_r, mu_light) {
            shadow = sample_transmittance_lut(local_r, mu_light);
        }
        let s = scattering * shadow * FRAC_4_PI;
        l_2 += throughput * (s - s * sample_transmittance) / max(extinction, MIN_EXTINCTION);
        throughput *= sample_transmittance;
        if all(throughput < vec3<f32>(0.001)) {
            break;
        }
    }
    if ray_intersects_ground(r, mu_view) {
        let up = get_local_up(r, t_max, ray_dir);
        let mu_light = dot(light_dir, up);
        l_2 += sample_transmittance_lut(atmosphere.inner_radius, mu_light) * exp(-optical_depth) * max(mu_light, 0.0) *
               atmosphere.ground_albedo;
    }

    let weight = 4.0 * PI / f32(SPHERE_SAMPLES);
    multi_scat_shared_mem[z] = f_ms * weight;
    l_shared_mem[z] = l_2 * weight;
    workgroupBarrier();
    for (var step = SPHERE_SAMPLES >> 1u; step > 0u; step >>= 1u) {
        if z < step {
            multi_scat_shared_mem[z] += multi_scat_shared_mem[z + step];
            l_shared_mem[z] += l_shared_mem[z + step];
        }
        workgroupBarrier();
    }
    if z > 0u || global_id.x >= size.x || global_id.y >= size.y {
        return;
    }
    let f = multi_scat_shared_mem[0] * FRAC_4_PI;
    let l = l_shared_mem[0] * FRAC_4_PI;
    let psi_ms = l / (1.0 - f);
    textureStore(multiscattering_lut_out, global_id.xy, vec4<f32>(psi_ms, 1.0));
}
