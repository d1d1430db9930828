/*
 * Checks the host's mesh bind-group layouts against the mesh shader modules by bringing both sides
 * to the same textual shape and comparing them by group and binding number. Seeded cases go
 * through `host_variant`, which specializes a pipeline and gathers the definitions that belong to
 * it. `mesh_layout_mismatches` then links, translates and reflects the check roots under those
 * definitions, while `mesh_layout_cases_json` writes the same host data out for another tool. A
 * case whose pipeline cannot be built becomes a reported line in the first and is skipped in the
 * second.
 */
#include "kelvo/lit_renderer/shaders/mesh_layout_check.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::lit_renderer {

namespace {

namespace wgsl = gpu_core::wgsl;
using gpu_core::shader::ShaderDefValue;
using gpu_core::shader::ShaderDefs;
using K = MeshPipelineKey;

// One generator runs through the limits in this order, so adding or moving a limit changes the
// cases of those after it for the same seed.
constexpr std::uint32_t STORAGE_LIMITS[] = {0, 3, 4, 5, 6};
// Each flag uses up one random number per case, so the order and length of this list are part of
// what a seed means. Fields wider than one bit are drawn separately in `mesh_layout_check_cases`.
constexpr std::uint64_t VIEW_BITS[] = {
    K::TONEMAP_IN_SHADER,         K::DEPTH_PREPASS,        K::NORMAL_PREPASS,   K::DEFERRED_PREPASS,
    K::MOTION_VECTOR_PREPASS,     K::ENVIRONMENT_MAP,      K::SCREEN_SPACE_AMBIENT_OCCLUSION,
    K::VIEW_TRANSMISSION_TEXTURE, K::IRRADIANCE_VOLUME,    K::SCREEN_SPACE_REFLECTIONS,
    K::OIT_ENABLED,               K::DISTANCE_FOG,         K::ATMOSPHERE,       K::CONTACT_SHADOWS,
    K::MORPH_TARGETS,             K::LIGHTMAPPED,          K::HAS_PREVIOUS_SKIN, K::HAS_PREVIOUS_MORPH};

// The spellings must equal the ones `shader_binding_shape` picks out of a type name, since details
// are compared as plain strings.
std::string dimension(fw::TextureViewDimension d) {
  switch (d) {
    case fw::TextureViewDimension::D1: return "1d";
    case fw::TextureViewDimension::D2: return "2d";
    case fw::TextureViewDimension::D2Array: return "2d_array";
    case fw::TextureViewDimension::Cube: return "cube";
    case fw::TextureViewDimension::CubeArray: return "cube_array";
    case fw::TextureViewDimension::D3: return "3d";
  }
  // Matches no spelling of the shader side, so a dimension without a case above shows up as a
  // mismatch.
  return "?";
}

// A case's `skinned` flag reaches `specialize` only through the two joint attributes added here;
// the pipeline key does not carry it.
fw::MeshVertexBufferLayout mesh_layout(bool skinned) {
  std::vector<fw::MeshVertexAttribute> attributes = {fw::mesh_attributes::POSITION, fw::mesh_attributes::NORMAL,
                                                     fw::mesh_attributes::UV_0};
  if (skinned) {
    attributes.push_back(fw::mesh_attributes::JOINT_INDEX);
    attributes.push_back(fw::mesh_attributes::JOINT_WEIGHT);
  }
  return mesh_vertex_layout_of(attributes);
}

}  // namespace

