/*
 * Builds the render pipeline descriptors of the prepass and deferred passes. At start-up
 * create_prepass_pipeline gathers what does not vary by mesh or material, such as layouts, device
 * abilities and the default shader, into one resource. For each key,
 * specialize_prepass_material_entry then uses a PrepassPipelineSpecializer, whose describe turns
 * key bits, vertex layout and material into shader defines, vertex inputs, bind group layouts and
 * colour targets. The material's own hook may alter the result last. The choices inside describe
 * have to agree with one another, as shaders, layouts and buffers must match in the finished
 * pipeline.
 */
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "fw/asset/asset_server.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/lightmap/binding_arrays.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::shader::ShaderDefs;
using gpu_core::shader::ShaderDefValue;
using K = MeshPipelineKey;
using L = MaterialShaderLabel;

constexpr std::uint64_t DEPTH_CLIP_CONTROL = 1;  // bit 0 of the web-GPU feature word
constexpr std::uint32_t PREPASS_JOINT_LOCATION = 5;

// Collects shader defines in order and does not look for duplicates: a mesh with both UV sets
// lists VERTEX_UVS twice, with the same value.
struct Defs {
  ShaderDefs list;
  void add(std::string_view name) { list.push_back({std::string(name), ShaderDefValue::boolean(true)}); }
  void add_if(bool condition, std::string_view name) {
    if (condition) add(name);
  }
};

bool carries(const fw::MeshVertexBufferLayout& layout, const fw::MeshVertexAttribute& a) {
  return std::find(layout.attribute_ids.begin(), layout.attribute_ids.end(), a.id) != layout.attribute_ids.end();
}

// Emulation is needed when the view wants unclipped orthographic depth and the device cannot
// switch clipping off. prepass_draw_function_label makes the same test, and the two must stay in
// step or the draw function would not fit the pipeline.
bool emulates_depth(MeshPipelineKey key, bool depth_clip_control) {
  return key.contains(K::UNCLIPPED_DEPTH_ORTHO) && !depth_clip_control;
}

}  // namespace

// Works from its arguments alone and does not touch the world. It leaves material_pipeline unset,
// for create_prepass_pipeline to fill in.
PrepassPipeline PrepassPipeline::build(const gpu_core::Features& features, const gpu_core::Limits& limits,
                                       const PrepassViewLayouts& views, const MeshLayouts& mesh_layouts,
                                       fw::Handle<render::Shader> default_shader) {
  PrepassPipeline p;
  p.motion_view_layout = views.motion_view_layout;
  p.no_motion_view_layout = views.no_motion_view_layout;
  p.empty_layout = views.empty_layout;
  p.mesh_layouts = mesh_layouts;
  p.default_shader = std::move(default_shader);
  // A limit of 0 storage buffers per stage means that skins and mesh metadata must live in uniform
  // buffers; a limit of 8 leaves both flags false.
  p.skins_in_uniform_buffers = limits.max_storage_buffers_per_shader_stage == 0;
  p.metadata_in_uniform_buffers = limits.max_storage_buffers_per_shader_stage == 0;
  p.per_object_buffer_batch_size = lit_renderer::per_object_buffer_batch_size(limits);
  p.depth_clip_control_supported = (features.webgpu & DEPTH_CLIP_CONTROL) != 0;
  p.binding_arrays_usable = texture_binding_arrays_supported(features, limits);
  return p;
}

// Prefers the built pipeline's flag, then the device's feature word, and answers false with
// neither, so specialisation can ask before the pipeline resource exists. Both sources rest on the
// same feature bit.
bool prepass_depth_clip_control(const fw::World& render) {
  if (const auto* p = render.get_resource<PrepassPipeline>()) return p->depth_clip_control_supported;
  const auto* device = render.get_resource<render::RenderDevice>();
  return device && (device->device.features().webgpu & DEPTH_CLIP_CONTROL) != 0;
}

// A depth-only pipeline gets the empty layout in group 3, so the answer must be no as soon as a
// shader may need the material: on discard, on a custom prepass shader, on emulated depth, or when
// the masked key bits differ from 0x4. Masked bits of 0xC, for example, give no.
bool prepass_is_depth_only(MeshPipelineKey key, const MaterialRenderProperties& material, bool depth_clip_control) {
  return !key.contains(K::MAY_DISCARD) && !key.contains(K::MATERIAL_PREPASS_SHADER) && (key.bits & 0x3C) == 0x4 &&
         !emulates_depth(key, depth_clip_control) && !material.shader(L::PrepassVertexShader) &&
         !material.shader(L::PrepassFragmentShader);
}

