/*
 * Turns a packed mesh pipeline key and a mesh's vertex layout into a full render pipeline
 * description. Device limits are read once, when the pipeline object is built, and decide between
 * storage and uniform buffers and whether binding arrays are used. Specialization then only reads
 * that state: it collects shader defines and vertex requests in a fixed sequence, picks the bind
 * group layouts, and fills in the blend, depth and primitive state. Helpers translate single key
 * fields, and they must agree with the key's encoding and with the binding numbers of the view
 * layout.
 */
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::shader::ShaderDef;
using gpu_core::shader::ShaderDefs;
using gpu_core::shader::ShaderDefValue;
using K = MeshPipelineKey;

struct PlainAttribute {
  const fw::MeshVertexAttribute* attribute;
  std::uint32_t location;
};
// Specialize walks this table by index alongside its arrays of define names and compression flags,
// so a new or moved row needs the same change in all of them. The second value is the shader
// location, which must not overlap the two joint locations.
constexpr std::array<PlainAttribute, 6> PLAIN_ATTRIBUTES = {{
    {&fw::mesh_attributes::POSITION, 0},
    {&fw::mesh_attributes::NORMAL, 1},
    {&fw::mesh_attributes::UV_0, 2},
    {&fw::mesh_attributes::UV_1, 3},
    {&fw::mesh_attributes::TANGENT, 4},
    {&fw::mesh_attributes::COLOR, 5},
}};

// Indexed directly by the key's tonemap field, so the order here is part of the key's encoding.
constexpr std::array<std::string_view, 9> TONEMAP_METHODS = {
    "TONEMAP_METHOD_LINEAR",
    "TONEMAP_METHOD_REINHARD",
    "TONEMAP_METHOD_REINHARD_LUMINANCE",
    "TONEMAP_METHOD_ACES_FITTED",
    "TONEMAP_METHOD_AGX",
    "TONEMAP_METHOD_SOMEWHAT_BORING_DISPLAY_TRANSFORM",
    "TONEMAP_METHOD_TONY_MC_MAPFACE",
    "TONEMAP_METHOD_BLENDER_FILMIC",
    "TONEMAP_METHOD_PBR_NEUTRAL"};

bool carries(const fw::MeshVertexBufferLayout& layout, fw::MeshVertexAttributeId id) {
  return std::find(layout.attribute_ids.begin(), layout.attribute_ids.end(), id) != layout.attribute_ids.end();
}

// Collects defines in the order they are added and does not filter repeats.
struct Defs {
  ShaderDefs list;
  void add(std::string_view name) { list.push_back({std::string(name), ShaderDefValue::boolean(true)}); }
  void add_if(bool condition, std::string_view name) {
    if (condition) add(name);
  }
};

}  // namespace

// Tells how many mesh elements fit in one uniform binding, or nothing when storage buffers exist
// and no batch limit is needed.
std::optional<std::uint32_t> per_object_buffer_batch_size(const gpu_core::Limits& limits) {
  if (limits.max_storage_buffers_per_shader_stage != 0) return std::nullopt;
  // The device limit is capped first, then the division rounds down so that no element is cut off.
  // To illustrate with made-up sizes, 1000 usable bytes and 300-byte elements give 3.
  return std::min(limits.max_uniform_buffer_binding_size, MAX_MESH_UNIFORM_BATCH_BYTES) / MESH_UNIFORM_SIZE;
}