// An entry without a count gets 0, the same value a non-array binding has in reflection. An
// unsigned 2D array texture, for example, becomes kind "texture" with detail "2d_array u32".
BindingShape host_binding_shape(const render::BindGroupLayoutEntry& e) {
  BindingShape s;
  s.count = e.count.value_or(0);
  switch (e.kind) {
    case gpu_core::BindingKind::UniformBuffer: s.kind = "uniform"; break;
    case gpu_core::BindingKind::ReadOnlyStorageBuffer: s.kind = "storage"; break;
    case gpu_core::BindingKind::StorageBuffer: s.kind = "storage_read_write"; break;
    case gpu_core::BindingKind::Sampler:
      s.kind = e.sampler_type == render::SamplerBindingType::Comparison ? "comparison_sampler" : "sampler";
      break;
    case gpu_core::BindingKind::Texture: {
      const bool depth = e.sample_type == render::TextureSampleType::Depth;
      // Depth is tested before multisampling, so a multisampled depth texture is a "depth_texture"
      // whose detail "2d ms" still records the samples. The shader side splits the two facts in
      // the same way.
      s.kind = depth ? "depth_texture" : e.multisampled ? "multisampled_texture" : "texture";
      s.detail = dimension(e.view_dimension) + (e.multisampled ? " ms" : "");
      if (e.sample_type == render::TextureSampleType::Uint) s.detail += " u32";
      break;
    }
    default: s.kind = "other";
  }
  return s;
}

// The texture type's spelling gives the dimension ("texture_depth_cube_array",
// "binding_array<texture_cube<f32>, 8>").
BindingShape shader_binding_shape(const wgsl::BindingInfo& b) {
  BindingShape s;
  s.count = b.array_count;
  std::string type = b.type;
  // Searching backwards from position 0 tests the prefix only, and 14 is the prefix's length.
  // "binding_array<texture_cube<f32>, 8>" becomes "texture_cube<f32>, 8>"; the tail may stay
  // because the code below only looks for substrings.
  if (type.rfind("binding_array<", 0) == 0) type = type.substr(14);
  switch (b.kind) {
    case wgsl::BindingKind::UniformBuffer: s.kind = "uniform"; break;
    case wgsl::BindingKind::StorageBuffer: s.kind = "storage"; break;
    case wgsl::BindingKind::StorageBufferReadWrite: s.kind = "storage_read_write"; break;
    case wgsl::BindingKind::Sampler: s.kind = "sampler"; break;
    case wgsl::BindingKind::ComparisonSampler: s.kind = "comparison_sampler"; break;
    case wgsl::BindingKind::DepthTexture: s.kind = "depth_texture"; break;
    case wgsl::BindingKind::MultisampledTexture: s.kind = "multisampled_texture"; break;
    case wgsl::BindingKind::SampledTexture: s.kind = "texture"; break;
    default: s.kind = "other";
  }
  // Holds for all three texture kinds; buffers and samplers keep an empty detail, as they do on
  // the host side.
  if (s.kind.find("texture") != std::string::npos) {
    const bool ms = type.find("multisampled") != std::string::npos;
    std::string d = "2d";
    // Longer names come first because "cube_array" also contains "cube": the other order would
    // reduce "texture_depth_cube_array" to "cube". With no match the default stays, so
    // "texture_multisampled_2d<u32>" gives "2d ms u32".
    for (const char* candidate : {"cube_array", "2d_array", "cube", "3d", "1d"}) {
      if (type.find(candidate) != std::string::npos) {
        d = candidate;
        break;
      }
    }
    s.detail = d + (ms ? " ms" : "");
    if (type.find("<u32>") != std::string::npos) s.detail += " u32";
  }
  return s;
}

// An empty detail and a zero count are left out: a cube texture array of 8 reads "texture cube
// x8", a plain uniform buffer just "uniform".
std::string BindingShape::text() const {
  return kind + (detail.empty() ? "" : " " + detail) + (count ? " x" + std::to_string(count) : "");
}

// Holds every field of the case, so a reported line is enough to rebuild it. The switch to
// hexadecimal comes after the storage limit, which therefore stays decimal.
std::string MeshLayoutCheckCase::name() const {
  std::ostringstream out;
  out << "storage " << storage_buffers << (binding_arrays ? " arrays" : "") << (skinned ? " skinned" : "")
      << " key 0x" << std::hex << key.bits;
  return out.str();
}