// Takes the grass switches as an argument rather than reading the process-wide ones, so a caller
// can describe a pipeline for any setting. The one error it returns is from building the vertex
// buffer layout.
fw::Expected<render::RenderPipelineDescriptor, render::MissingVertexAttributeError> PrepassPipelineSpecializer::describe(
    MeshPipelineKey key, const fw::MeshVertexBufferLayout& layout, const GrassSwitches& grass) const {
  const MaterialRenderProperties& material = *properties_;
  const PrepassPipeline& p = pipeline_;
  Defs d;
  // Each vertex define added below goes with a request at a fixed shader location: 0 for position,
  // 1 and 2 for the UV sets, 3 for normal, 4 for tangent and 7 for colour. Joints are given 5. A
  // define without its request would leave the shader with an input that no buffer feeds.
  std::vector<VertexAttributeRequest> requests;
  // 2
  d.add_if(material.bindless, "BINDLESS");
  d.add("PREPASS_PIPELINE");
  // The number is the place of group3 in out.layout below: view 0, empty 1, mesh 2, material 3.
  // Reordering that list means changing this too.
  d.list.push_back({"MATERIAL_BIND_GROUP", ShaderDefValue::uint32(3)});
  // 3
  const bool motion = key.contains(K::MOTION_VECTOR_PREPASS);
  const bool normal = key.contains(K::NORMAL_PREPASS);
  const bool deferred = key.contains(K::DEFERRED_PREPASS);
  const bool emulated = emulates_depth(key, p.depth_clip_control_supported);
  const bool depth_only = prepass_is_depth_only(key, material, p.depth_clip_control_supported);
  render::BindGroupLayoutDescriptor group3 = p.empty_layout;
  if (!depth_only) {
    // A pipeline that is not depth-only puts the material's layout in group 3, so a material
    // without one stops the program here.
    if (!material.material_layout) fw::fatal("called `Option::unwrap()` on a `None` value");
    group3 = *material.material_layout;
  }
  // 4-6
  d.add("VERTEX_OUTPUT_INSTANCE_INDEX");
  constexpr std::array<std::string_view, 3> PROJECTIONS = {
      "VIEW_PROJECTION_NONSTANDARD", "VIEW_PROJECTION_PERSPECTIVE", "VIEW_PROJECTION_ORTHOGRAPHIC"};
  // A projection value beyond the three names adds no define instead of reading past the array.
  if (key.view_projection() < PROJECTIONS.size()) d.add(PROJECTIONS[key.view_projection()]);
  d.add_if(key.contains(K::DEPTH_PREPASS), "DEPTH_PREPASS");
  d.add_if(key.contains(K::MAY_DISCARD), "MAY_DISCARD");
  d.add_if(key.blend() == K::BLEND_ALPHA, "BLEND_ALPHA");
  d.add_if(key.blend() == K::BLEND_PREMULTIPLIED_ALPHA, "BLEND_PREMULTIPLIED_ALPHA");
  // 7
  if (carries(layout, fw::mesh_attributes::POSITION)) {
    d.add("VERTEX_POSITIONS");
    requests.push_back({"Vertex_Position", fw::mesh_attributes::POSITION.id, 0});
  }
  // 8
  if (emulated) {
    d.add("UNCLIPPED_DEPTH_ORTHO_EMULATION");
    // Needed even when no colour target is written, because the shader itself then outputs the
    // depth.
    d.add("PREPASS_FRAGMENT");
  }
  // 9
  if (carries(layout, fw::mesh_attributes::UV_0)) {
    d.add("VERTEX_UVS");
    d.add("VERTEX_UVS_A");
    requests.push_back({"Vertex_Uv", fw::mesh_attributes::UV_0.id, 1});
  }
  if (carries(layout, fw::mesh_attributes::UV_1)) {
    d.add("VERTEX_UVS");
    d.add("VERTEX_UVS_B");
    requests.push_back({"Vertex_Uv_1", fw::mesh_attributes::UV_1.id, 2});
  }
  // 10-11
  d.add_if(normal, "NORMAL_PREPASS");
  // Normals and tangents are requested only for passes that use them, so a pipeline for depth or
  // motion alone leaves them out even if the mesh has them. A mesh without normals is no error:
  // the normal prepass logs a warning and goes on, and a deferred pass without it stays silent.
  if (normal || deferred) {
    d.add("NORMAL_PREPASS_OR_DEFERRED_PREPASS");
    if (carries(layout, fw::mesh_attributes::NORMAL)) {
      d.add("VERTEX_NORMALS");
      requests.push_back({"Vertex_Normal", fw::mesh_attributes::NORMAL.id, 3});
    } else if (normal) {
      FW_WARN("volmar_pbr::prepass", "{}", DEFAULT_NORMAL_PREPASS_NEEDS_NORMALS);
    }
    if (carries(layout, fw::mesh_attributes::TANGENT)) {
      d.add("VERTEX_TANGENTS");
      requests.push_back({"Vertex_Tangent", fw::mesh_attributes::TANGENT.id, 4});
    }
  }
  // 12
  d.add_if(deferred || motion, "MOTION_VECTOR_PREPASS_OR_DEFERRED_PREPASS");
  d.add_if(deferred, "DEFERRED_PREPASS");
  d.add_if(key.contains(K::LIGHTMAPPED), "LIGHTMAP");
  d.add_if(key.contains(K::LIGHTMAP_BICUBIC_SAMPLING), "LIGHTMAP_BICUBIC_SAMPLING");
  if (carries(layout, fw::mesh_attributes::COLOR)) {
    d.add("VERTEX_COLORS");
    requests.push_back({"Vertex_Color", fw::mesh_attributes::COLOR.id, 7});
  }
  // 13
  if (motion) {
    d.add("MOTION_VECTOR_PREPASS");
    d.add_if(grass.committed_history, "DROVAN_GRASS_COMMITTED_HISTORY");
    d.add_if(grass.fragment_trace, "DROVAN_GRASS_FRAGMENT_TRACE");
  }
  d.add_if(key.contains(K::HAS_PREVIOUS_SKIN), "HAS_PREVIOUS_SKIN");
  d.add_if(key.contains(K::HAS_PREVIOUS_MORPH), "HAS_PREVIOUS_MORPH");
  d.add_if(p.binding_arrays_usable, "MULTIPLE_LIGHTMAPS_IN_ARRAY");
  d.add_if(key.contains(K::VISIBILITY_RANGE_DITHER), "VISIBILITY_RANGE_DITHER");
  d.add_if(normal || deferred || motion, "PREPASS_FRAGMENT");
  d.add_if(p.metadata_in_uniform_buffers, "METADATA_USE_UNIFORM_BUFFERS");
  // The mesh layout below is the uniform form on such devices; without the
  // batch size the shaders would read the records as a storage buffer and
  // the pipeline would not match its layout.
  if (p.per_object_buffer_batch_size)
    d.list.push_back({"PER_OBJECT_BUFFER_BATCH_SIZE", ShaderDefValue::uint32(*p.per_object_buffer_batch_size)});
  // 14
  render::BindGroupLayoutDescriptor mesh_layout = select_mesh_layout(
      p.mesh_layouts, layout, PREPASS_JOINT_LOCATION, key, d.list, requests, p.skins_in_uniform_buffers);
  // 15
  auto vertex_buffer = mesh_vertex_buffer_layout(layout, requests);
  if (!vertex_buffer) return fw::unexpected(std::move(vertex_buffer.error()));
  // 16
  std::array<std::optional<gpu_core::ColorTargetState>, 4> slots =
      render_passes::prepass_color_targets(normal, motion, deferred);
  std::vector<std::optional<gpu_core::ColorTargetState>> targets(slots.begin(), slots.end());
  // Slots are positional, so a gap between used targets stays as an empty slot. The list is
  // cleared only when all four are empty, which lets a plain depth pipeline go without a fragment
  // stage.
  if (std::none_of(targets.begin(), targets.end(), [](const auto& t) { return t.has_value(); })) targets.clear();
  // 17-18
  auto shader_of = [&](L deferred_label, L prepass_label) {
    // Each stage falls back to the default shader on its own, so a material may replace the vertex
    // shader and keep the default fragment shader, or the reverse.
    const fw::Handle<render::Shader>* h = material.shader(deferred ? deferred_label : prepass_label);
    return h ? *h : p.default_shader;
  };
  render::RenderPipelineDescriptor out;
  out.label = "prepass_pipeline";
  out.layout = {motion ? p.motion_view_layout : p.no_motion_view_layout, p.empty_layout, std::move(mesh_layout),
                std::move(group3)};
  // Three things call for a fragment stage: a colour target, depth written by the shader, or a
  // discarding key together with the material's own prepass fragment shader.
  const bool fragment_stage = !targets.empty() || emulated ||
                              (key.contains(K::MAY_DISCARD) && material.shader(L::PrepassFragmentShader) != nullptr);
  if (fragment_stage) {
    render::FragmentStateDescriptor fragment;
    fragment.stage.shader = shader_of(L::DeferredFragmentShader, L::PrepassFragmentShader);
    // Copied here because the vertex stage below moves the list away; in the other order the
    // fragment stage would get no defines.
    fragment.stage.shader_defs = d.list;
    fragment.targets = std::move(targets);
    out.fragment = std::move(fragment);
  }
  out.vertex.stage.shader = shader_of(L::DeferredVertexShader, L::PrepassVertexShader);
  out.vertex.stage.shader_defs = std::move(d.list);
  out.vertex.buffers.push_back(std::move(*vertex_buffer));
  // 19
  const unsigned topology = key.topology();
  // Values 0 to 4 pass through and a larger one becomes 3, so 2 stays 2 and 6 turns into 3.
  out.primitive.topology = topology <= 4 ? topology : 3u;
  out.primitive.strip_index_format = mesh_strip_index_format(key);
  out.primitive.front_face = fw::FrontFace::Ccw;
  // No faces are culled at this point; the material's hook gets the descriptor afterwards and can
  // set a cull mode.
  out.primitive.cull_mode = std::nullopt;
  // Orthographic shadow views keep casters behind their near plane: the
  // device clamps their depth, or the shader writes it (emulated above).
  out.primitive.unclipped_depth = key.contains(K::UNCLIPPED_DEPTH_ORTHO) && p.depth_clip_control_supported;
  gpu_core::DepthStencilState depth;
  depth.format = fw::TextureFormat::Depth32Float;
  depth.depth_write_enabled = true;
  // The larger depth value wins, and a fragment of equal depth still passes.
  depth.depth_compare = fw::CompareFunction::GreaterEqual;
  depth.bias = {};
  out.depth_stencil = depth;
  out.sample_count = key.msaa_samples();
  return out;
}

