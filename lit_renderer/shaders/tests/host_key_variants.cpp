/*
 * Turns tables of devices, views, meshes and materials into the fragment shader variants the
 * pipeline specialisers ask for, and checks such a variant against the layouts the host binds. The
 * VariantSet methods compose the pipeline keys, run the specialisers and hand each descriptor with
 * a fragment stage to keep(), which stores one variant per identity. Descriptors name shaders by
 * made-up slot handles, which are mapped back to module paths. check_variant links that path from
 * variant_module_set, translates it to SPIR-V and compares the reflected bindings, outputs and
 * material record with the host's. Specialisation failures are raised as test failures, so the
 * tables have to be added inside a running test.
 */
#include "host_key_variants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>

#include "fw/core/text.hpp"
#include "fw/gpu_types/texture_format.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/shader_translation.hpp"
#include "kelvo/gpu_core/wgsl/module.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_shaders.hpp"
#include "kelvo/lit_renderer/fog/fog_plugin.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_plugin.hpp"
#include "kelvo/lit_renderer/lightmap/binding_arrays.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"
#include "kelvo/lit_renderer/prepass/prepass_view_keys.hpp"
#include "kelvo/lit_renderer/shaders/mesh_layout_check.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/shader/library_modules.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/oit/resolve/oit_resolve_plugin.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_plugin.hpp"
#include "spirv_check.hpp"

