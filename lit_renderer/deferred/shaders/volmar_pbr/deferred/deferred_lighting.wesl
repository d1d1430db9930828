// The deferred lighting pass: one full-screen triangle per camera, drawn at
// depth (the camera's pass id) / 255 and tested Equal against the view's
// lighting-id depth texture, so only the pixels whose material uses this
// camera's pass id are shaded. Each pixel is rebuilt from its G-buffer texel
// and lit as the forward pass lights a fragment.
//
// The G-buffer here never packs depth (no target stores it there), so the
// pixel's depth comes from the depth prepass when the view has one, else it
// reads as the far plane.

import package::render::mesh_view_bindings::deferred_prepass_texture;
import package::render::pbr_types::STANDARD_MATERIAL_FLAGS_UNLIT_BIT;
import package::render::pbr_functions::{apply_pbr_lighting, main_pass_post_lighting_processing};
import package::deferred::functions::pbr_input_from_deferred_gbuffer;
@if(DEPTH_PREPASS) import package::render::mesh_view_bindings::depth_prepass_texture;
@if(SCREEN_SPACE_AMBIENT_OCCLUSION) import package::render::mesh_view_bindings::{view, screen_space_ambient_occlusion_texture};
@if(SCREEN_SPACE_AMBIENT_OCCLUSION) import package::ssao::utils::ssao_multibounce;
@if(SCREEN_SPACE_AMBIENT_OCCLUSION) import package::render::pbr_lighting::perceptualRoughnessToRoughness;
@if(SCREEN_SPACE_AMBIENT_OCCLUSION) import package::render::pbr_fragment::specular_occlusion_from_ao;

struct PbrDeferredLightingDepthId {
    depth_id: u32,
    @if(SIXTEEN_BYTE_ALIGNMENT) _webgl2_padding_0: f32,
    @if(SIXTEEN_BYTE_ALIGNMENT) _webgl2_padding_1: f32,
    @if(SIXTEEN_BYTE_ALIGNMENT) _webgl2_padding_2: f32,
}
@group(2) @binding(0) var<uniform> depth_id: PbrDeferredLightingDepthId;

struct FullscreenVertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
}

// Vertices 0, 1, 2 at uv (0, 0), (0, 2), (2, 0): one triangle over the
// whole target.
@vertex
fn vertex(@builtin(vertex_index) vertex_index: u32) -> FullscreenVertexOutput {
    let uv = vec2<f32>(f32(vertex_index >> 1u), f32(vertex_index & 1u)) * 2.0;
    let clip_position = vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, f32(depth_id.depth_id) / 255.0, 1.0);
    return FullscreenVertexOutput(clip_position, uv);
}

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    var frag_coord = vec4<f32>(in.position.xy, 0.0, 0.0);
    let pixel = vec2<i32>(floor(in.position.xy));
    let deferred_data = textureLoad(deferred_prepass_texture, pixel, 0);
    @if(DEPTH_PREPASS) {
        frag_coord.z = textureLoad(depth_prepass_texture, pixel, 0);
    }
    var pbr_input = pbr_input_from_deferred_gbuffer(frag_coord, deferred_data);

    var output_color = vec4<f32>(0.0);
    if ((pbr_input.material.flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) == 0u) {
        @if(SCREEN_SPACE_AMBIENT_OCCLUSION) {
            let ao = textureLoad(screen_space_ambient_occlusion_texture, vec2<i32>(in.position.xy - view.viewport.xy), 0).r;
            let ao_multibounce = ssao_multibounce(ao, pbr_input.material.base_color.rgb);
            pbr_input.diffuse_occlusion = min(pbr_input.diffuse_occlusion, ao_multibounce);
            let NdotV = max(dot(pbr_input.N, pbr_input.V), 0.0001);
            let roughness = perceptualRoughnessToRoughness(pbr_input.material.perceptual_roughness);
            pbr_input.specular_occlusion = specular_occlusion_from_ao(NdotV, ao, roughness);
        }
        output_color = apply_pbr_lighting(pbr_input);
    } else {
        output_color = pbr_input.material.base_color;
    }
    return main_pass_post_lighting_processing(pbr_input, output_color);
}
