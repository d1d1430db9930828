// The transmittance table's mapping and the distances to the atmosphere's
// two spheres, after the precomputed-scattering method of 2008 (its
// section 4): more texels near the ground, none wasted past the horizon.

import package::atmosphere::types::Atmosphere;
import package::atmosphere::bindings::{atmosphere, transmittance_lut, atmosphere_lut_sampler};

fn distance_to_top_atmosphere_boundary(r: f32, mu: f32) -> f32 {
    return distance_to_top_atmosphere_boundary_of(atmosphere, r, mu);
}

// The forms of a given atmosphere, for shaders that bind its record
// elsewhere than this library's group (the lit shading's view bindings).
fn distance_to_top_atmosphere_boundary_of(atm: Atmosphere, r: f32, mu: f32) -> f32 {
    let discriminant = r * r * (mu * mu - 1.0) + atm.outer_radius * atm.outer_radius;
    return max(-r * mu + sqrt(max(discriminant, 0.0)), 0.0);
}

fn transmittance_lut_r_mu_to_uv_of(atm: Atmosphere, r: f32, mu: f32) -> vec2<f32> {
    let h = sqrt(atm.outer_radius * atm.outer_radius - atm.inner_radius * atm.inner_radius);
    let rho = sqrt(max(r * r - atm.inner_radius * atm.inner_radius, 0.0));
    let d = distance_to_top_atmosphere_boundary_of(atm, r, mu);
    let d_min = atm.outer_radius - r;
    let d_max = rho + h;
    return vec2<f32>((d - d_min) / (d_max - d_min), rho / h);
}

fn distance_to_bottom_atmosphere_boundary(r: f32, mu: f32) -> f32 {
    let discriminant = r * r * (mu * mu - 1.0) + atmosphere.inner_radius * atmosphere.inner_radius;
    return max(-r * mu - sqrt(max(discriminant, 0.0)), 0.0);
}

fn ray_intersects_ground(r: f32, mu: f32) -> bool {
    return mu < 0.0 && r * r * (mu * mu - 1.0) + atmosphere.inner_radius * atmosphere.inner_radius >= 0.0;
}

fn transmittance_lut_r_mu_to_uv(r: f32, mu: f32) -> vec2<f32> {
    return transmittance_lut_r_mu_to_uv_of(atmosphere, r, mu);
}

// (r, mu) of a texel position; mu is 1 where the distance is 0.
fn transmittance_lut_uv_to_r_mu(uv: vec2<f32>) -> vec2<f32> {
    let h = sqrt(atmosphere.outer_radius * atmosphere.outer_radius - atmosphere.inner_radius * atmosphere.inner_radius);
    let rho = h * uv.y;
    let r = sqrt(rho * rho + atmosphere.inner_radius * atmosphere.inner_radius);
    let d_min = atmosphere.outer_radius - r;
    let d_max = rho + h;
    let d = d_min + uv.x * (d_max - d_min);
    var mu = 1.0;
    if d != 0.0 {
        mu = (h * h - rho * rho - d * d) / (2.0 * r * d);
    }
    return vec2<f32>(r, clamp(mu, -1.0, 1.0));
}

fn sample_transmittance_lut(r: f32, mu: f32) -> vec3<f32> {
    let uv = transmittance_lut_r_mu_to_uv(r, mu);
    return textureSampleLevel(transmittance_lut, atmosphere_lut_sampler, uv, 0.0).rgb;
}

fn get_local_r(r: f32, mu: f32, t: f32) -> f32 {
    return sqrt(t * t + 2.0 * r * mu * t + r * r);
}

// Transmittance from the ray's origin to the point at distance t: the
// ratio of the two table reads towards space, or, for a ray that hits the
// ground, towards the ground. Both reads are taken for every lane and the
// pair chosen by select: Mesa's CPU device (lavapipe 22.3) faults on
// texture reads inside a branch whose lanes diverge.
fn sample_transmittance_lut_segment(r: f32, mu: f32, t: f32) -> vec3<f32> {
    let r_t = get_local_r(r, mu, t);
    let mu_t = clamp((r * mu + t) / r_t, -1.0, 1.0);
    let ground = ray_intersects_ground(r, mu);
    let numerator = sample_transmittance_lut(select(r, r_t, ground), select(mu, -mu_t, ground));
    let denominator = sample_transmittance_lut(select(r_t, r, ground), select(mu_t, -mu, ground));
    return min(numerator / denominator, vec3<f32>(1.0));
}
