/*
 * Writes the host's material tables and the linked shader text of each variant as one JSON
 * document; the comparison is left to whoever reads it. `pbr_layout_tables_json` drives the rest:
 * it serialises the record layouts once, builds the module set once, then links the check root for
 * each entry of `pbr_check_variants` and adds the host bindings for that entry's bindless form.
 * The root must be in the set before linking, and its path there must equal the one passed to
 * `link`. A variant that does not link ends the run.
 */
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_shaders.hpp"
#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/shader/library_modules.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::shader::ShaderDefValue;

// The calls are chained into the returned colour, so the library's functions and the records they
// use are reached from an entry point; the numbers themselves carry no meaning. `material_value`
// reads the material through index row 0 and the material array when BINDLESS is set, and
// otherwise samples the separate textures. `seen_z` keeps the view depth at -1 or below (3 becomes
// -4, 0 becomes -1), away from zero before the projection. `deferred_prepass` exists only under
// both prepass definitions, as do its import and call of `deferred_output`.
constexpr const char* ROOT = R"(import volmar_pbr::render::pbr_types::{pbr_input_new, standard_material_new, STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS};
import volmar_pbr::render::mesh_types::Mesh;
import volmar_pbr::render::parallax_mapping::parallaxed_uv;
import volmar_pbr::render::utils::{dir_to_cube_uv, sample_cube_dir, sample_disk, sample_cosine_hemisphere, sample_uniform_hemisphere, hammersley_2d, interleaved_gradient_noise, porter_duff_over, rand_range_u, coords_to_viewport_uv, uniform_hemisphere_inverse_pdf, SPIRAL_OFFSET_3_};
import volmar_pbr::render::rgb9e5::{vec3_to_rgb9e5_, rgb9e5_to_vec3_};
import volmar_pbr::render::view_transformations::{position_view_to_world, position_clip_to_world, position_ndc_to_world, direction_view_to_world, direction_clip_to_world, position_world_to_view, position_clip_to_view, position_ndc_to_view, direction_world_to_view, direction_clip_to_view, position_world_to_prev_view, position_world_to_prev_ndc, position_world_to_clip, position_view_to_clip, direction_world_to_clip, direction_view_to_clip, position_world_to_ndc, position_view_to_ndc, depth_ndc_to_view_z, view_z_to_depth_ndc, prev_view_z_to_depth_ndc, ndc_to_uv, uv_to_ndc, frag_coord_to_ndc, ndc_to_frag_coord};
import volmar_pbr::deferred::types::{deferred_flags_from_mesh_material_flags, mesh_material_flags_from_deferred_flags, pack_24bit_normal_and_flags, unpack_24bit_normal, unpack_flags, pack_unorm4x8_, unpack_unorm4x8_};
import volmar_pbr::deferred::functions::{deferred_gbuffer_from_pbr_input, pbr_input_from_deferred_gbuffer};
import volmar_pbr::render::pbr_functions::{calculate_view, calculate_diffuse_color};
import volmar_pbr::render::pbr_prepass_functions::calculate_motion_vector;
@if(PREPASS_PIPELINE && DEFERRED_PREPASS) import volmar_pbr::deferred::functions::deferred_output;
@if(PREPASS_PIPELINE) import volmar_pbr::prepass::io::{VertexOutput, FragmentOutput};

@group(2) @binding(0) var<storage> meshes: array<Mesh>;

fn material_value(uv: vec2<f32>) -> f32 {
    @if(BINDLESS) {
        let row = volmar_pbr::render::pbr_bindings::material_indices[0];
        let m = volmar_pbr::render::pbr_bindings::material_array[row.material];
        return m.metallic + f32(row.specular_tint_sampler) + m.uv_transform[2].x;
    }
    @else {
        let m = volmar_pbr::render::pbr_bindings::material;
        let a = textureSample(volmar_pbr::render::pbr_bindings::base_color_texture, volmar_pbr::render::pbr_bindings::base_color_sampler, uv);
        let b = textureSample(volmar_pbr::render::pbr_bindings::emissive_texture, volmar_pbr::render::pbr_bindings::emissive_sampler, uv);
        let c = textureSample(volmar_pbr::render::pbr_bindings::metallic_roughness_texture, volmar_pbr::render::pbr_bindings::metallic_roughness_sampler, uv);
        let d = textureSample(volmar_pbr::render::pbr_bindings::occlusion_texture, volmar_pbr::render::pbr_bindings::occlusion_sampler, uv);
        let e = textureSample(volmar_pbr::render::pbr_bindings::normal_map_texture, volmar_pbr::render::pbr_bindings::normal_map_sampler, uv);
        return m.metallic + a.x + b.x + c.x + d.x + e.x + m.uv_transform[2].x;
    }
}

