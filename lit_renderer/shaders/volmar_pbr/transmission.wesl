// Light through a specular-transmissive (glass-like) surface: the view ray
// is refracted through the material's thickness, the exit point projected
// into the view, and the scene behind read from the view's transmission
// texture, blurred by a rotated spiral of taps in proportion to roughness.
// Taps the depth prepass shows to be in front of the fragment are dropped,
// pulling the result towards the caller's transmitted environment light.
// Every read is an explicit mip-0 sample: the lighting calls this in
// non-uniform control flow.

import volmar_render::maths::PI;
import package::render::pbr_lighting::fresnel;
import package::render::utils::{interleaved_gradient_noise, SPIRAL_OFFSET_0_, SPIRAL_OFFSET_1_, SPIRAL_OFFSET_2_, SPIRAL_OFFSET_3_, SPIRAL_OFFSET_4_, SPIRAL_OFFSET_5_, SPIRAL_OFFSET_6_, SPIRAL_OFFSET_7_};
import package::render::mesh_view_bindings::{view, globals};
@if(VIEW_TRANSMISSION_TEXTURE) import package::render::mesh_view_bindings::{view_transmission_texture, view_transmission_sampler};
@if(VIEW_TRANSMISSION_TEXTURE && DEPTH_PREPASS) import package::prepass::utils::prepass_depth;
@if(VIEW_TRANSMISSION_TEXTURE && TONEMAP_IN_SHADER) import volmar_core_pipeline::tonemapping::approximate_inverse_tone_mapping;

// No blur at ior 1 (nothing bends), the material's roughness from 1.5 up.
fn ior_corrected_roughness(roughness: f32, ior: f32) -> f32 {
    return roughness * clamp(2.0 * ior - 2.0, 0.0, 1.0);
}

// Snell's law entering from index 1. Below ior 1 a grazing ray would be
// totally reflected and k negative; k is held at 0 so the direction stays a
// real (tangential) one instead of NaN.
fn transmission_refract(N: vec3<f32>, V: vec3<f32>, ior: f32) -> vec3<f32> {
    let eta = 1.0 / ior;
    let I = -V;
    let c = dot(N, I);
    let k = max(1.0 - eta * eta * (1.0 - c * c), 0.0);
    return eta * I - (eta * c + sqrt(k)) * N;
}

// Tap i of the blur pattern before the blur radius: even spiral points
// first, each further spiral smaller and a further fraction of a turn round.
fn transmission_tap_offset(i: u32, spirals: u32, angle0: f32, aspect: f32) -> vec2<f32> {
    let spiral = i >> 3u;
    let angle = (angle0 + f32(spiral) / f32(spirals)) * 2.0 * PI;
    let m = mat2x2<f32>(vec2<f32>(cos(angle), -sin(angle)), vec2<f32>(sin(angle), cos(angle)));
    var offset = SPIRAL_OFFSET_0_;
    switch i & 7u {
        case 1u: { offset = SPIRAL_OFFSET_2_; }
        case 2u: { offset = SPIRAL_OFFSET_4_; }
        case 3u: { offset = SPIRAL_OFFSET_6_; }
        case 4u: { offset = SPIRAL_OFFSET_1_; }
        case 5u: { offset = SPIRAL_OFFSET_3_; }
        case 6u: { offset = SPIRAL_OFFSET_5_; }
        case 7u: { offset = SPIRAL_OFFSET_7_; }
        default: {}
    }
    offset *= 1.0 - 0.5 * f32(spiral + 1u) / f32(spirals);
    return (m * offset) * vec2<f32>(1.0, aspect);
}

// As the blur grows towards 2 very bright samples are limited towards unit
// length; a zero sample stays zero.
fn transmission_firefly_clamp(rgb: vec3<f32>, blur_intensity: f32) -> vec3<f32> {
    if all(rgb == vec3<f32>(0.0)) {
        return rgb;
    }
    return min(rgb, normalize(rgb) / saturate(blur_intensity / 2.0));
}