// Keeps together everything that depends on the blend mode: label, defines, blend equation and the
// depth, coverage and opaque flags. The three blended rows have all their flags false; the two
// others carry no blend state at all.
MeshBlendRow mesh_blend_row(unsigned blend_field) {
  using fw::BlendFactor;
  using fw::BlendOperation;
  // Shared by the blended rows: coverage accumulates as source + destination * (1 - source).
  // Source 0.5 over destination 0.5 gives 0.75.
  const fw::BlendComponent alpha{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
  switch (blend_field) {
    case K::BLEND_PREMULTIPLIED_ALPHA:
      // The source colour is added whole, so the shader must have multiplied it by alpha already.
      // Alpha 0 with a non-zero colour then acts as additive blending.
      return {"premultiplied_alpha_mesh_pipeline",
              {"PREMULTIPLY_ALPHA", "BLEND_PREMULTIPLIED_ALPHA"},
              fw::BlendState{{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}, alpha},
              false, false, false};
    case K::BLEND_MULTIPLY:
      // Colour becomes source * destination + destination * (1 - source alpha). With source 0.5,
      // alpha 1 and destination 0.8 that is 0.4; with colour and alpha both 0 the destination
      // stays as it was.
      return {"multiply_mesh_pipeline",
              {"PREMULTIPLY_ALPHA", "BLEND_MULTIPLY"},
              fw::BlendState{{BlendFactor::Dst, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}, alpha},
              false, false, false};
    case K::BLEND_ALPHA:
      // Here the blend unit applies alpha to the colour itself, so no premultiply define is passed
      // to the shader.
      return {"alpha_blend_mesh_pipeline",
              {},
              fw::BlendState{{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}, alpha},
              false, false, false};
    case K::BLEND_ALPHA_TO_COVERAGE:
      return {"alpha_to_coverage_mesh_pipeline", {"ALPHA_TO_COVERAGE"}, std::nullopt, true, true, true};
    default:
      // Also catches any field value without a row of its own, which is then drawn as opaque.
      return {"opaque_mesh_pipeline", {}, std::nullopt, true, false, true};
  }
}

std::optional<fw::IndexFormat> mesh_strip_index_format(MeshPipelineKey key) {
  switch (key.strip_index_format()) {
    case 0: return std::nullopt;
    case 1: return fw::IndexFormat::Uint32;
    case 2: return fw::IndexFormat::Uint16;
    // Any other value in the key field ends the program instead of yielding an error to the
    // caller.
    default: fw::fatal("internal error: entered unreachable code");
  }
}

// Packs the attributes tightly in the order given, with no padding. Three attributes of 12, 12 and
// 8 bytes get offsets 0, 12 and 24 and a stride of 32. The locations are plain counters;
// mesh_vertex_buffer_layout replaces them with the requested ones.
fw::MeshVertexBufferLayout mesh_vertex_layout_of(std::span<const fw::MeshVertexAttribute> attributes) {
  fw::MeshVertexBufferLayout l;
  std::uint64_t offset = 0;
  std::uint32_t location = 0;
  for (const auto& a : attributes) {
    l.attribute_ids.push_back(a.id);
    l.attributes.push_back({a.format, offset, location++});
    offset += fw::vertex_format_size(a.format);
  }
  l.array_stride = offset;
  return l;
}

// Selects the requested attributes out of an interleaved vertex. The stride stays that of the
// whole vertex, so attributes nobody asked for are stepped over. Stops at the first request it
// cannot meet and reports that one.
fw::Expected<gpu_core::VertexBufferLayout, render::MissingVertexAttributeError> mesh_vertex_buffer_layout(
    const fw::MeshVertexBufferLayout& layout, const std::vector<VertexAttributeRequest>& requests) {
  gpu_core::VertexBufferLayout out;
  out.array_stride = layout.array_stride;
  for (const VertexAttributeRequest& r : requests) {
    std::size_t i = 0;
    while (i < layout.attribute_ids.size() && layout.attribute_ids[i] != r.id) ++i;
    // Ids and attributes are matched by index, so the second test guards against an id list longer
    // than the attribute list.
    if (i == layout.attribute_ids.size() || i >= layout.attributes.size()) {
      return fw::unexpected(render::MissingVertexAttributeError{std::nullopt, r.id, r.name});
    }
    const fw::VertexAttributeLayout& a = layout.attributes[i];
    out.attributes.push_back({static_cast<std::uint32_t>(a.format), a.offset, r.location});
  }
  return out;
}

// Needs only features and limits, no live device, which create supplies from the real one.
MeshPipeline MeshPipeline::build(const gpu_core::Features& features, const gpu_core::Limits& limits,
                                 fw::Handle<render::Shader> shader,
                                 std::shared_ptr<const MeshViewLayoutParams> params) {
  const bool storage = limits.max_storage_buffers_per_shader_stage > 0;
  const bool arrays = texture_binding_arrays_supported(features, limits);
  MeshPipeline p;
  p.mesh_layouts = MeshLayouts::build(storage, arrays);
  // The qualifier is required: inside this member function the bare name would find the data
  // member, not the free function.
  p.per_object_buffer_batch_size = lit_renderer::per_object_buffer_batch_size(limits);
  p.shader = std::move(shader);
  p.view_layouts = std::move(params);
  p.binding_arrays_usable = arrays;
  p.clustered_decals_usable = false;
  p.skins_in_uniform_buffers = !storage;
  p.metadata_in_uniform_buffers = !storage;
  // The threshold must equal the one for cluster_buffer_binding_type in mesh_view_layout_params.
  // It is stricter than the storage flag above: with a limit of 2, mesh data uses storage buffers
  // while the cluster data stays uniform.
  p.clustered_forward_buffer_binding_type = limits.max_storage_buffers_per_shader_stage >= 3
                                                ? gpu_core::BindingKind::ReadOnlyStorageBuffer
                                                : gpu_core::BindingKind::UniformBuffer;
  return p;
}

MeshPipeline MeshPipeline::create(const render::RenderDevice& device, fw::Handle<render::Shader> shader,
                                  std::shared_ptr<const MeshViewLayoutParams> params) {
  return build(device.device.features(), device.device.limits(), std::move(shader), std::move(params));
}

// Builds one pipeline variant without changing the object. A vertex attribute that cannot be
// resolved comes back as an error, whereas an unknown target format or strip index field is fatal.
// The steps share one define list and one request list, so their order matters: select_mesh_layout
// must add the joint attributes before the vertex buffer layout is made.
fw::Expected<render::RenderPipelineDescriptor, render::MissingVertexAttributeError> MeshPipeline::specialize(
    MeshPipelineKey key, const fw::MeshVertexBufferLayout& layout, MeshVertexCompression compression) const {
  Defs d;
  std::vector<VertexAttributeRequest> requests;
  // 1-2: the pipeline, then every plain attribute the mesh carries.
  d.add("MESH_PIPELINE");
  d.add("VERTEX_OUTPUT_INSTANCE_INDEX");
  // Follows the row order of PLAIN_ATTRIBUTES. Colour has no compressed form, so its flag is fixed
  // to false and the sixth name in COMPRESSED is never added.
  const std::array<bool, 6> compressed = {compression.position, compression.normal, compression.uv_0,
                                          compression.uv_1, compression.tangent, false};
  constexpr std::array<std::string_view, 6> PLAIN = {"VERTEX_POSITIONS", "VERTEX_NORMALS", "VERTEX_UVS_A",
                                                     "VERTEX_UVS_B", "VERTEX_TANGENTS", "VERTEX_COLORS"};
  constexpr std::array<std::string_view, 6> COMPRESSED = {
      "VERTEX_POSITIONS_COMPRESSED", "VERTEX_NORMALS_COMPRESSED", "VERTEX_UVS_A_COMPRESSED",
      "VERTEX_UVS_B_COMPRESSED", "VERTEX_TANGENTS_COMPRESSED", ""};
  for (std::size_t i = 0; i < PLAIN_ATTRIBUTES.size(); ++i) {
    const PlainAttribute& a = PLAIN_ATTRIBUTES[i];
    // An absent attribute gets neither a define nor a request, so the shader is not told of an
    // input the mesh lacks.
    if (!carries(layout, a.attribute->id)) continue;
    // Either UV set brings in the common define; a mesh with both lists it twice.
    if (i == 2 || i == 3) d.add("VERTEX_UVS");
    d.add(PLAIN[i]);
    if (compressed[i]) d.add(COMPRESSED[i]);
    requests.push_back({std::string(a.attribute->name), a.attribute->id, a.location});
  }
  // 3-4: the lookup table every lit pipeline samples; the view groups.
  d.add("DFG_LUT");
  // Without shared parameters a default set is used, so the pipeline can still be specialized.
  const MeshViewLayoutSet views =
      build_mesh_view_layout(view_layouts ? *view_layouts : MeshViewLayoutParams{},
                             MeshViewLayoutKey::from_mesh_pipeline_key(key));
  // 5-7
  const bool multisampled = key.msaa_exponent() != 0;
  d.add_if(multisampled, "MULTISAMPLED");
  d.add_if(metadata_in_uniform_buffers, "METADATA_USE_UNIFORM_BUFFERS");
  render::BindGroupLayoutDescriptor mesh_layout = select_mesh_layout(
      mesh_layouts, layout, JOINT_SHADER_LOCATION, key, d.list, requests, skins_in_uniform_buffers);
  d.add_if(key.contains(K::CONTACT_SHADOWS), "CONTACT_SHADOWS");
  d.add_if(key.contains(K::OIT_ENABLED), "OIT_ENABLED");
  // 8: a mesh without a requested attribute cannot be drawn by this key.
  auto vertex_buffer = mesh_vertex_buffer_layout(layout, requests);
  // Requests are made only for ids the layout carries, so what can still fail is an id without a
  // matching entry in layout.attributes.
  if (!vertex_buffer) return fw::unexpected(std::move(vertex_buffer.error()));
  // 9
  const MeshBlendRow blend = mesh_blend_row(key.blend());
  for (std::string_view def : blend.definitions) d.add(def);
  // 10
  d.add_if(key.contains(K::NORMAL_PREPASS), "NORMAL_PREPASS");
  d.add_if(key.contains(K::DEPTH_PREPASS), "DEPTH_PREPASS");
  // Depends on the blend row as well as the key, which is why it waits until the row is known. The
  // view layout goes by the key bit alone and keeps its binding for blended meshes too.
  d.add_if(key.contains(K::SCREEN_SPACE_AMBIENT_OCCLUSION) && blend.opaque, "SCREEN_SPACE_AMBIENT_OCCLUSION");
  d.add_if(key.contains(K::MOTION_VECTOR_PREPASS), "MOTION_VECTOR_PREPASS");
  d.add_if(key.contains(K::HAS_PREVIOUS_SKIN), "HAS_PREVIOUS_SKIN");
  d.add_if(key.contains(K::HAS_PREVIOUS_MORPH), "HAS_PREVIOUS_MORPH");
  d.add_if(key.contains(K::DEFERRED_PREPASS), "DEFERRED_PREPASS");
  // Set only for single-sampled views, although the normal prepass define itself does not depend
  // on the sample count.
  d.add_if(key.contains(K::NORMAL_PREPASS) && !multisampled, "LOAD_PREPASS_NORMALS");
  // 11
  constexpr std::array<std::string_view, 3> PROJECTIONS = {
      "VIEW_PROJECTION_NONSTANDARD", "VIEW_PROJECTION_PERSPECTIVE", "VIEW_PROJECTION_ORTHOGRAPHIC"};
  // A field value past the table adds no projection define; the tonemap and shadow filter lookups
  // below treat theirs the same way.
  if (key.view_projection() < PROJECTIONS.size()) d.add(PROJECTIONS[key.view_projection()]);
  // 12: tonemapping only in the shader; dithering only with it.
  if (key.contains(K::TONEMAP_IN_SHADER)) {
    d.add("TONEMAP_IN_SHADER");
    // 18 and 19 are the bindings build_mesh_view_layout gives the 3D texture and its sampler when
    // TONEMAP_IN_SHADER is set. Change them in both places together.
    d.list.push_back({"TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", ShaderDefValue::uint32(18)});
    d.list.push_back({"TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", ShaderDefValue::uint32(19)});
    if (key.tonemap_method() < TONEMAP_METHODS.size()) d.add(TONEMAP_METHODS[key.tonemap_method()]);
    d.add_if(key.contains(K::DEBAND_DITHER), "DEBAND_DITHER");
  }
  // 13
  d.add_if(key.contains(K::MAY_DISCARD), "MAY_DISCARD");
  d.add_if(key.contains(K::ENVIRONMENT_MAP), "ENVIRONMENT_MAP");
  d.add_if(key.contains(K::IRRADIANCE_VOLUME), "IRRADIANCE_VOLUME");
  d.add_if(key.contains(K::LIGHTMAPPED), "LIGHTMAP");
  d.add_if(key.contains(K::LIGHTMAP_BICUBIC_SAMPLING), "LIGHTMAP_BICUBIC_SAMPLING");
  d.add_if(key.contains(K::TEMPORAL_JITTER), "TEMPORAL_JITTER");
  // 14
  constexpr std::array<std::string_view, 3> FILTERS = {
      "SHADOW_FILTER_METHOD_HARDWARE_2X2", "SHADOW_FILTER_METHOD_GAUSSIAN", "SHADOW_FILTER_METHOD_TEMPORAL"};
  if (key.shadow_filter() < FILTERS.size()) d.add(FILTERS[key.shadow_filter()]);
  // 15-17
  d.add_if(key.contains(K::VIEW_TRANSMISSION_TEXTURE), "VIEW_TRANSMISSION_TEXTURE");
  // The field is an exponent over a base of 4 taps: 0 gives 4, 1 gives 8, 2 gives 16.
  d.list.push_back({"SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS",
                    ShaderDefValue::int32(std::int32_t{4} << key.blur_taps_field())});
  d.add_if(key.contains(K::VISIBILITY_RANGE_DITHER), "VISIBILITY_RANGE_DITHER");
  d.add_if(key.contains(K::DISTANCE_FOG), "DISTANCE_FOG");
  d.add_if(key.contains(K::ATMOSPHERE), "ATMOSPHERE");
  // 18
  if (binding_arrays_usable) {
    // Tied to the flag that also gave the lightmap entries their array count, so shader
    // declarations and layout change together.
    d.add("MULTIPLE_LIGHT_PROBES_IN_ARRAY");
    d.add("MULTIPLE_LIGHTMAPS_IN_ARRAY");
  }
  d.add("IRRADIANCE_VOLUMES_ARE_USABLE");
  d.add_if(clustered_decals_usable, "CLUSTERED_DECALS_ARE_USABLE");
  // 19
  const std::optional<fw::TextureFormat> format = mesh_target_format(key.color_target_format_code());
  // Codes past the format table cannot be turned into a target, and guessing one would not match
  // the view's texture.
  if (!format) fw::fatal("Unknown bits in `COLOR_TARGET_FORMAT_MASK_BITS` of the pipeline key");
  // 20
  if (per_object_buffer_batch_size) {
    // Defined only where mesh data sits in uniform buffers, since a uniform array needs a fixed
    // length in the shader.
    d.list.push_back({"PER_OBJECT_BUFFER_BATCH_SIZE", ShaderDefValue::uint32(*per_object_buffer_batch_size)});
  }

  render::RenderPipelineDescriptor out;
  out.label = std::string(blend.label);
  // The position in this list is the group index: view bindings 0, binding arrays 1, mesh data 2.
  // Shaders depend on that order.
  out.layout = {views.main, views.binding_array, std::move(mesh_layout)};
  out.immediate_size = 0;
  out.zero_initialize_workgroup_memory = false;
  out.vertex.stage.shader = shader;
  // The vertex stage takes a copy because the fragment stage moves the same list away a few lines
  // on; swapping the two would leave this stage without defines.
  out.vertex.stage.shader_defs = d.list;
  out.vertex.buffers.push_back(std::move(*vertex_buffer));
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = shader;
  fragment.stage.shader_defs = std::move(d.list);
  gpu_core::ColorTargetState target;
  target.format = *format;
  // All four colour channels are written.
  target.write_mask = 0xF;
  target.blend = blend.blend;
  fragment.targets.push_back(target);
  out.fragment = std::move(fragment);
  gpu_core::DepthStencilState depth;
  depth.format = fw::TextureFormat::Depth32Float;
  // False for the blended rows: they are still depth tested but do not hide what is drawn behind
  // them later.
  depth.depth_write_enabled = blend.depth_write;
  // Expects depth where nearer surfaces have larger values. The equal case lets a surface pass
  // against its own depth if that was already laid down.
  depth.depth_compare = fw::CompareFunction::GreaterEqual;
  depth.bias = {};
  out.depth_stencil = depth;
  out.sample_count = key.msaa_samples();
  // The alpha-to-coverage row: the fragment's alpha becomes sample coverage.
  // Keys carry that row only for multisampled views (one sample takes the
  // mask test instead); the back end ignores the flag on one sample anyway.
  out.alpha_to_coverage = blend.alpha_to_coverage;
  const unsigned topology = key.topology();
  // Values 0 to 4 pass through unchanged and anything larger becomes 3, so a stray field does not
  // reach the back end.
  out.primitive.topology = topology <= 4 ? topology : 3u;
  out.primitive.strip_index_format = mesh_strip_index_format(key);
  out.primitive.front_face = fw::FrontFace::Ccw;
  out.primitive.cull_mode = fw::Face::Back;
  return out;
}

}  // namespace kelvo::lit_renderer
