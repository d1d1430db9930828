// The G-buffer pixel: a lit fragment packed into four u32 words by the
// deferred prepass and unpacked by the deferred lighting and reflection
// passes. The words are a storage format several shaders share, so every
// bit is placed by hand:
//   r: base colour in gamma 2.2 (bytes 0-2, zero when unlit), perceptual roughness (byte 3)
//   g: emissive light as RGB9E5
//   b: reflectance, metallic, diffuse occlusion (bytes 0-2), clearcoat (bits 24-27) and
//      its roughness (bits 28-31, steps of 1/30 up to 0.5)
//   a: octahedral shading normal (two 12-bit unorms), deferred flags (byte 3)

import package::render::pbr_types::{PbrInput, pbr_input_new, STANDARD_MATERIAL_FLAGS_UNLIT_BIT};
import package::deferred::types::{
    deferred_flags_from_mesh_material_flags, mesh_material_flags_from_deferred_flags, pack_24bit_normal_and_flags,
    unpack_24bit_normal, unpack_flags, pack_unorm4x8_, unpack_unorm4x8_,
};
import package::render::rgb9e5::{vec3_to_rgb9e5_, rgb9e5_to_vec3_};
import package::render::mesh_view_bindings::view;
import package::render::pbr_functions::{calculate_view, calculate_diffuse_color};
import package::render::view_transformations::{position_ndc_to_world, frag_coord_to_ndc};
import volmar_render::utils::{octahedral_encode, octahedral_decode};
@if(PREPASS_PIPELINE) import package::prepass::io::{VertexOutput, FragmentOutput};
@if(PREPASS_PIPELINE && MOTION_VECTOR_PREPASS) import package::render::pbr_prepass_functions::calculate_motion_vector;

// Rec. 709 luminance: occlusion and reflectance keep one channel each.
const LUMINANCE_709 = vec3<f32>(0.2126, 0.7152, 0.0722);

fn deferred_gbuffer_from_pbr_input(in: PbrInput) -> vec4<u32> {
    let diffuse_occlusion = dot(in.diffuse_occlusion, LUMINANCE_709);
    let reflectance = dot(in.material.reflectance, LUMINANCE_709);
    let clearcoat = u32(round(saturate(in.material.clearcoat) * 15.0));
    let clearcoat_roughness = u32(round(clamp(in.material.clearcoat_perceptual_roughness, 0.0, 0.5) * 30.0));
    let props = pack_unorm4x8_(vec4<f32>(
        reflectance,
        in.material.metallic,
        diffuse_occlusion,
        f32(clearcoat | (clearcoat_roughness << 4u)) / 255.0,
    ));
    let flags = deferred_flags_from_mesh_material_flags(in.flags, in.material.flags);
    let octahedral_normal = octahedral_encode(normalize(in.N));
    // An unlit surface is stored as pure emission.
    var base_color_srgb = vec3<f32>(0.0);
    var emissive = in.material.emissive.rgb;
    if ((in.material.flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) != 0u) {
        emissive = in.material.base_color.rgb;
    } else {
        base_color_srgb = pow(in.material.base_color.rgb, vec3<f32>(1.0 / 2.2));
    }
    // Lightmapped light is baked into the emissive word, so that deferred
    // pixels match forward shading.
    let diffuse_color = calculate_diffuse_color(
        in.material.base_color.rgb,
        in.material.metallic,
        in.material.specular_transmission,
        in.material.diffuse_transmission,
    );
    emissive += in.lightmap_light * diffuse_color * view.exposure;
    return vec4<u32>(
        pack_unorm4x8_(vec4<f32>(base_color_srgb, in.material.perceptual_roughness)),
        vec3_to_rgb9e5_(emissive),
        props,
        pack_24bit_normal_and_flags(octahedral_normal, flags),
    );
}

// frag_coord.z is the pixel's depth. Every field the G-buffer does not hold
// keeps pbr_input_new's default.
fn pbr_input_from_deferred_gbuffer(frag_coord: vec4<f32>, gbuffer: vec4<u32>) -> PbrInput {
    var pbr = pbr_input_new();

    let flags = unpack_flags(gbuffer.a);
    let deferred_flags = mesh_material_flags_from_deferred_flags(flags);
    pbr.flags = deferred_flags.x;
    pbr.material.flags = deferred_flags.y;

    let base_rough = unpack_unorm4x8_(gbuffer.r);
    pbr.material.perceptual_roughness = base_rough.a;
    let emissive = rgb9e5_to_vec3_(gbuffer.g);
    if ((pbr.material.flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) != 0u) {
        pbr.material.base_color = vec4<f32>(emissive, 1.0);
        pbr.material.emissive = vec4<f32>(vec3<f32>(0.0), 0.0);
    } else {
        pbr.material.base_color = vec4<f32>(pow(base_rough.rgb, vec3<f32>(2.2)), 1.0);
        // Alpha 0: lighting adds it as it is, without the exposure weight.
        pbr.material.emissive = vec4<f32>(emissive, 0.0);
    }

    let props = unpack_unorm4x8_(gbuffer.b);
    pbr.material.reflectance = vec3<f32>(props.r);
    let clearcoat_byte = u32(round(props.a * 255.0));
    pbr.material.clearcoat = f32(clearcoat_byte & 0xFu) / 15.0;
    pbr.material.clearcoat_perceptual_roughness = f32(clearcoat_byte >> 4u) / 30.0;
    pbr.material.metallic = props.g;
    pbr.diffuse_occlusion = vec3<f32>(props.b);

    let N = octahedral_decode(unpack_24bit_normal(gbuffer.a));
    let world_position = vec4<f32>(position_ndc_to_world(frag_coord_to_ndc(frag_coord)), 1.0);
    let is_orthographic = view.clip_from_view[3].w == 1.0;
    let V = calculate_view(world_position, is_orthographic);

    pbr.frag_coord = frag_coord;
    pbr.world_normal = N;
    pbr.world_position = world_position;
    pbr.N = N;
    pbr.V = V;
    pbr.clearcoat_N = N;
    pbr.is_orthographic = is_orthographic;
    return pbr;
}

// The deferred prepass's targets: the G-buffer pixel and the lighting pass
// id; the normal target gets the interpolated geometric normal, not the
// normal-mapped one the G-buffer holds.
@if(PREPASS_PIPELINE && PREPASS_FRAGMENT && DEFERRED_PREPASS)
fn deferred_output(in: VertexOutput, pbr_input: PbrInput) -> FragmentOutput {
    var out: FragmentOutput;
    out.deferred = deferred_gbuffer_from_pbr_input(pbr_input);
    out.deferred_lighting_pass_id = pbr_input.material.deferred_lighting_pass_id;
    @if(NORMAL_PREPASS) {
        out.normal = vec4<f32>(in.world_normal * 0.5 + vec3<f32>(0.5), 1.0);
    }
    @if(MOTION_VECTOR_PREPASS) {
        out.motion_vector = calculate_motion_vector(in.world_position, in.previous_world_position);
    }
    return out;
}
