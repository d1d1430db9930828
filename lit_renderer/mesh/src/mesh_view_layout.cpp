/*
 * Describes the bind groups that hold per-view data for mesh shaders: a main group, a second group
 * for environment and irradiance textures, and an empty one. Device-dependent choices are settled
 * once in a shared, constant parameter object. Each view key is then combined with those
 * parameters to decide which optional entries are present. Binding numbers are fixed per resource,
 * so leaving a feature out makes a gap and does not shift the others.
 */
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"

#include <string_view>

#include "kelvo/render_passes/oit/resolve/oit_resolve_plugin.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::BindingKind;
using render::BindGroupLayoutEntry;
using render::TextureSampleType;
using fw::TextureViewDimension;
namespace stage = render::shader_stage;
namespace sz = mesh_view_sizes;
using V = MeshViewLayoutKey;

constexpr std::uint32_t F = stage::FRAGMENT;
constexpr std::uint32_t VF = stage::VERTEX | stage::FRAGMENT;

BindGroupLayoutEntry buffer(std::uint32_t binding, std::uint32_t visibility, BindingKind kind, bool dynamic,
                            std::optional<std::uint64_t> min) {
  return buffer_layout_entry(binding, visibility, kind, dynamic, min);
}

// Textures made here are visible to the fragment stage only; a vertex shader that needs one would
// require a different visibility.
BindGroupLayoutEntry texture(std::uint32_t binding, TextureViewDimension dimension, TextureSampleType sample,
                             bool multisampled = false) {
  BindGroupLayoutEntry e = render::layout_entry(binding, F, BindingKind::Texture);
  e.view_dimension = dimension;
  e.sample_type = sample;
  e.multisampled = multisampled;
  return e;
}

BindGroupLayoutEntry sampler(std::uint32_t binding, render::SamplerBindingType type) {
  BindGroupLayoutEntry e = render::layout_entry(binding, F, BindingKind::Sampler);
  e.sampler_type = type;
  return e;
}

// The minimum size follows the buffer kind, because the storage and uniform forms of the cluster
// data have different sizes.
BindGroupLayoutEntry cluster_buffer(std::uint32_t binding, BindingKind kind, std::uint64_t storage_min,
                                    std::uint64_t uniform_min) {
  return buffer(binding, F, kind, false, kind == BindingKind::UniformBuffer ? uniform_min : storage_min);
}

}  // namespace

// Shared with the mesh bind group layouts. An empty min_binding_size states no minimum in the
// layout.
render::BindGroupLayoutEntry buffer_layout_entry(std::uint32_t binding, std::uint32_t visibility,
                                                 gpu_core::BindingKind kind, bool dynamic,
                                                 std::optional<std::uint64_t> min_binding_size) {
  BindGroupLayoutEntry e = render::layout_entry(binding, visibility, kind);
  e.has_dynamic_offset = dynamic;
  e.min_binding_size = min_binding_size;
  return e;
}

bool mesh_view_oit_usable(const render::RenderAdapter* adapter, const render::RenderDevice& device) {
  // The transparency plugin says why it does not load; asked again here, it
  // stays quiet.
  return adapter && render_passes::check_oit_support(*adapter, device, false);
}

MeshViewLayoutParams mesh_view_layout_params(bool binding_arrays, bool oit_usable,
                                             std::uint32_t max_storage_buffers_per_shader_stage) {
  MeshViewLayoutParams p;
  const std::optional<std::uint32_t> count =
      binding_arrays ? std::optional<std::uint32_t>(MESH_VIEW_BINDING_ARRAY_COUNT) : std::nullopt;
  // Binding 0 is a placeholder in all these templates; build_mesh_view_layout assigns the real
  // numbers when it appends them.
  BindGroupLayoutEntry cube = texture(0, TextureViewDimension::Cube, TextureSampleType::FloatFilterable);
  cube.count = count;
  BindGroupLayoutEntry filtering = sampler(0, render::SamplerBindingType::Filtering);
  // Two cube textures share one sampler. Only the textures become arrays when binding arrays are
  // usable; the sampler stays single.
  p.environment_map_entries = {cube, cube, filtering};
  BindGroupLayoutEntry volume = texture(0, TextureViewDimension::D3, TextureSampleType::FloatFilterable);
  volume.count = count;
  p.irradiance_volume_entries = {volume, filtering};
  p.oit_usable = oit_usable;
  const std::uint32_t n = max_storage_buffers_per_shader_stage;
  // The cluster data takes three buffers and the visibility ranges one more, so each moves to
  // storage only when the limit covers it. With a limit of 3 the clusters use storage and the
  // visibility ranges stay uniform.
  p.cluster_buffer_binding_type = n >= 3 ? BindingKind::ReadOnlyStorageBuffer : BindingKind::UniformBuffer;
  p.visibility_ranges_binding_type = n >= 4 ? BindingKind::ReadOnlyStorageBuffer : BindingKind::UniformBuffer;
  return p;
}

