// The sky and the aerial perspective, drawn over the opaque image. Where the
// depth buffer holds its cleared 0 the pixel is sky: the sky-view table's
// in-scattering plus the sun disks seen through the transmittance towards
// space. Elsewhere it is the air between the camera and the surface: the
// aerial-view volume's in-scattering and the transmittance of that segment.
// In ray-marched mode both come from a march of the pixel's ray instead.
// In-scattering is scaled by the view's exposure (the tables hold unexposed
// light).
//
// The blend state folds the result in: colour x transmittance +
// in-scattering. With DUAL_SOURCE_BLENDING the transmittance is the second
// blend source, per channel; without it alpha carries its mean.
//
// Mesa's CPU device faults on a loop inside a branch whose lanes diverge
// (see raymarch_atmosphere), so sky and geometry pixels share one march
// whose end and ground switch are chosen per pixel, and the sun, whose
// disks loop over the lights, is taken for every pixel and weighted.

@if(DUAL_SOURCE_BLENDING) enable dual_source_blending;

import package::atmosphere::bindings::{settings, view};
import package::atmosphere::functions::{get_view_position, uv_to_ray_direction, uv_to_ndc, ndc_to_camera_dist, sample_sun_radiance, sample_sky_view_lut, sample_aerial_view_lut, direction_world_to_atmosphere, max_atmosphere_distance, raymarch_atmosphere};
import package::atmosphere::bruneton_functions::{sample_transmittance_lut, sample_transmittance_lut_segment};
import volmar_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput;

@if(MULTISAMPLED) @group(0) @binding(13) var depth_texture: texture_depth_multisampled_2d;
@else @group(0) @binding(13) var depth_texture: texture_depth_2d;

@if(DUAL_SOURCE_BLENDING)
struct RenderSkyOutput {
    @location(0) @blend_src(0) inscattering: vec4<f32>,
    @location(0) @blend_src(1) transmittance: vec4<f32>,
}
@else
struct RenderSkyOutput {
    @location(0) inscattering: vec4<f32>,
}

@fragment
fn main(in: FullscreenVertexOutput) -> RenderSkyOutput {
    let depth = textureLoad(depth_texture, vec2<i32>(in.position.xy), 0);
    let uv = in.uv;
    let ray_dir_ws = uv_to_ray_direction(uv);
    let world_pos = get_view_position();
    let r = length(world_pos);
    let up = normalize(world_pos);
    let mu = dot(ray_dir_ws, up);
    let is_sky = depth == 0.0;
    let raymarched = settings.rendering_method == 1u;

    // The surface distance of a sky pixel would be the infinite far plane's:
    // it is measured at a tiny depth instead and zeroed, so that nothing
    // here is infinite or NaN.
    let t_surface = select(ndc_to_camera_dist(vec3<f32>(uv_to_ndc(uv), max(depth, 1e-7))), 0.0, is_sky);
    let sky_transmittance = sample_transmittance_lut(r, mu);
    let aerial_transmittance = sample_transmittance_lut_segment(r, mu, t_surface);
    let sky_inscattering = sample_sky_view_lut(r, direction_world_to_atmosphere(ray_dir_ws));
    let aerial_inscattering = sample_aerial_view_lut(uv, t_surface);
    // The march runs in both modes (one step in table mode), so that no loop
    // sits in a branch.
    let t_max = select(t_surface, max_atmosphere_distance(r, mu), is_sky);
    let march = raymarch_atmosphere(world_pos, ray_dir_ws, t_max, select(1u, settings.sky_max_samples, raymarched), uv, is_sky);
    var inscattering = select(select(aerial_inscattering, sky_inscattering, is_sky), march.inscattering, raymarched);
    let transmittance = select(select(aerial_transmittance, sky_transmittance, is_sky), march.transmittance, raymarched);
    // Sun disks only over the sky, seen through the air towards space.
    inscattering += select(vec3<f32>(0.0), sample_sun_radiance(ray_dir_ws) * transmittance, is_sky);
    inscattering *= view.exposure;

    @if(DUAL_SOURCE_BLENDING) {
        return RenderSkyOutput(vec4<f32>(inscattering, 0.0), vec4<f32>(transmittance, 1.0));
    }
    @else {
        let mean_transmittance = (transmittance.r + transmittance.g + transmittance.b) / 3.0;
        return RenderSkyOutput(vec4<f32>(inscattering, mean_transmittance));
    }
}