std::vector<MeshLayoutCheckCase> mesh_layout_check_cases(std::uint32_t seed, std::size_t per_limit) {
  // The standard fixes this generator's output, and the code below uses masks and remainders
  // instead of library distributions, whose results differ between implementations. A seed
  // therefore names the same cases on every platform.
  std::mt19937 random(seed);
  std::vector<MeshLayoutCheckCase> out;
  for (std::uint32_t limit : STORAGE_LIMITS) {
    for (std::size_t i = 0; i < per_limit; ++i) {
      MeshLayoutCheckCase c;
      c.storage_buffers = limit;
      c.binding_arrays = (random() & 1) != 0;
      c.skinned = (random() & 1) != 0;
      std::uint64_t bits = 0;
      for (std::uint64_t bit : VIEW_BITS) {
        // Each flag is set about one time in three, so a case has around 6 of the 18. The draws
        // are independent, and combinations such as a previous skin on an unskinned mesh do occur.
        if (random() % 3 == 0) bits |= bit;
      }
      // The chained calls draw their numbers in written order, which C++17 guarantees, so the
      // sequence stays reproducible. The topology is fixed and uses no random number.
      c.key = K{bits}
                  .with_field(K::MSAA_SHIFT, K::MSAA_MASK, random() % 4)
                  .with_field(K::COLOR_TARGET_FORMAT_SHIFT, K::COLOR_TARGET_FORMAT_MASK, random() % 23)
                  .with_field(K::VIEW_PROJECTION_SHIFT, K::VIEW_PROJECTION_MASK, random() % 4)
                  .with_field(K::TOPOLOGY_SHIFT, K::TOPOLOGY_MASK, 3);
      out.push_back(c);
    }
  }
  return out;
}

gpu_core::shader::ModuleSet mesh_check_module_set() { return pbr_check_module_set(); }

