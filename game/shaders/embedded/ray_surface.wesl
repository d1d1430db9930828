// Deferred fragment of the Reflections material: thin glass dithered into
// the G-buffer and the wet-road film bent into its normal and roughness.
import constants::MATERIAL_BIND_GROUP;
import volmar_pbr::prepass::io::{VertexOutput, FragmentOutput};
import volmar_pbr::deferred::functions::deferred_output;
import volmar_pbr::render::pbr_fragment::pbr_input_from_standard_material;
import volmar_pbr::render::pbr_functions::alpha_discard;
import volmar_pbr::render::utils::interleaved_gradient_noise;
import volmar_render::globals::Globals;
import kelvo_game::wet_film::{wet_depressions, wet_film};

@group(0) @binding(1) var<uniform> globals: Globals;
@group(MATERIAL_BIND_GROUP) @binding(101) var<uniform> response: vec4<f32>;

@fragment
fn fragment(in: VertexOutput, @builtin(front_facing) is_front: bool) -> FragmentOutput {
  var pbr = pbr_input_from_standard_material(in, is_front);
  pbr.material.base_color = alpha_discard(pbr.material.flags, pbr.material.alpha_cutoff, pbr.material.base_color);
  if (response.w > 0.5) {
    let grazing = pow(1.0 - clamp(abs(dot(pbr.V, pbr.N)), 0.0, 1.0), 5.0);
    let coverage = mix(clamp(pbr.material.base_color.a, 0.25, 0.8), 1.0, grazing);
    if (interleaved_gradient_noise(in.position.xy, globals.frame_count) > coverage) { discard; }
    pbr.material.perceptual_roughness = clamp(pbr.material.perceptual_roughness, 0.06, 0.16);
  } else if (response.w < 0.0) {
    let wet = -response.w;
    let film = wet_film(wet_depressions(in.world_position.xz), wet);
    let surface = normalize(mix(pbr.world_normal, pbr.N, 0.18 + 0.30 * (1.0 - film)));
    pbr.N = normalize(mix(pbr.N, surface, film));
    pbr.material.perceptual_roughness = mix(pbr.material.perceptual_roughness, 0.10, film);
  }
  return deferred_output(in, pbr);
}
