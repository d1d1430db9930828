// The window-interior material: a lit room behind the glass by interior
// mapping (or a district atlas room behind a fixed sash), with Fresnel
// reflections of the sky and of the captured city views.
import constants::MATERIAL_BIND_GROUP;
import volmar_pbr::decal::clustered::apply_decals;
@if(PREPASS_PIPELINE) import volmar_pbr::prepass::io::{VertexOutput, FragmentOutput};
@if(PREPASS_PIPELINE) import volmar_pbr::deferred::functions::deferred_output;
@if(!PREPASS_PIPELINE) import volmar_pbr::render::forward_io::{VertexOutput, FragmentOutput};
import volmar_pbr::render::mesh_view_bindings::view;
import volmar_pbr::render::pbr_fragment::pbr_input_from_standard_material;
import volmar_pbr::render::pbr_functions::{alpha_discard, apply_pbr_lighting, main_pass_post_lighting_processing};
import kelvo_game::city_radiance::{city_view_lod, mix_city_views};
import kelvo_game::window_room::{room_exit_distance, interior_visibility, double_glazing_reflectance,
                                 glazing_transmission, room_temperature, room_night_light};

@group(MATERIAL_BIND_GROUP) @binding(100) var<uniform> look: vec4<f32>;
@group(MATERIAL_BIND_GROUP) @binding(101) var<uniform> district_atlas: u32;
@group(MATERIAL_BIND_GROUP) @binding(102) var city_views: texture_cube_array<f32>;
@group(MATERIAL_BIND_GROUP) @binding(103) var city_sampler: sampler;
@group(MATERIAL_BIND_GROUP) @binding(104) var<uniform> reflection_blend: vec4<f32>;
@group(MATERIAL_BIND_GROUP) @binding(105) var<uniform> reflection_tint: vec4<f32>;
@group(MATERIAL_BIND_GROUP) @binding(106) var<uniform> reflection_layers: vec4<f32>;

fn reflected_city(dir: vec3<f32>, sky: vec3<f32>, roughness: f32) -> vec3<f32> {
  if (reflection_blend.w <= 0.0) { return sky; }
  let lod = city_view_lod(roughness, reflection_layers.w, f32(textureNumLevels(city_views)));
  let a = textureSampleLevel(city_views, city_sampler, dir, i32(reflection_layers.x), lod).rgb;
  let b = textureSampleLevel(city_views, city_sampler, dir, i32(reflection_layers.y), lod).rgb;
  let captured = mix_city_views(a, b, reflection_blend.xy) * reflection_tint.rgb * mix(1.0, 0.22, look.x);
  return mix(sky, captured, clamp(reflection_blend.w, 0.0, 1.0));
}

fn analytic_sky(dir: vec3<f32>) -> vec3<f32> {
  let street = vec3<f32>(0.09, 0.085, 0.08);
  let clear = mix(vec3<f32>(0.75, 0.84, 0.95), vec3<f32>(0.30, 0.48, 0.85), clamp(dir.y, 0.0, 1.0));
  let sky = mix(clear, vec3<f32>(0.62, 0.64, 0.66), look.w);
  return select(sky, street, dir.y < 0.0) * mix(1.0, 0.08, look.x);
}

@fragment
fn fragment(in: VertexOutput, @builtin(front_facing) is_front: bool) -> FragmentOutput {
  var pbr = pbr_input_from_standard_material(in, is_front);
  pbr.material.base_color = alpha_discard(pbr.material.flags, pbr.material.alpha_cutoff, pbr.material.base_color);
  let v = pbr.V;
  let n = pbr.world_normal;
  let facing = max(0.001, dot(v, n));
  let fresnel = 0.043 + 0.957 * pow(1.0 - facing, 5.0);
  let sky = analytic_sky(reflect(-v, n));
  var interior = vec3<f32>(0.0);
  var reflection = vec3<f32>(0.0);
  var reflectance = fresnel;
  if (district_atlas == 0u) {
    var footprint = 1.0;
    @if(VERTEX_UVS_B) {
      footprint = max(fwidth(in.uv_b.x), fwidth(in.uv_b.y));
    }
    var room = vec3<f32>(3.0, 2.6, 4.0);
    var seed = 0.5;
    var retail = false;
    @if(VERTEX_COLORS) {
      room = max(in.color.rgb, vec3<f32>(0.5));
      seed = min(fract(in.color.a), 0.9999);
      retail = in.color.a >= 1.0;
    }
    let offset = fract(seed * 37.29);
    let occupied = select(0.0, 1.0, offset >= select(0.67, 0.42, retail));
    let temperature = room_temperature(seed);
    let flat = mix(vec3<f32>(0.064, 0.072, 0.078), temperature * (0.009 + occupied * 0.27), look.x);
    let tangent = vec3<f32>(n.z, 0.0, -n.x);
    let ray = vec3<f32>(dot(-v, tangent), -v.y, facing);
    let depth = room_exit_distance(vec3<f32>(0.0, room.y * 0.5, 0.022), ray, room);
    let day = (0.13 + 0.24 * exp(-0.5 * depth)) * mix(1.0, 0.72, look.w) * vec3<f32>(0.83, 0.94, 1.0);
    let night = room_night_light(occupied, depth) * temperature;
    let lit_room = vec3<f32>(0.52, 0.46, 0.39) * mix(day, night, look.x);
    interior = mix(flat, lit_room, interior_visibility(footprint));
    let f0 = pow((1.0 - 1.52) / (1.0 + 1.52), 2.0);
    reflectance = double_glazing_reflectance(f0 + (1.0 - f0) * pow(1.0 - facing, 5.0));
    reflection = reflected_city(reflect(-v, n), sky, mix(0.23, 0.17, look.z));
    let transmitted = interior * glazing_transmission(facing);
    pbr.material.emissive = vec4<f32>(mix(transmitted, reflection * mix(2.35, 1.0, look.x), reflectance), 1.0);
    pbr.material.base_color = vec4<f32>(0.016, 0.022, 0.026, pbr.material.base_color.a);
    pbr.material.perceptual_roughness = mix(pbr.material.perceptual_roughness, 0.20, look.z);
  } else {
    let room_colour = pbr.material.base_color.rgb;
    interior = room_colour * exp(-vec3<f32>(0.063, 0.020, 0.037) / facing);
    reflection = reflected_city(reflect(-v, n), sky, mix(0.27, 0.19, look.z));
    pbr.material.base_color = vec4<f32>(mix(interior, reflection, 0.72 * fresnel), pbr.material.base_color.a);
    pbr.material.perceptual_roughness = mix(0.34, 0.25, look.z);
    pbr.material.emissive = vec4<f32>(room_colour * look.x * (1.0 - 0.86 * fresnel) + reflection * fresnel * 0.31, 1.0);
  }
  @if(PREPASS_PIPELINE) {
    // The traced lighting applies the camera exposure after tracing.
    pbr.material.perceptual_roughness = mix(0.18, 0.12, look.z);
    let layered = interior * (1.0 - reflectance) + reflection * reflectance * mix(0.82, 0.48, look.x);
    pbr.material.emissive = vec4<f32>(min(layered, vec3<f32>(0.72)) / max(view.exposure, 0.00005), 1.0);
    return deferred_output(in, pbr);
  }
  @else {
    apply_decals(&pbr);
    var out: FragmentOutput;
    out.color = main_pass_post_lighting_processing(pbr, apply_pbr_lighting(pbr));
    return out;
  }
}
