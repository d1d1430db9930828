// Forward fragment of the hair material (hair cards, the scalp shell and
// wardrobe hair): the standard material's lighting, then a pair of strand
// highlights along the hair's tangent from each directional light.
//
// sheen (binding 100 of the material group):
//   x  strength of the primary highlight (the light's colour);
//   y  its shift along the strand: the highlight's tangent is tilted
//      towards the normal by y, the secondary's away from it by 2y;
//   z  strength of the secondary highlight, tinted by the hair colour;
//   w  sharpness scale of both highlights (exponents 96w and 24w): 1 on the
//      scalp shell and wardrobe hair, 0.6 on the coarser cards.
// Per unit of light colour the highlights are weighed by the cuticle's
// reflectance and the view's exposure (hair_highlights). They are not
// shadowed: the cards are thin and face the light from all sides, a shadow
// lookup per card pixel costs more than it shows.
//
// Coverage: with HAIR_ALPHA_TO_COVERAGE (multisampled main passes) the mask
// cutoff is not applied; the texture's alpha leaves the shader as it is and
// the pipeline turns it into sample coverage. Without it the standard mask
// discard holds (alpha below the cutoff is not drawn, the rest opaque).
import constants::MATERIAL_BIND_GROUP;
import volmar_pbr::render::forward_io::{VertexOutput, FragmentOutput};
import volmar_pbr::render::mesh_view_bindings::{view, lights};
import volmar_pbr::render::pbr_fragment::pbr_input_from_standard_material;
import volmar_pbr::render::pbr_functions::{alpha_discard, apply_pbr_lighting, main_pass_post_lighting_processing};
import volmar_pbr::render::pbr_types::{PbrInput, STANDARD_MATERIAL_FLAGS_UNLIT_BIT};

@group(MATERIAL_BIND_GROUP) @binding(100) var<uniform> sheen: vec4<f32>;

const PRIMARY_EXPONENT: f32 = 96.0;
const SECONDARY_EXPONENT: f32 = 24.0;

// The strand direction: the mesh tangent where there is one, else the
// world's down direction laid into the surface (hair hangs).
fn strand_tangent(in: VertexOutput, n: vec3<f32>) -> vec3<f32> {
    var t = vec3<f32>(0.0, -1.0, 0.0);
    @if(VERTEX_TANGENTS) {
        t = in.world_tangent.xyz;
    }
    let along = t - n * dot(t, n);
    if dot(along, along) < 1e-8 {
        return normalize(cross(n, vec3<f32>(1.0, 0.0, 0.0)));
    }
    return normalize(along);
}

// A highlight of a strand with tangent t: strongest where the half vector
// is perpendicular to the strand.
fn strand_highlight(t: vec3<f32>, n: vec3<f32>, shift: f32, h: vec3<f32>, exponent: f32) -> f32 {
    let shifted = normalize(t + n * shift);
    let c = dot(shifted, h);
    let s = sqrt(max(1.0 - c * c, 0.0));
    return pow(s, exponent);
}

// Both highlights of one light (direction l towards it, view v) over a
// strand of tangent t and normal n, per unit of light colour.
fn strand_highlights(s: vec4<f32>, t: vec3<f32>, n: vec3<f32>, v: vec3<f32>, l: vec3<f32>, hair_color: vec3<f32>) -> vec3<f32> {
    let sharpness = max(s.w, 0.05);
    let n_dot_l = clamp(dot(n, l), 0.0, 1.0);
    let h = normalize(l + v);
    let primary = s.x * strand_highlight(t, n, s.y, h, PRIMARY_EXPONENT * sharpness);
    let secondary = s.z * strand_highlight(t, n, -2.0 * s.y, h, SECONDARY_EXPONENT * sharpness);
    return (vec3<f32>(primary) + secondary * hair_color) * n_dot_l;
}

// The highlights as the lit colour adds them: a light's colour is its
// illuminance (tens of thousands in daylight), so the strand lobe is weighed
// by the cuticle's reflectance at normal incidence (from the material's ior,
// 0.04 for 1.5) and by the view's exposure, as apply_pbr_lighting weighs its
// own light. Without both a sunlit strand overflows half float and the hair
// tonemaps to white with black (NaN) specks.
fn hair_highlights(pbr: PbrInput, t: vec3<f32>) -> vec3<f32> {
    let r = (pbr.material.ior - 1.0) / (pbr.material.ior + 1.0);
    let f0 = r * r;
    var out = vec3<f32>(0.0);
    for (var i = 0u; i < lights.n_directional_lights; i = i + 1u) {
        let l = lights.directional_lights[i].direction_to_light;
        out = out + strand_highlights(sheen, t, pbr.N, pbr.V, l, pbr.material.base_color.rgb) *
                        lights.directional_lights[i].color.rgb;
    }
    return out * (f0 * view.exposure);
}

@fragment
fn fragment(in: VertexOutput, @builtin(front_facing) is_front: bool) -> FragmentOutput {
    var pbr = pbr_input_from_standard_material(in, is_front);
    @if(!HAIR_ALPHA_TO_COVERAGE) {
        pbr.material.base_color = alpha_discard(pbr.material.flags, pbr.material.alpha_cutoff, pbr.material.base_color);
    }
    var out: FragmentOutput;
    if ((pbr.material.flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) == 0u) {
        out.color = apply_pbr_lighting(pbr);
        let t = strand_tangent(in, pbr.N);
        out.color = vec4<f32>(out.color.rgb + hair_highlights(pbr, t), out.color.a);
    } else {
        out.color = pbr.material.base_color;
    }
    out.color = main_pass_post_lighting_processing(pbr, out.color);
    @if(HAIR_ALPHA_TO_COVERAGE) {
        out.color.a = clamp(pbr.material.base_color.a, 0.0, 1.0);
    }
    return out;
}