fn seen_z(p: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(p.xy, -abs(p.z) - 1.0);
}

@fragment
fn fragment(@builtin(position) frag_coord: vec4<f32>) -> @location(0) vec4<f32> {
    var state = u32(frag_coord.x);
    let value = material_value(frag_coord.xy);
    var input = pbr_input_new();
    input.material = standard_material_new();
    let mesh = meshes[0];
    let uv = parallaxed_uv(0.1, 16.0, 5u, frag_coord.xy, vec3<f32>(0.0, 0.0, 1.0), mesh.material_and_lightmap_bind_group_slot & 0xffffu);
    let cube = dir_to_cube_uv(sample_cube_dir(uv, mesh.flags % 6u));
    let disk = sample_disk(1.0, &state);
    let h = sample_cosine_hemisphere(input.N, &state) + sample_uniform_hemisphere(input.N, &state);
    let noise = interleaved_gradient_noise(frag_coord.xy, mesh.tag) + hammersley_2d(3u, 8u).y + uniform_hemisphere_inverse_pdf();
    let colour = rgb9e5_to_vec3_(vec3_to_rgb9e5_(input.material.base_color.rgb));
    let flags = deferred_flags_from_mesh_material_flags(mesh.flags, input.material.flags & STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS);
    let back = mesh_material_flags_from_deferred_flags(flags);
    let packed = pack_24bit_normal_and_flags(unpack_24bit_normal(mesh.first_vertex_index), unpack_flags(flags));
    let bytes = unpack_unorm4x8_(pack_unorm4x8_(vec4<f32>(colour, noise)));
    let over = porter_duff_over(bytes, vec4<f32>(coords_to_viewport_uv(disk, vec4<f32>(0.0, 0.0, 8.0, 8.0)), SPIRAL_OFFSET_3_));
    let world = position_view_to_world(position_clip_to_world(frag_coord) + position_ndc_to_world(frag_coord.xyz)) + direction_view_to_world(direction_clip_to_world(frag_coord));
    let seen = position_world_to_view(world) + position_clip_to_view(frag_coord) + position_ndc_to_view(world) + direction_world_to_view(world) + direction_clip_to_view(frag_coord) + position_world_to_prev_view(world) + position_world_to_prev_ndc(world) + position_world_to_ndc(world) + position_view_to_ndc(seen_z(world));
    let clip = position_world_to_clip(seen) + position_view_to_clip(seen) + direction_world_to_clip(seen) + direction_view_to_clip(seen);
    let depth = depth_ndc_to_view_z(clip.z) + view_z_to_depth_ndc(clip.w) + prev_view_z_to_depth_ndc(clip.x);
    let screen = ndc_to_frag_coord(ndc_to_uv(uv_to_ndc(frag_coord_to_ndc(clip).xy)));
    let gbuffer = deferred_gbuffer_from_pbr_input(input);
    let read_back = pbr_input_from_deferred_gbuffer(frag_coord, gbuffer);
    let lit = calculate_view(read_back.world_position, false) + calculate_diffuse_color(read_back.material.base_color.rgb, 0.5, 0.0, 0.0);
    let motion = calculate_motion_vector(read_back.world_position, vec4<f32>(world, 1.0));
    return over + vec4<f32>(screen, depth, 0.0) + vec4<f32>(cube.uv, f32(cube.face + rand_range_u(5u, &state) + packed + back.x + gbuffer.y), value) + vec4<f32>(h + lit, motion.x);
}

// The deferred prepass's fragment stage: the G-buffer and prepass targets.
@if(PREPASS_PIPELINE && DEFERRED_PREPASS)
@fragment
fn deferred_prepass(in: VertexOutput) -> FragmentOutput {
    return deferred_output(in, pbr_input_new());
}
)";