@if(VIEW_TRANSMISSION_TEXTURE)
fn specular_transmissive_light(world_position: vec4<f32>, frag_coord: vec3<f32>, view_z: f32, N: vec3<f32>, V: vec3<f32>,
                               F0: vec3<f32>, ior: f32, thickness: f32, perceptual_roughness: f32,
                               specular_transmissive_color: vec3<f32>, transmitted_environment_light_specular: vec3<f32>) -> vec3<f32> {
    let T = transmission_refract(N, V, ior);

    // The exit point in the transmission texture, which may be larger than the view.
    let exit_position = world_position.xyz + T * thickness;
    let clip_exit_position = view.clip_from_world * vec4<f32>(exit_position, 1.0);
    let screen_space_exit_position = clip_exit_position.xy / clip_exit_position.w * vec2<f32>(0.5, -0.5) + 0.5;
    let offset_position = (screen_space_exit_position * view.viewport.zw + view.viewport.xy) /
                          vec2<f32>(textureDimensions(view_transmission_texture));

    let transmission_roughness = ior_corrected_roughness(perceptual_roughness, ior);
    var background_color: vec4<f32>;
    if transmission_roughness == 0.0 {
        background_color = fetch_transmissive_background_non_rough(offset_position, frag_coord);
    } else {
        background_color = fetch_transmissive_background(offset_position, frag_coord, view_z, transmission_roughness);
    }
    // The texture holds exposed colour; the caller exposes the sum again.
    background_color = vec4<f32>(background_color.rgb / view.exposure, background_color.a);

    let F = vec3<f32>(1.0) - fresnel(F0, dot(-N, T));
    return F * specular_transmissive_color * mix(transmitted_environment_light_specular, background_color.rgb, background_color.a);
}

@if(VIEW_TRANSMISSION_TEXTURE)
fn fetch_transmissive_background_non_rough(offset_position: vec2<f32>, frag_coord: vec3<f32>) -> vec4<f32> {
    var background_color = textureSampleLevel(view_transmission_texture, view_transmission_sampler, offset_position, 0.0);
    @if(DEPTH_PREPASS) {
        // Greater depth is nearer: the stored surface covers the fragment.
        let pixel = vec4<f32>(offset_position * view.viewport.zw, 0.0, 0.0);
        if prepass_depth(pixel, 0u) > frag_coord.z {
            background_color.a = 0.0;
        }
    }
    @if(TONEMAP_IN_SHADER) {
        background_color = approximate_inverse_tone_mapping(background_color, view.color_grading);
    }
    return background_color;
}

@if(VIEW_TRANSMISSION_TEXTURE)
fn fetch_transmissive_background(offset_position: vec2<f32>, frag_coord: vec3<f32>, view_z: f32, transmission_roughness: f32) -> vec4<f32> {
    let aspect = view.viewport.z / view.viewport.w;
    // Grows with the square of the roughness, shrinks with distance.
    let blur_intensity = (transmission_roughness * transmission_roughness) / -view_z;
    // The mesh pipeline defines the tap count as a signed integer; the tap
    // arithmetic below is unsigned.
    let num_taps = u32(constants::SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS);
    let num_spirals = (num_taps >> 3u) + select(0u, 1u, (num_taps & 7u) != 0u);

    // Pixel parity, alternating every frame under temporal jitter.
    var frame = 0u;
    var checker = f32((i32(frag_coord.x) + i32(frag_coord.y)) % 2);
    @if(TEMPORAL_JITTER) {
        frame = globals.frame_count;
        checker = f32((i32(frag_coord.x) + i32(frag_coord.y) + i32(globals.frame_count)) % 2);
    }
    let angle0 = interleaved_gradient_noise(frag_coord.xy, frame);

    var result = vec4<f32>(0.0);
    for (var i: u32 = 0u; i < num_taps; i = i + 1u) {
        let rotated_offset = transmission_tap_offset(i, num_spirals, angle0, aspect);
        let modified_offset_position = offset_position + rotated_offset * blur_intensity * (1.0 - checker * 0.1);
        var tap = textureSampleLevel(view_transmission_texture, view_transmission_sampler, modified_offset_position, 0.0);
        @if(DEPTH_PREPASS) {
            let pixel = vec4<f32>(modified_offset_position * view.viewport.zw, 0.0, 0.0);
            if prepass_depth(pixel, 0u) > frag_coord.z {
                tap = vec4<f32>(0.0);
            }
        }
        result += vec4<f32>(transmission_firefly_clamp(tap.rgb, blur_intensity), tap.a);
    }
    result /= f32(num_taps);
    @if(TONEMAP_IN_SHADER) {
        result = approximate_inverse_tone_mapping(result, view.color_grading);
    }
    return result;
}