namespace {

// Keeps the layouts together with the definitions of the same `specialize` call; pairing them
// across calls would compare unrelated variants.
struct HostVariant {
  render::RenderPipelineDescriptor descriptor;
  ShaderDefs defs;
};

// Returns an error only when `specialize` refuses the key; the text begins with the case's name so
// that it can stand alone as a report line.
fw::Expected<HostVariant, std::string> host_variant(const MeshLayoutCheckCase& c, bool broken) {
  gpu_core::Limits limits;
  limits.max_storage_buffers_per_shader_stage = c.storage_buffers;
  gpu_core::Features features;
  // Both features are switched together. The case's flag is a request:
  // `texture_binding_arrays_supported` decides from features and limits whether the layouts use
  // arrays.
  if (c.binding_arrays) {
    features.native = gpu_core::feature::TEXTURE_BINDING_ARRAY |
                      gpu_core::feature::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING;
  }
  // OIT counts as usable here: its bindings are part of what must agree.
  auto params = std::make_shared<const MeshViewLayoutParams>(
      mesh_view_layout_params(texture_binding_arrays_supported(features, limits), true, c.storage_buffers));
  // The storage limit reaches the pipeline twice, through `limits` and through `params`. Both come
  // from `c.storage_buffers` and must stay equal.
  const MeshPipeline pipeline = MeshPipeline::build(features, limits, {}, params);
  auto descriptor = pipeline.specialize(c.key, mesh_layout(c.skinned), {});
  if (!descriptor) return fw::unexpected(c.name() + ": no pipeline: " + descriptor.error().name);
  // Only the layout entry at group 0, binding 14 is flipped. The definitions gathered below stay
  // as `specialize` made them, so the shaders keep the original form and the two sides disagree.
  if (broken) {
    for (auto& e : descriptor->layout[0].entries) {
      if (e.binding != 14) continue;
      e.kind = e.kind == gpu_core::BindingKind::UniformBuffer ? gpu_core::BindingKind::ReadOnlyStorageBuffer
                                                               : gpu_core::BindingKind::UniformBuffer;
    }
  }
  // The definitions a draw of this key links with: the pipeline's own, the
  // pipeline cache's base ones, the light array lengths, and the
  // screen-space reflections switch its own pipelines add.
  HostVariant out;
  configure_light_shader_limits(out.defs);
  for (const auto& d : render::base_shader_defs_for(limits)) out.defs.push_back(d);
  for (const auto& d : descriptor->vertex.stage.shader_defs) out.defs.push_back(d);
  if (c.key.contains(K::SCREEN_SPACE_REFLECTIONS)) {
    out.defs.push_back({"SCREEN_SPACE_REFLECTIONS", ShaderDefValue::boolean(true)});
  }
  // Moved last, because the loop above still reads the vertex stage's definitions from it.
  out.descriptor = std::move(*descriptor);
  return out;
}

// Paths inside the `volmar_pbr` package. Each is linked on its own, and the bindings found are
// merged into one table.
constexpr const char* CHECK_ROOTS[] = {"render/mesh_view_bindings.wesl", "render/mesh_bindings.wesl",
                                       "render/skinning.wesl", "render/morph.wesl"};

// Lightmapped draws of meshes that are neither skinned nor morphed also
// link the lightmap module, which declares group 2's bindings 4 and 5 (the
// skinned and morphed layouts carry no lightmap).
std::vector<const char*> check_roots(const MeshLayoutCheckCase& c, const ShaderDefs& defs) {
  std::vector<const char*> roots(std::begin(CHECK_ROOTS), std::end(CHECK_ROOTS));
  // Asks the definitions rather than the case, since `specialize` has the final word on
  // deformation. A definition present with a false value does not count.
  const bool deformed = std::any_of(defs.begin(), defs.end(), [](const auto& d) {
    return (d.name == "SKINNED" || d.name == "MORPH_TARGETS") && d.value.truthy();
  });
  if (c.key.contains(K::LIGHTMAPPED) && !deformed) roots.push_back("lightmap.wesl");
  return roots;
}

}  // namespace