fw::Expected<render::RenderPipelineDescriptor, render::MissingVertexAttributeError> PrepassPipelineSpecializer::specialize(
    const Key& key, const fw::MeshVertexBufferLayoutRef& layout) const {
  auto out = describe(key.mesh_key.downcast(), *layout, grass_switches());
  if (!out) return out;
  // 20
  if (properties_->specialize) {
    // The hook runs on the finished descriptor, so it can override what describe chose. If no
    // material pipeline was stored, it receives an empty ErasedPipeline.
    const ErasedPipeline material_pipeline =
        pipeline_.material_pipeline ? ErasedPipeline::of(*pipeline_.material_pipeline) : ErasedPipeline{};
    auto hooked = properties_->specialize(material_pipeline, *out, layout, key);
    if (!hooked) return fw::unexpected(std::move(hooked.error()));
  }
  return out;
}

// Needs RenderDevice and PrepassViewLayouts to exist already. The asset server, the mesh pipeline
// and the material pipeline are optional: without a server the default shader handle stays
// default-constructed, and without a mesh pipeline the mesh layouts are built here from the
// device's abilities.
void create_prepass_pipeline(fw::World& render) {
  const auto& device = render.resource<render::RenderDevice>();
  const auto* mesh = render.get_resource<MeshPipeline>();
  const bool storage = device.device.limits().max_storage_buffers_per_shader_stage > 0;
  fw::Handle<render::Shader> default_shader;
  if (const auto* server = render.get_resource<fw::AssetServer>())
    default_shader = server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(PREPASS_SHADER_PATH)));
  PrepassPipeline p = PrepassPipeline::build(
      device.device.features(), device.device.limits(), render.resource<PrepassViewLayouts>(),
      mesh ? mesh->mesh_layouts : MeshLayouts::build(storage, texture_binding_arrays_supported(device)),
      std::move(default_shader));
  // The material pipeline is the mesh pipeline's copy; taking it from the
  // mesh pipeline keeps this independent of when the material side makes
  // its own.
  if (const auto* material = render.get_resource<MaterialPipeline>()) p.material_pipeline = *material;
  else if (mesh) p.material_pipeline = MaterialPipeline{*mesh};
  render.insert_resource(std::move(p));
}

fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> specialize_prepass_material_entry(
    fw::World& render, const MaterialMeshPipelineKey& key, const fw::MeshVertexBufferLayoutRef& layout,
    const std::shared_ptr<const MaterialRenderProperties>& properties) {
  // A render world without the start-up systems (a harness) builds it here.
  if (!render.contains_resource<PrepassPipeline>()) create_prepass_pipeline(render);
  // Inserted only when absent, since a fresh cache would throw away the pipelines specialised so
  // far.
  if (!render.contains_resource<PrepassPipelineCache>()) render.insert_resource(PrepassPipelineCache{});
  return specialize_prepass_material_pipeline<PrepassPipelineCache>(render, key, layout, [&](const fw::World& w) {
    return PrepassPipelineSpecializer(w.resource<PrepassPipeline>(), properties);
  });
}

}  // namespace kelvo::lit_renderer