// Returns a complete JSON string for use inside a larger expression. Escaping matters most for the
// linked shader text, which spans many lines.
std::string json_string(std::string_view s) {
  std::string out;
  gpu_core::layout::append_json_string(out, s);
  return out;
}

// Coarser than the mesh check's shapes: depth and multisampled textures are plain "texture",
// comparison samplers plain "sampler". A kind outside these four, writable storage buffers
// included, gives "?".
const char* kind_name(gpu_core::BindingKind k) {
  switch (k) {
    case gpu_core::BindingKind::UniformBuffer: return "uniform";
    case gpu_core::BindingKind::ReadOnlyStorageBuffer: return "storage";
    case gpu_core::BindingKind::Texture: return "texture";
    case gpu_core::BindingKind::Sampler: return "sampler";
    default: return "?";
  }
}

}  // namespace

// With n definition rows the result has 2 * (n + 2) + 3 entries: plain, one per row and all
// together, in both bindless forms, then the three special ones. Five rows would give 17.
std::vector<PbrCheckVariant> pbr_check_variants() {
  // A number, not a boolean, so the JSON lists it under the constants and the loop over conditions
  // passes it by.
  const auto group = gpu_core::shader::ShaderDef{"MATERIAL_BIND_GROUP", ShaderDefValue::uint32(MATERIAL_BIND_GROUP)};
  const auto yes = ShaderDefValue::boolean(true);
  std::vector<PbrCheckVariant> out;
  for (bool bindless : {false, true}) {
    // Keeps the names of the two forms apart, as in "plain" and "plain BINDLESS"; the name is what
    // a link failure reports.
    const std::string suffix = bindless ? " BINDLESS" : "";
    gpu_core::shader::ShaderDefs base{group};
    if (bindless) base.push_back({"BINDLESS", yes});
    out.push_back({"plain" + suffix, base, bindless});
    // Grows by one definition per row while `one` starts again from `base`, so it is complete, and
    // may be moved out, only after the loop.
    gpu_core::shader::ShaderDefs all = base;
    for (const auto& row : standard_material_definition_rows()) {
      gpu_core::shader::ShaderDefs one = base;
      one.push_back({std::string(row.definition), yes});
      all.push_back({std::string(row.definition), yes});
      out.push_back({std::string(row.definition) + suffix, std::move(one), bindless});
    }
    out.push_back({"every definition" + suffix, std::move(all), bindless});
  }
  // The deferred prepass: G-buffer, normal and motion-vector targets.
  out.push_back({"deferred prepass",
                 {group,
                  {"PREPASS_PIPELINE", yes},
                  {"PREPASS_FRAGMENT", yes},
                  {"NORMAL_PREPASS", yes},
                  {"MOTION_VECTOR_PREPASS", yes},
                  {"DEFERRED_PREPASS", yes},
                  {"NORMAL_PREPASS_OR_DEFERRED_PREPASS", yes}},
                 false});
  // The view's projection switch picks the depth conversions' branch.
  for (const char* projection : {"VIEW_PROJECTION_PERSPECTIVE", "VIEW_PROJECTION_ORTHOGRAPHIC"}) {
    // Each projection is set alone. None of the variants above adds either definition itself,
    // unless a material row names it.
    out.push_back({projection, {group, {projection, yes}}, false});
  }
  return out;
}

std::string pbr_check_root() { return ROOT; }

std::vector<HostBinding> pbr_host_bindings(bool bindless) {
  // The same capabilities are passed for both forms; the second argument alone selects between
  // bindless and separate bindings.
  const BindlessCapabilities able{true, 1, BINDLESS_MIN_SAMPLER_ELEMENTS};
  std::vector<HostBinding> out;
  for (const auto& e : standard_material_layout_entries(able, !bindless)) {
    // The entries carry no group number, so the material group is filled in here. A missing count
    // becomes 0, meaning the binding is not an array.
    out.push_back({MATERIAL_BIND_GROUP, e.binding, kind_name(e.kind), e.count.value_or(0)});
  }
  return out;
}

