// Forward fragment of the Reflections material: the standard material's
// lighting, then the baked city reflections, the wet-road film, thin-glass
// alpha and clear lamp lenses.
import constants::MATERIAL_BIND_GROUP;
import volmar_pbr::decal::clustered::apply_decals;
import volmar_pbr::render::forward_io::{VertexOutput, FragmentOutput};
import volmar_pbr::render::pbr_fragment::pbr_input_from_standard_material;
import volmar_pbr::render::pbr_functions::{alpha_discard, apply_pbr_lighting, main_pass_post_lighting_processing};
import volmar_pbr::render::pbr_types::PbrInput;
import kelvo_game::city_radiance::{city_view_lod, mix_city_views};
import kelvo_game::wet_film::{wet_depressions, wet_film, wet_fresnel, wet_weight};
import kelvo_game::lens_optics::{lens_brightness, clear_lens_alpha};

@group(MATERIAL_BIND_GROUP) @binding(100) var<uniform> blend: vec4<f32>;
@group(MATERIAL_BIND_GROUP) @binding(101) var<uniform> response: vec4<f32>;
@group(MATERIAL_BIND_GROUP) @binding(102) var city_views: texture_cube_array<f32>;
@group(MATERIAL_BIND_GROUP) @binding(103) var city_sampler: sampler;
@group(MATERIAL_BIND_GROUP) @binding(104) var<uniform> optics: vec4<f32>;
@group(MATERIAL_BIND_GROUP) @binding(105) var<uniform> probe_layers: vec4<f32>;

fn city_radiance(dir: vec3<f32>, roughness: f32) -> vec3<f32> {
  let lod = city_view_lod(roughness, probe_layers.w, f32(textureNumLevels(city_views)));
  let a = textureSampleLevel(city_views, city_sampler, dir, i32(probe_layers.x), lod).rgb;
  let b = textureSampleLevel(city_views, city_sampler, dir, i32(probe_layers.y), lod).rgb;
  return mix_city_views(a, b, blend.xy) * response.rgb;
}

fn city_specular(pbr: PbrInput, colour: vec3<f32>) -> vec3<f32> {
  var out = colour;
  let v = pbr.V;
  let n = pbr.N;
  let visibility = min(1.0, blend.w) * pbr.specular_occlusion;
  let roughness = pbr.material.perceptual_roughness;
  let base_weight = pbr.material.metallic * (1.0 - smoothstep(0.58, 0.86, roughness));
  if (base_weight > 0.025) {
    let edge = pow(1.0 - clamp(dot(n, v), 0.0, 1.0), 5.0);
    let conductor = mix(pbr.material.base_color.rgb, vec3<f32>(1.0), 0.12 + 0.7 * edge);
    out = mix(out, conductor * city_radiance(reflect(-v, n), roughness), visibility * base_weight);
  }
  let coat = pbr.material.clearcoat;
  if (coat > 0.025) {
    var cn = pbr.world_normal;
    if (dot(pbr.clearcoat_N, pbr.clearcoat_N) > 0.25) { cn = pbr.clearcoat_N; }
    let edge = pow(1.0 - clamp(dot(cn, v), 0.0, 1.0), 5.0);
    out = mix(out, city_radiance(reflect(-v, cn), pbr.material.clearcoat_perceptual_roughness),
              visibility * coat * mix(0.04, 1.0, edge));
  }
  return out;
}

@fragment
fn fragment(in: VertexOutput, @builtin(front_facing) is_front: bool) -> FragmentOutput {
  var pbr = pbr_input_from_standard_material(in, is_front);
  pbr.material.base_color = alpha_discard(pbr.material.flags, pbr.material.alpha_cutoff, pbr.material.base_color);
  @if(VERTEX_UVS_A) {
    let pattern = u32(max(optics.x, 0.0));
    let widths = fwidth(in.uv);
    let brightness = lens_brightness(pattern, in.uv, widths, optics.w > 0.5);
    pbr.material.emissive = vec4<f32>(pbr.material.emissive.rgb * brightness, pbr.material.emissive.a);
  }
  apply_decals(&pbr);
  var colour = apply_pbr_lighting(pbr);
  let v = pbr.V;
  if (response.a < 0.0) {
    let wet = -response.a;
    let film = wet_film(wet_depressions(in.world_position.xz), wet);
    let surface = normalize(mix(pbr.world_normal, pbr.N, 0.18 + 0.30 * (1.0 - film)));
    let roughness = mix(pbr.material.perceptual_roughness, 0.10, film);
    let weight = wet_weight(wet_fresnel(dot(surface, v)), film, blend.w);
    colour = vec4<f32>(colour.rgb * (1.0 - weight) + city_radiance(reflect(-v, surface), roughness) * weight, colour.a);
  } else if (blend.w > 0.0) {
    colour = vec4<f32>(city_specular(pbr, colour.rgb), colour.a);
    if (response.a > 0.5) {
      let grazing = pow(1.0 - clamp(dot(pbr.world_normal, v), 0.0, 1.0), 4.0);
      colour.a = mix(colour.a, max(colour.a, 0.5), grazing * min(blend.w, 1.0));
    }
  }
  if (optics.w > 0.5) {
    colour.a = clear_lens_alpha(optics.y, optics.z, dot(pbr.world_normal, v));
  }
  var out: FragmentOutput;
  out.color = main_pass_post_lighting_processing(pbr, colour);
  return out;
}