std::vector<std::string> mesh_layout_mismatches(const gpu_core::shader::ModuleSet& set, const MeshLayoutCheckCase& c,
                                                bool broken) {
  std::vector<std::string> out;
  auto host_case = host_variant(c, broken);
  if (!host_case) return {host_case.error()};
  const ShaderDefs& defs = host_case->defs;
  const render::RenderPipelineDescriptor* descriptor = &host_case->descriptor;

  // Keyed by group and binding, so the report comes out sorted. Where several roots declare the
  // same slot, the last one's shape is kept.
  std::map<std::pair<std::uint32_t, std::uint32_t>, BindingShape> shader;
  for (const char* root : check_roots(c, defs)) {
    auto linked = set.link("volmar_pbr", root, defs);
    // A root that fails here does not end the check. Its bindings are then missing from the table,
    // so lines about host bindings without a shader counterpart can follow from this one failure.
    if (!linked) {
      out.push_back(c.name() + ": " + root + " does not link: " + linked.error().text());
      continue;
    }
    // Set for every case, also those without binding arrays; the case's own choice enters through
    // `host_variant`.
    wgsl::DeviceCaps caps;
    caps.binding_arrays = true;
    auto module = wgsl::translate(*linked, caps);
    if (!module) {
      out.push_back(c.name() + ": " + root + " does not translate: " + module.error().message);
      continue;
    }
    for (const auto& b : wgsl::reflect(*module).bindings) shader[{b.group, b.binding}] = shader_binding_shape(b);
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, BindingShape> host;
  // A layout's position in the descriptor is its group number.
  for (std::uint32_t group = 0; group < descriptor->layout.size(); ++group) {
    for (const auto& e : descriptor->layout[group].entries) {
      host[{group, e.binding}] = host_binding_shape(e);
    }
  }
  // This pass finds slots missing from the shaders and slots that differ; the one after it looks
  // only for slots missing on the host, so no difference is reported twice.
  for (const auto& [at, shape] : host) {
    const auto it = shader.find(at);
    const std::string where = std::to_string(at.first) + "/" + std::to_string(at.second);
    if (it == shader.end()) {
      out.push_back(c.name() + ": the host binds " + where + " (" + shape.text() + "), the shaders do not");
    } else if (!(it->second == shape)) {
      out.push_back(c.name() + ": " + where + " is " + shape.text() + " on the host, " + it->second.text() +
                    " in the shaders");
    }
  }
  for (const auto& [at, shape] : shader) {
    if (!host.contains(at)) {
      out.push_back(c.name() + ": the shaders declare " + std::to_string(at.first) + "/" + std::to_string(at.second) +
                    " (" + shape.text() + "), the host layout does not");
    }
  }
  return out;
}

std::string mesh_layout_cases_json(std::uint32_t seed, std::size_t per_limit, bool broken) {
  auto quoted = [](std::string_view s) {
    std::string out;
    gpu_core::layout::append_json_string(out, s);
    return out;
  };
  std::string out = "[";
  bool first_case = true;
  for (const MeshLayoutCheckCase& c : mesh_layout_check_cases(seed, per_limit)) {
    auto host_case = host_variant(c, broken);
    // Skipped cases are why the comma below depends on `first_case` and not on a loop index. If
    // none is left, the result is "[]".
    if (!host_case) continue;
    out += (first_case ? "" : ",") + std::string("{\"name\":") + quoted(c.name()) + ",\"roots\":[";
    first_case = false;
    const std::vector<const char*> roots = check_roots(c, host_case->defs);
    for (std::size_t i = 0; i < roots.size(); ++i) out += (i ? "," : "") + quoted(roots[i]);
    std::string conditions, constants;
    for (const auto& d : host_case->defs) {
      if (d.value.kind == ShaderDefValue::Kind::Bool) {
        conditions += (conditions.empty() ? "" : ",") + quoted(d.name) + ":" + (d.value.b ? "true" : "false");
      } else {
        // Any kind that is neither Bool nor Int is read from the unsigned member.
        const std::string v = d.value.kind == ShaderDefValue::Kind::Int ? std::to_string(d.value.i) : std::to_string(d.value.u);
        constants += (constants.empty() ? "" : ",") + quoted(d.name) + ":" + v;
        // A number is also a condition here (true when not zero), as
        // @if(PER_OBJECT_BUFFER_BATCH_SIZE) reads it.
        conditions += (conditions.empty() ? "" : ",") + quoted(d.name) + ":" + (d.value.truthy() ? "true" : "false");
      }
    }
    out += "],\"conditions\":{" + conditions + "},\"constants\":{" + constants + "},\"bindings\":[";
    bool first = true;
    for (std::uint32_t group = 0; group < host_case->descriptor.layout.size(); ++group) {
      for (const auto& e : host_case->descriptor.layout[group].entries) {
        std::string kind = host_binding_shape(e).kind;
        // Narrows the detailed kinds to the coarse ones of the output: "depth_texture" and
        // "multisampled_texture" both become "texture". Dimension and sample form are not written
        // at all.
        if (kind == "storage_read_write") kind = "storage";
        if (kind.find("texture") != std::string::npos) kind = "texture";
        if (kind == "comparison_sampler") kind = "sampler";
        if (!first) out += ',';
        out += "{\"group\":";
        out += std::to_string(group) +
               ",\"binding\":" + std::to_string(e.binding) + ",\"kind\":" + quoted(kind) +
               ",\"count\":" + std::to_string(e.count.value_or(0)) + "}";
        first = false;
      }
    }
    out += "]}";
  }
  return out + "]";
}

}  // namespace kelvo::lit_renderer
