// The distance-fog laws the lit shaders apply after lighting, each taking
// the view's Fog record, the lit colour, the fragment's distance from the
// camera and the directional in-scattering gathered for it, and returning
// the fogged colour (alpha kept). The exponentials are 1 - 1 / exp(x), so
// the C++ port rounds the same way. Nothing guards start >= end or
// negative densities: such records give what the formulas give.

import package::render::mesh_view_types::Fog;

// The base colour, tinted towards the directional lights when the record's
// directional colour has a positive alpha.
fn scattering_adjusted_fog_color(fog_params: Fog, scattering: vec3<f32>) -> vec4<f32> {
    if fog_params.directional_light_color.a > 0.0 {
        return vec4<f32>(fog_params.base_color.rgb + scattering * fog_params.directional_light_color.rgb * fog_params.directional_light_color.a,
                         fog_params.base_color.a);
    }
    return fog_params.base_color;
}

// be.x start, be.y end: none before start, all of the fog alpha from end on.
fn linear_fog(fog_params: Fog, input_color: vec4<f32>, distance: f32, scattering: vec3<f32>) -> vec4<f32> {
    var fog_color = scattering_adjusted_fog_color(fog_params, scattering);
    let start = fog_params.be.x;
    let end = fog_params.be.y;
    fog_color.a *= 1.0 - clamp((end - distance) / (end - start), 0.0, 1.0);
    return vec4<f32>(mix(input_color.rgb, fog_color.rgb, fog_color.a), input_color.a);
}

// be.x density.
fn exponential_fog(fog_params: Fog, input_color: vec4<f32>, distance: f32, scattering: vec3<f32>) -> vec4<f32> {
    var fog_color = scattering_adjusted_fog_color(fog_params, scattering);
    fog_color.a *= 1.0 - 1.0 / exp(distance * fog_params.be.x);
    return vec4<f32>(mix(input_color.rgb, fog_color.rgb, fog_color.a), input_color.a);
}

// be.x density, applied squared: slower than exponential below
// distance * density = 1, faster beyond.
fn exponential_squared_fog(fog_params: Fog, input_color: vec4<f32>, distance: f32, scattering: vec3<f32>) -> vec4<f32> {
    var fog_color = scattering_adjusted_fog_color(fog_params, scattering);
    let distance_density = distance * fog_params.be.x;
    fog_color.a *= 1.0 - 1.0 / exp(distance_density * distance_density);
    return vec4<f32>(mix(input_color.rgb, fog_color.rgb, fog_color.a), input_color.a);
}

// Per channel: be extinction dims the surface, bi in-scattering adds fog.
fn atmospheric_fog(fog_params: Fog, input_color: vec4<f32>, distance: f32, scattering: vec3<f32>) -> vec4<f32> {
    let fog_color = scattering_adjusted_fog_color(fog_params, scattering);
    let extinction_factor = 1.0 - 1.0 / exp(distance * fog_params.be);
    let inscattering_factor = 1.0 - 1.0 / exp(distance * fog_params.bi);
    return vec4<f32>(input_color.rgb * (1.0 - extinction_factor * fog_color.a)
                     + fog_color.rgb * inscattering_factor * fog_color.a, input_color.a);
}