namespace kelvo::lit_renderer::testing {

namespace {

namespace wgsl = gpu_core::wgsl;
using gpu_core::shader::ShaderDefValue;
using K = MeshPipelineKey;

// Each shader a descriptor can name, told apart by its handle.
struct ShaderSlot {
  // Has to be unique among all slots, since the handle is derived from it and root_named_by
  // searches by that handle.
  std::uint64_t id;
  const char* root;
};
constexpr ShaderSlot MESH_SHADER{1, "render/mesh.wesl"};
constexpr ShaderSlot PREPASS_SHADER{2, "prepass/prepass.wesl"};
constexpr ShaderSlot SSR_SHADER{3, "ssr.wesl"};
// Fixed slots use ids 1 to 3 and material shaders use 10 plus the label's value, so the two ranges
// do not meet. A new fixed slot has to stay below 10.
constexpr std::uint64_t MATERIAL_SLOT_BASE = 10;  // + the label's number

// The handle depends on nothing but the id, so two calls with the same id compare equal and no
// shader asset has to be loaded.
fw::Handle<render::Shader> slot_handle(std::uint64_t id) {
  return fw::Handle<render::Shader>::from_uuid(fw::Uuid::from_u64_pair(0x7661726961, id));
}

// The module path inside volmar_pbr of a shader asset path
// ("embedded://volmar_pbr/render/pbr.wesl").
std::string root_of(std::string_view asset_path) {
  // Keeps what follows the folder, so the path in the comment above becomes "render/pbr.wesl". A
  // path without the folder is returned whole.
  constexpr std::string_view folder = "volmar_pbr/";
  const auto at = asset_path.find(folder);
  return std::string(at == std::string_view::npos ? asset_path : asset_path.substr(at + folder.size()));
}

std::map<std::uint64_t, std::string> shader_roots() {
  std::map<std::uint64_t, std::string> out{
      {MESH_SHADER.id, MESH_SHADER.root}, {PREPASS_SHADER.id, PREPASS_SHADER.root}, {SSR_SHADER.id, SSR_SHADER.root}};
  for (MaterialShaderLabel label : MATERIAL_SHADER_LABELS) {
    const ShaderRef ref = MaterialTypeTraits<StandardMaterial>::shader(label);
    // Labels that refer to their shader in some other way than by path get no root. If a
    // descriptor names such a slot, root_named_by returns an empty string and check_variant
    // reports it.
    if (ref.kind == ShaderRef::Kind::Path) out[MATERIAL_SLOT_BASE + static_cast<std::uint64_t>(label)] = root_of(ref.path);
  }
  return out;
}

std::string root_named_by(const fw::Handle<render::Shader>& handle) {
  // Built on the first call and kept, as the labels and their paths do not depend on the device.
  // The search compares handles, because an id is not read back out of one.
  static const std::map<std::uint64_t, std::string> roots = shader_roots();
  for (const auto& [id, root] : roots)
    if (slot_handle(id) == handle) return root;
  return "";
}

// Both features are switched on together or not at all. The result feeds the layouts, the
// pipelines and the translator's capabilities, so they agree on whether binding arrays exist.
gpu_core::Features features_of(const VariantDevice& d) {
  gpu_core::Features f;
  if (d.binding_arrays)
    f.native = gpu_core::feature::TEXTURE_BINDING_ARRAY |
               gpu_core::feature::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING;
  return f;
}

// Limits other than the storage buffer count keep their defaults, so that count is the one limit
// in which the devices of a table differ.
gpu_core::Limits limits_of(const VariantDevice& d) {
  gpu_core::Limits l;
  l.max_storage_buffers_per_shader_stage = d.storage_buffers;
  return l;
}

// What the program's shader intake adds to every stage: the device's base
// definitions and the light array lengths.
render::ShaderDefs cache_definitions(const VariantDevice& d) {
  // These come on top of the definitions a specialiser puts into its descriptor. Without them a
  // variant would link with other array lengths and device switches than the pipeline cache uses.
  render::ShaderDefs out;
  configure_light_shader_limits(out);
  for (const auto& x : render::base_shader_defs_for(limits_of(d))) out.push_back(x);
  return out;
}

// The standard material's property record as its preparation fills it for
// this device: shaders by label, the layout of the chosen binding form, the
// erased hook.
std::shared_ptr<const MaterialRenderProperties> standard_properties(const VariantDevice& d, const VariantMaterial& m) {
  // Alpha mode is the one material setting applied here. The other differences between table
  // materials travel in VariantMaterial::key, which goes straight into the pipeline key.
  StandardMaterial material;
  material.alpha_mode = m.alpha_mode;
  MaterialRenderProperties p = standard_material_properties(
      material, m.deferred ? OpaqueRendererMethod::Deferred : OpaqueRendererMethod::Forward, d.bindless);
  const BindlessCapabilities able = bindless_capabilities(features_of(d), limits_of(d));
  // The layout follows from the device's capabilities and from its bindless flag, so a property
  // record belongs to one device and cannot be reused for another.
  p.material_layout =
      render::BindGroupLayoutDescriptor{"StandardMaterial", standard_material_layout_entries(able, !d.bindless)};
  // Labels of kind Default get no entry. prepass_key relies on this: it asks whether a prepass
  // shader is present to decide on the material prepass bit.
  for (MaterialShaderLabel label : MATERIAL_SHADER_LABELS)
    if (MaterialTypeTraits<StandardMaterial>::shader(label).kind != ShaderRef::Kind::Default)
      p.shaders.emplace_back(label, slot_handle(MATERIAL_SLOT_BASE + static_cast<std::uint64_t>(label)));
  p.specialize = &specialize_standard_material_erased;
  return std::make_shared<const MaterialRenderProperties>(std::move(p));
}

struct DevicePipelines {
  MaterialPipeline material;
  PrepassPipeline prepass;
};

// Builds both pipelines from one set of features and limits. The mesh pipeline comes first because
// the prepass pipeline takes over its mesh layouts.
DevicePipelines device_pipelines(const VariantDevice& d) {
  const gpu_core::Features features = features_of(d);
  const gpu_core::Limits limits = limits_of(d);
  // Order-independent transparency counts as usable: its bindings are part
  // of what must agree.
  auto params = std::make_shared<const MeshViewLayoutParams>(
      mesh_view_layout_params(texture_binding_arrays_supported(features, limits), true, d.storage_buffers));
  MaterialPipeline material{MeshPipeline::build(features, limits, slot_handle(MESH_SHADER.id), params)};
  // Four or more storage buffers per stage select a read-only storage binding; a device with three
  // gets a uniform buffer. The choice ends up in the prepass view layouts and thus in what
  // check_variant compares.
  const gpu_core::BindingKind ranges = limits.max_storage_buffers_per_shader_stage >= 4
                                           ? gpu_core::BindingKind::ReadOnlyStorageBuffer
                                           : gpu_core::BindingKind::UniformBuffer;
  PrepassPipeline prepass = PrepassPipeline::build(features, limits, prepass_view_layouts(ranges, GrassSwitches{}),
                                                   material.mesh_pipeline.mesh_layouts, slot_handle(PREPASS_SHADER.id));
  // A copy, and it has to be taken before material is moved into the result on return.
  prepass.material_pipeline = material;
  return {std::move(material), std::move(prepass)};
}

// The prepass key of a material mesh, composed as the prepass
// specialisation's queueing step composes it: the view's prepass part, the
// mesh's bits, the alpha mode's discard or coverage, the deferred bit of a
// deferred material on a deferred view, the material's prepass shader. None
// for materials the prepass does not draw (blended ones).
std::optional<MeshPipelineKey> prepass_key(const ViewKeySource& view, const VariantMesh& mesh,
                                           const VariantMaterial& material, const MaterialRenderProperties& props) {
  // A view without any of the four prepasses gives no key, and the caller then makes no prepass
  // variant.
  if (!view.depth_prepass && !view.normal_prepass && !view.motion_vector_prepass && !view.deferred_prepass)
    return std::nullopt;
  std::uint64_t bits =
      prepass_view_key(view.msaa_samples, view.depth_prepass, view.normal_prepass, view.motion_vector_prepass).bits |
      mesh.key_bits;
  switch (material.alpha_mode.kind) {
    case AlphaMode::Kind::Opaque: break;
    case AlphaMode::Kind::Mask: bits |= K::MAY_DISCARD; break;
    case AlphaMode::Kind::AlphaToCoverage:
      // Coverage needs several samples. With one sample the mesh falls back to discarding
      // fragments; with 4, the blend field of the key is set to alpha to coverage instead.
      bits = view.msaa_samples <= 1 ? bits | K::MAY_DISCARD
                                    : K{bits}.with_field(K::BLEND_SHIFT, K::BLEND_MASK, K::BLEND_ALPHA_TO_COVERAGE).bits;
      break;
    case AlphaMode::Kind::Blend:
    case AlphaMode::Kind::Premultiplied:
    case AlphaMode::Kind::Add:
    case AlphaMode::Kind::Multiply: return std::nullopt;
  }
  // Both sides have to agree: a deferred material on a view without the deferred prepass gets an
  // ordinary prepass key, and so does a forward material on a deferred view.
  const bool deferred = props.render_method == MaterialRenderMethod::Deferred && view.deferred_prepass;
  if (deferred) bits |= K::DEFERRED_PREPASS;
  if (mesh.lightmapped) bits |= K::LIGHTMAPPED;
  if (mesh.dithered) bits |= K::VISIBILITY_RANGE_DITHER;
  if (props.shader(MaterialShaderLabel::PrepassVertexShader) || props.shader(MaterialShaderLabel::PrepassFragmentShader))
    bits |= K::MATERIAL_PREPASS_SHADER;
  return K{bits};
}

std::string key_text(std::uint64_t bits) {
  // Large enough for any 64-bit key: "0x", 16 hex digits and the terminator take 19 bytes.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(bits));
  return buffer;
}

// Collects from a descriptor what linking and checking its fragment stage require. The descriptor
// must have a fragment stage, as it is dereferenced here without a test; the callers check first.
ShaderVariant variant_of(std::string label, VariantPass pass, const VariantDevice& device,
                         const render::RenderPipelineDescriptor& d) {
  ShaderVariant v;
  v.label = std::move(label);
  v.pass = pass;
  v.root = root_named_by(d.fragment->stage.shader);
  v.defs = cache_definitions(device);
  for (const auto& x : d.fragment->stage.shader_defs) v.defs.push_back(x);
  // The order is the bind group index, which check_variant uses to look up a reflected binding.
  v.layouts = d.layout;
  v.targets = d.fragment->targets;
  v.caps = gpu_core::shader_caps(features_of(device), limits_of(device));
  return v;
}

// Root, definitions as a set (order and repeats change nothing the
// preprocessor does with them), layouts and target formats.
std::string identity_of(const ShaderVariant& v) {
  // Two variants with the same text are treated as one shader to check. Label and pass are left
  // out, so a repeat is dropped and the first one keeps its own label.
  std::vector<std::string> defs;
  for (const auto& d : v.defs) {
    std::string value;
    switch (d.value.kind) {
      case ShaderDefValue::Kind::Bool: value = d.value.b ? "true" : "false"; break;
      case ShaderDefValue::Kind::Int: value = std::to_string(d.value.i); break;
      // The suffix keeps a signed 4 ("4") apart from an unsigned 4 ("4u"), which would otherwise
      // merge under the same name.
      case ShaderDefValue::Kind::UInt: value = std::to_string(d.value.u) + "u"; break;
    }
    defs.push_back(d.name + "=" + value);
  }
  // unique removes only neighbouring repeats, so the sort has to come first. A name defined twice
  // with different values keeps both entries.
  std::sort(defs.begin(), defs.end());
  defs.erase(std::unique(defs.begin(), defs.end()), defs.end());
  // Capabilities are part of the identity because the translation takes them as input: the same
  // root and definitions can come out differently on another device.
  std::string out = v.root + (v.caps.binding_arrays ? " arrays|" : "|") +
                    std::to_string(v.caps.max_storage_buffers_per_shader_stage) + "|";
  for (const auto& d : defs) out += d + ",";
  for (const auto& l : v.layouts) out += "|" + std::to_string(render::BindGroupLayoutDescriptorHash{}(l));
  // An empty target slot is written as "-", so a format in slot 1 after an empty slot 0 is not
  // confused with the same format in slot 0.
  for (const auto& t : v.targets) out += "|" + (t ? std::to_string(static_cast<int>(t->format)) : std::string("-"));
  return out;
}

bool uint_target(gpu_core::TextureFormat format) {
  // Formats without a sample type count as not being integer targets.
  const auto type = fw::sample_type(format);
  return type && type->kind == fw::TextureSampleKind::Uint;
}

}  // namespace

void VariantSet::keep(ShaderVariant v) {
  // Counts all requests, repeats included, so asked_ compared with the number of stored variants
  // shows how many were merged.
  ++asked_;
  if (seen_.insert(identity_of(v)).second) variants_.push_back(std::move(v));
}

// Counts the variants kept after merging, not the requests.
std::size_t VariantSet::count(VariantPass pass) const {
  return static_cast<std::size_t>(
      std::count_if(variants_.begin(), variants_.end(), [&](const ShaderVariant& v) { return v.pass == pass; }));
}

// Walks the full product of the table. Work is done at the outermost level it depends on:
// pipelines per device, the view key per view, the vertex layout per mesh, and the properties per
// material, as those need the device too.
void VariantSet::add_material_table(const MaterialVariantTable& table) {
  for (const VariantDevice& device : table.devices) {
    const DevicePipelines pipelines = device_pipelines(device);
    for (const VariantView& view : table.views) {
      const MeshPipelineKey view_key = view_mesh_pipeline_key(view.source);
      for (const VariantMesh& mesh : table.meshes) {
        const auto layout = std::make_shared<const fw::MeshVertexBufferLayout>(mesh_vertex_layout_of(mesh.attributes));
        for (const VariantMaterial& material : table.materials) {
          const auto props = standard_properties(device, material);
          // Names the whole combination, so a fault found much later in check_variant can be
          // traced to its table entries.
          const std::string label = std::string(device.name) + ", " + view.name + ", " + mesh.name + ", material " +
                                    key_text(material.key) + " " +
                                    std::string(fw::enum_name(material.alpha_mode.kind)) +
                                    (material.deferred ? " deferred" : "");
          // The lightmap and cross-fade flags are passed on their own here, next to the mesh's key
          // bits; prepass_key adds the same two flags for the prepass.
          const MeshPipelineKey main_key =
              compose_material_mesh_key({.material_bits = props->mesh_pipeline_key_bits.downcast(),
                                         .alpha_mode = material.alpha_mode,
                                         .mesh_bits = mesh.key_bits,
                                         .view_key = view_key,
                                         .lightmap = mesh.lightmapped,
                                         .cross_fading_visibility_range = mesh.dithered});
          const MaterialMeshPipelineKey key{ErasedMeshPipelineKey::of(main_key),
                                            ErasedMaterialKey::of<StandardMaterial>(material.key),
                                            fw::TypeId::of<StandardMaterial>()};
          auto main = MaterialPipelineSpecializer(pipelines.material, props).specialize(key, layout);
          if (!main) {
            ADD_FAILURE() << label << ": main pass key " << key_text(main_key.bits) << ": " << main.error().display();
            // Goes on to the next material, so a combination whose main pass fails is not tried in
            // the prepass either.
            continue;
          }
          // A pipeline without a fragment stage is legal here and leaves nothing for the fragment
          // checks. The prepass below is treated the same way.
          if (main->fragment)
            keep(variant_of(label + ", main pass key " + key_text(main_key.bits), VariantPass::Main, device, *main));
          const std::optional<MeshPipelineKey> pre = prepass_key(view.source, mesh, material, *props);
          if (!pre) continue;
          // Just the mesh part of the key changes between the passes. The material key and type
          // are those of the main pass, so both variants describe the same material.
          const MaterialMeshPipelineKey prepass_material_key{ErasedMeshPipelineKey::of(*pre), key.material_key,
                                                             key.material_type};
          auto prepass = PrepassPipelineSpecializer(pipelines.prepass, props).specialize(prepass_material_key, layout);
          if (!prepass) {
            ADD_FAILURE() << label << ": prepass key " << key_text(pre->bits) << ": " << prepass.error().display();
            continue;
          }
          if (prepass->fragment)
            keep(variant_of(label + ", prepass key " + key_text(pre->bits), VariantPass::Prepass, device, *prepass));
        }
      }
    }
  }
}

// Uses the same devices and views as the material table, but neither meshes nor materials: the
// reflections pipeline is specialised from the view's target format and layout key.
void VariantSet::add_reflection_views(const std::vector<VariantDevice>& devices, const std::vector<VariantView>& views) {
  // The resource holds its samplers; only the specialisation is used.
  const render::testing::SoftwareGpu gpu;
  const render::RenderDevice render_device{gpu.pair.first};
  for (const VariantDevice& device : devices) {
    // One value drives both the view layouts and binding_arrays_usable below. If they disagreed,
    // the shader could expect arrays that the layout does not hold.
    const bool arrays = texture_binding_arrays_supported(features_of(device), limits_of(device));
    // Both ways of reading depth are tried on every device, so each view is asked for twice; the
    // label marks the loaded form.
    for (bool depth_samplers : {true, false}) {
      ssr::SsrPipelineResources resources{
          .bind_group_layout = ssr::ssr_bind_group_layout(),
          .mesh_view_layouts = std::make_shared<const MeshViewLayoutParams>(
              mesh_view_layout_params(arrays, true, device.storage_buffers)),
          .color_sampler = render_device.create_sampler(ssr::ssr_color_sampler()),
          .depth_linear_sampler = render_device.create_sampler(ssr::ssr_depth_linear_sampler()),
          .depth_nearest_sampler = render_device.create_sampler(ssr::ssr_depth_nearest_sampler()),
          .fullscreen_shader = {},
          .fragment_shader = slot_handle(SSR_SHADER.id),
          .binding_arrays_usable = arrays,
          .depth_samplers = depth_samplers};
      for (const VariantView& view : views) {
        const MeshPipelineKey view_key = view_mesh_pipeline_key(view.source);
        const ssr::SsrPipelineKey key{view.source.target_format, MeshViewLayoutKey::from_mesh_pipeline_key(view_key)};
        const render::RenderPipelineDescriptor d = resources.specialize(key);
        // Unlike in the material table, a missing fragment stage is an error, because this
        // pipeline does its work there.
        if (!d.fragment) {
          ADD_FAILURE() << view.name << ": the reflections pipeline has no fragment stage";
          continue;
        }
        keep(variant_of(std::string(device.name) + ", " + view.name + (depth_samplers ? "" : ", depth loaded") +
                            ", reflections view key " + key_text(view_key.bits),
                        VariantPass::Reflections, device, d));
      }
    }
  }
}

// Gathers the libraries that the roots and their imports are linked from. Definitions are supplied
// per link, and check_variant takes the set as const, so one set can serve all variants.
gpu_core::shader::ModuleSet variant_module_set() {
  gpu_core::shader::ModuleSet set;
  for (auto library : {render::render_core_shader_library(), render::globals_shader_library(),
                       render::mesh_shader_library(), pbr_shader_library(), atmosphere_shader_library(),
                       fog_shader_library(), light_probe_shader_library(), ssao::ssao_shader_library(),
                       render_passes::tonemapping_shader_library(), render_passes::oit_shader_library(),
                       render_passes::fullscreen_shader_library()})
    render::add_library_modules(set, library);
  return set;
}

// Returns one text per disagreement, or an empty list if none is found. Linking, translation and
// SPIR-V output stop at the first failure because the next step needs their result; the
// comparisons after them collect what they find.
std::vector<std::string> check_variant(const gpu_core::shader::ModuleSet& set, const ShaderVariant& v) {
  std::vector<std::string> out;
  auto fault = [&](const std::string& what) { out.push_back(v.label + " (" + v.root + "): " + what); };
  if (v.root.empty()) {
    fault("the descriptor names a shader the check does not know");
    return out;
  }
  auto linked = set.link("volmar_pbr", v.root, v.defs);
  if (!linked) {
    fault("does not link: " + linked.error().text());
    return out;
  }
  auto module = wgsl::translate(*linked, v.caps);
  if (!module) {
    fault("does not translate: " + module.error().message);
    return out;
  }
  auto words = wgsl::to_spirv(*module, wgsl::SpirvOptions{});
  if (!words) {
    fault("gives no SPIR-V: " + words.error().message);
    return out;
  }
  // A complaint does not end the check: the reflection below reads the translated module, not the
  // SPIR-V words.
  if (const std::string complaint = spirv_val(*words); !complaint.empty()) fault("spirv-val: " + complaint);

  const wgsl::Reflection reflection = wgsl::reflect(*module);
  const wgsl::EntryInfo* entry = nullptr;
  int fragments = 0;
  for (const auto& e : reflection.entry_points) {
    if (e.stage != wgsl::Stage::Fragment) continue;
    ++fragments;
    entry = &e;
  }
  // Past this test entry is known to be non-null, which the binding and output checks rely on.
  if (fragments != 1) {
    fault(std::to_string(fragments) + " fragment entry points; the descriptor names none, so there must be one");
    return out;
  }
  // Every binding the fragment reaches is laid out by the host, in the same
  // shape, visible to the fragment stage and no smaller than its type.
  for (const auto& b : reflection.bindings) {
    // Bindings that are declared but not reached by the fragment are passed over; the host does
    // not have to lay them out.
    if (std::find(b.used_by.begin(), b.used_by.end(), entry->name) == b.used_by.end()) continue;
    const std::string where = "binding " + std::to_string(b.group) + "/" + std::to_string(b.binding) + " " + b.name;
    const render::BindGroupLayoutEntry* host = nullptr;
    // A group index past the host's layouts leaves host null and is reported the same way as a
    // missing binding.
    if (b.group < v.layouts.size())
      for (const auto& e : v.layouts[b.group].entries)
        if (e.binding == b.binding) host = &e;
    if (!host) {
      fault(where + " (" + shader_binding_shape(b).text() + ") is not in the host layout");
      continue;
    }
    // A copy, as its count may be replaced below: an unsized array has count 0 in the shader, and
    // against a host count of 16 it is compared as 16.
    BindingShape theirs = shader_binding_shape(b);
    const BindingShape ours = host_binding_shape(*host);
    // An unsized binding array takes its length from the layout.
    if (b.type.rfind("binding_array<", 0) == 0 && b.array_count == 0 && ours.count > 0) theirs.count = ours.count;
    if (!(theirs == ours)) fault(where + " is " + theirs.text() + " in the shader, " + ours.text() + " on the host");
    if ((host->visibility & render::shader_stage::FRAGMENT) == 0) fault(where + " is not visible to the fragment stage");
    // An absent or zero size makes no promise and passes. Otherwise the host's size has to reach
    // the shader's: 64 against a needed 80 is a fault, 96 is not.
    if (host->min_binding_size && *host->min_binding_size != 0 && *host->min_binding_size < b.min_binding_size)
      fault(where + " needs " + std::to_string(b.min_binding_size) + " bytes, the host layout promises " +
            std::to_string(*host->min_binding_size));
  }
  // Every colour target is written, as an integer where the format is one.
  for (std::uint32_t slot = 0; slot < v.targets.size(); ++slot) {
    // An empty slot expects no output, but it still counts as a location: a target in slot 2 is
    // matched with location 2.
    if (!v.targets[slot]) continue;
    const auto output = std::find_if(entry->outputs.begin(), entry->outputs.end(),
                                     [&](const wgsl::IoInfo& o) { return o.location == slot; });
    if (output == entry->outputs.end()) {
      fault("target " + std::to_string(slot) + " has no fragment output");
      continue;
    }
    // The reflected type is text, so "vec4<u32>" counts as an integer output and "vec4<f32>" does
    // not.
    const bool integer = output->type.find("u32") != std::string::npos;
    if (integer != uint_target(v.targets[slot]->format))
      fault("target " + std::to_string(slot) + " is written as " + output->type + ", against its format");
  }
  // The material record, where the shader declares it, is the host's.
  const wgsl::Type* record = nullptr;
  for (const auto& s : module->structs)
    if (s.name == standard_material_record()->structure->name) record = s.type;
  if (record) {
    // Compares the host's description of the record with the type the shader declares. A
    // difference would make the shader read material fields at the wrong offsets.
    auto same = gpu_core::layout::same_layout(standard_material_record(), record);
    if (!same) fault("the material record differs from the host's: " + same.error());
  } else if (v.pass == VariantPass::Main) {
    fault("the main pass does not declare the material record");
  }
  return out;
}

}  // namespace kelvo::lit_renderer::testing