// `mesh_check_module_set` returns this set too, so removing a library here also affects the mesh
// layout check.
gpu_core::shader::ModuleSet pbr_check_module_set() {
  gpu_core::shader::ModuleSet set;
  render::add_library_modules(set, render::render_core_shader_library());
  render::add_library_modules(set, render::globals_shader_library());
  render::add_library_modules(set, render::mesh_shader_library());
  render::add_library_modules(set, pbr_shader_library());
  // The view bindings' atmosphere form reads the atmosphere's record type
  // and its table mapping, which live in the atmosphere's own folder.
  render::add_library_modules(set, atmosphere_shader_library());
  // Added without a package, next to the libraries it imports from. `pbr_layout_tables_json` links
  // it by exactly this path.
  set.add("check_root.wesl", pbr_check_root());
  return set;
}

std::string pbr_layout_tables_json(bool broken) {
  // The record layouts do not depend on a variant, so they are written once, ahead of the variant
  // list.
  std::string records = lit_gpu_layouts().to_json();
  if (broken) {
    // The flags word moved by one slot: every shader still says 160.
    const std::string at = "\"name\":\"flags\",\"type\":\"u32\",\"offset\":160";
    // The search needs the serialiser's exact spelling, with this member order and no spaces, and
    // only the first match is changed. Moving 160 to 164 is one 4-byte slot.
    const auto pos = records.find(at);
    // Going on without a match would write correct tables under the name of broken ones, and the
    // proof that the check can fail would itself prove nothing.
    if (pos == std::string::npos) fw::fatal("the layout tables have no flags member to break");
    records.replace(pos, at.size(), "\"name\":\"flags\",\"type\":\"u32\",\"offset\":164");
  }
  // One set serves all variants; only the definitions passed to `link` change between them.
  const gpu_core::shader::ModuleSet set = pbr_check_module_set();
  std::string out = "{\"library\":\"volmar_pbr\",\"records\":" + records + ",\"variants\":[";
  bool first = true;
  for (const PbrCheckVariant& v : pbr_check_variants()) {
    auto linked = set.link("check_root.wesl", v.defs);
    // `fatal` must not return, since the linked text is read further down without another test.
    // The mesh check instead collects such failures as lines and goes on.
    if (!linked) fw::fatal("volmar_pbr variant '" + v.name + "' does not link: " + linked.error().text());
    out += first ? "" : ",";
    first = false;
    out += "{\"name\":" + json_string(v.name) + ",\"bindless\":" + (v.bindless ? "true" : "false") +
           ",\"conditions\":{";
    // Cleared only once a condition has been written. MATERIAL_BIND_GROUP stands first in each
    // list and is skipped, so a comma chosen by index would come before the first condition.
    bool first_def = true;
    for (const auto& d : v.defs) {
      // Numeric definitions are dropped here and not collected elsewhere: the constants object
      // below is written by hand with its single entry. A variant that gains another number needs
      // it added there as well. The plain variant gives empty conditions and a MATERIAL_BIND_GROUP
      // of 3.
      if (d.value.kind != ShaderDefValue::Kind::Bool) continue;
      // Appended in place: a literal-first concatenation makes GCC 12 at -O3
      // warn of a false overlap (-Wrestrict) in the string insert.
      out.append(first_def ? "" : ",").append(json_string(d.name)).append(":").append(d.value.b ? "true" : "false");
      first_def = false;
    }
    out.append("},\"constants\":{\"MATERIAL_BIND_GROUP\":").append(std::to_string(MATERIAL_BIND_GROUP));  // as above
    out.append("},\"bindings\":[");
    bool first_binding = true;
    // The bindings follow from the bindless flag alone, so variants that share it carry identical
    // lists, whatever their other definitions are.
    for (const HostBinding& b : pbr_host_bindings(v.bindless)) {
      out.append(first_binding ? "" : ",").append("{\"group\":").append(std::to_string(b.group));  // appended, as above
      out.append(",\"binding\":").append(std::to_string(b.binding)).append(",\"kind\":").append(json_string(b.kind));
      out.append(",\"count\":").append(std::to_string(b.count)).append("}");
      first_binding = false;
    }
    // The whole linked module goes in as one string, so a reader can examine the very text this
    // linker produced under the conditions listed beside it.
    out += "],\"ours\":" + json_string(*linked) + "}";
  }
  out += "]}";
  return out;
}

}  // namespace kelvo::lit_renderer