std::shared_ptr<const MeshViewLayoutParams> init_mesh_view_layout_params(const render::RenderDevice& device,
                                                                        const render::RenderAdapter* adapter) {
  return std::make_shared<const MeshViewLayoutParams>(
      mesh_view_layout_params(texture_binding_arrays_supported(device), mesh_view_oit_usable(adapter, device),
                              device.device.limits().max_storage_buffers_per_shader_stage));
}

// Entries present for every key come first, then the optional ones. The list is not strictly
// ascending: fog at 13 is added after 14. Several uniform entries use dynamic offsets, so a key
// bit can change how many offsets must be passed when the group is bound.
MeshViewLayoutSet build_mesh_view_layout(const MeshViewLayoutParams& params, MeshViewLayoutKey key) {
  using S = render::SamplerBindingType;
  using T = TextureSampleType;
  using D = TextureViewDimension;
  std::vector<BindGroupLayoutEntry> m;
  // Covers the entries every key gets: twelve in the block below and two at the end. Optional ones
  // may grow the vector.
  m.reserve(14);
  m.push_back(buffer(0, VF, BindingKind::UniformBuffer, true, sz::VIEW));
  m.push_back(buffer(1, F, BindingKind::UniformBuffer, true, sz::LIGHTS));
  m.push_back(texture(2, D::CubeArray, T::Depth));
  m.push_back(sampler(3, S::Comparison));
  m.push_back(texture(5, D::D2Array, T::Depth));
  m.push_back(sampler(6, S::Comparison));
  const BindingKind cluster = params.cluster_buffer_binding_type;
  m.push_back(cluster_buffer(8, cluster, sz::CLUSTERED_LIGHT, sz::CLUSTERED_LIGHTS_UNIFORM));
  m.push_back(cluster_buffer(9, cluster, sz::INDEX_LIST_WORD, sz::INDEX_LISTS_UNIFORM));
  m.push_back(cluster_buffer(10, cluster, sz::OFFSETS_AND_COUNTS, sz::OFFSETS_AND_COUNTS_UNIFORM));
  m.push_back(buffer(11, VF, BindingKind::UniformBuffer, false, sz::GLOBALS));
  m.push_back(buffer(12, F, BindingKind::UniformBuffer, true, sz::LIGHT_PROBES));
  // The one entry here that only the vertex stage sees.
  m.push_back(buffer(14, stage::VERTEX, params.visibility_ranges_binding_type, false, sz::VISIBILITY_RANGE));

  const bool ms = key.contains(V::MULTISAMPLED);
  if (key.contains(V::DISTANCE_FOG)) m.push_back(buffer(13, F, BindingKind::UniformBuffer, true, sz::FOG));
  if (key.contains(V::SCREEN_SPACE_REFLECTIONS)) {
    m.push_back(buffer(15, F, BindingKind::UniformBuffer, true, sz::SSR_SETTINGS));
  }
  if (key.contains(V::CONTACT_SHADOWS)) {
    m.push_back(buffer(16, F, BindingKind::UniformBuffer, true, sz::CONTACT_SHADOWS_SETTINGS));
  }
  if (key.contains(V::SCREEN_SPACE_AMBIENT_OCCLUSION)) m.push_back(texture(17, D::D2, T::FloatUnfilterable));
  if (key.contains(V::TONEMAP_IN_SHADER)) {
    // Specialize passes 18 and 19 to the shader as defines, so these numbers must change together
    // with it.
    m.push_back(texture(18, D::D3, T::FloatFilterable));
    m.push_back(sampler(19, S::Filtering));
  }
  // The depth, normal and motion vector textures follow the view's sample count, so the same key
  // needs different layouts with and without multisampling. The deferred texture below is always
  // single-sampled.
  if (key.contains(V::DEPTH_PREPASS)) m.push_back(texture(20, D::D2, T::Depth, ms));
  if (key.contains(V::NORMAL_PREPASS)) m.push_back(texture(21, D::D2, T::FloatUnfilterable, ms));
  if (key.contains(V::MOTION_VECTOR_PREPASS)) m.push_back(texture(22, D::D2, T::FloatUnfilterable, ms));
  if (key.contains(V::DEFERRED_PREPASS)) m.push_back(texture(23, D::D2, T::Uint));
  if (key.contains(V::VIEW_TRANSMISSION_TEXTURE)) {
    m.push_back(texture(24, D::D2, T::FloatFilterable));
    m.push_back(sampler(25, S::Filtering));
  }
  // The key bit alone is not enough: on a device without support, bindings 26 to 30 are left out
  // even if the view asks for them.
  if (key.contains(V::OIT_ENABLED) && params.oit_usable) {
    m.push_back(buffer(26, F, BindingKind::UniformBuffer, true, sz::OIT_SETTINGS));
    m.push_back(buffer(27, F, BindingKind::UniformBuffer, false, 4));
    // These three are writable from the fragment shader, unlike the read-only storage buffers
    // elsewhere in this layout.
    m.push_back(buffer(28, F, BindingKind::StorageBuffer, false, std::nullopt));
    m.push_back(buffer(29, F, BindingKind::StorageBuffer, false, std::nullopt));
    m.push_back(buffer(30, F, BindingKind::StorageBuffer, false, 4));
  }
  if (key.contains(V::ATMOSPHERE)) {
    m.push_back(texture(31, D::D2, T::FloatFilterable));
    m.push_back(sampler(32, S::Filtering));
    m.push_back(buffer(33, F, BindingKind::ReadOnlyStorageBuffer, false, sz::ATMOSPHERE));
  }
  // A key derived from a mesh pipeline key never has this bit; it has to be set on the view key
  // directly.
  if (key.contains(V::STBN)) m.push_back(texture(34, D::D2Array, T::FloatUnfilterable));
  m.push_back(texture(37, D::D2, T::FloatFilterable));
  m.push_back(sampler(38, S::Filtering));

  std::vector<BindGroupLayoutEntry> arrays;
  auto append = [&](const std::vector<BindGroupLayoutEntry>& templates, std::uint32_t first) {
    for (std::uint32_t i = 0; i < templates.size(); ++i) {
      BindGroupLayoutEntry e = templates[i];
      // Templates are copied and numbered upwards from first, leaving the shared parameters
      // untouched.
      e.binding = first + i;
      // A template without any visibility falls back to the fragment stage, since no shader could
      // see it otherwise.
      if (e.visibility == 0) e.visibility = F;
      arrays.push_back(e);
    }
  };
  if (key.contains(V::ENVIRONMENT_MAP)) append(params.environment_map_entries, 0);
  // Starts at 3 whether or not the environment map is there. That map fills 0 to 2, so a fourth
  // template for it would collide with this one.
  if (key.contains(V::IRRADIANCE_VOLUME)) append(params.irradiance_volume_entries, 3);

  MeshViewLayoutSet out;
  out.main.label = key.label();
  constexpr std::string_view PREFIX = "mesh_view_layout:";
  // Swaps the prefix and keeps the flag list: "mesh_view_layout:stbn" gives
  // "mesh_view_layout_binding_array:stbn". Both groups of a view can thus be matched by name.
  out.binding_array.label = "mesh_view_layout_binding_array:" + out.main.label.substr(PREFIX.size());
  out.main.entries = std::move(m);
  out.binding_array.entries = std::move(arrays);
  // Has a label but no entries.
  out.empty.label = "mesh_view_layout_empty";
  return out;
}

}  // namespace kelvo::lit_renderer
