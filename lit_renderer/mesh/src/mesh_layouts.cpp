/*
 * Describes the bind group that carries per-mesh data, in one variant for each supported mix of
 * skinning, morphing, motion vectors and lightmaps. The variants are built together from two
 * device capabilities, storage buffers and texture binding arrays. Later a pipeline key and a
 * vertex layout pick one of them, and the same step adds the shader defines and joint attributes
 * that go with it, so that shader and layout agree.
 */
#include "kelvo/lit_renderer/mesh/mesh_layouts.hpp"

#include <algorithm>
#include <optional>

#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::BindingKind;
using render::BindGroupLayoutEntry;
namespace stage = render::shader_stage;
namespace sz = mesh_binding_sizes;

constexpr auto buffer = buffer_layout_entry;

// Makes single layout entries for one device configuration. A resource keeps its binding number in
// every variant that has it, whatever its kind: mesh data is at 0 and metadata at 9 in both modes.
// The variants therefore differ in which slots are present, not in what a slot means.
struct Entries {
  bool storage;
  bool arrays;

  BindGroupLayoutEntry mesh() const {
    // Storage mode binds the array without an offset and asks for at least sz::MESH bytes. Uniform
    // mode sees one window at a time through a dynamic offset, so whoever binds the group must
    // supply that offset, and the minimum size is left open.
    return storage ? buffer(0, stage::VERTEX | stage::FRAGMENT, BindingKind::ReadOnlyStorageBuffer, false, sz::MESH)
                   : buffer(0, stage::VERTEX | stage::FRAGMENT, BindingKind::UniformBuffer, true, std::nullopt);
  }
  BindGroupLayoutEntry metadata() const {
    return buffer(9, stage::VERTEX, storage ? BindingKind::ReadOnlyStorageBuffer : BindingKind::UniformBuffer, false,
                  sz::METADATA);
  }
  // Called with binding 1 and, in the motion variants, again with 6, so both joint buffers share
  // one shape. Only the uniform form takes a dynamic offset.
  BindGroupLayoutEntry joints(std::uint32_t binding) const {
    return storage ? buffer(binding, stage::VERTEX, BindingKind::ReadOnlyStorageBuffer, false, sz::SKINNED_MESH)
                   : buffer(binding, stage::VERTEX, BindingKind::UniformBuffer, true, sz::SKINNED_MESH);
  }
  // Used for bindings 2 and 7. The storage form asks for just 4 bytes, so short weight lists are
  // accepted; the uniform form demands the full sz::MORPH_WEIGHTS.
  BindGroupLayoutEntry weights(std::uint32_t binding) const {
    return storage ? buffer(binding, stage::VERTEX, BindingKind::ReadOnlyStorageBuffer, false, 4)
                   : buffer(binding, stage::VERTEX, BindingKind::UniformBuffer, true, sz::MORPH_WEIGHTS);
  }
  BindGroupLayoutEntry targets() const {
    if (storage) return buffer(3, stage::VERTEX, BindingKind::ReadOnlyStorageBuffer, false, sz::MORPH_ATTRIBUTES);
    // Without storage buffers the morph data comes from a 3D texture at the same binding. The
    // unfilterable sample type rules out a filtering sampler.
    BindGroupLayoutEntry e = render::layout_entry(3, stage::VERTEX, BindingKind::Texture);
    e.view_dimension = fw::TextureViewDimension::D3;
    e.sample_type = render::TextureSampleType::FloatUnfilterable;
    return e;
  }
  BindGroupLayoutEntry descriptors() const {
    return buffer(8, stage::VERTEX, BindingKind::ReadOnlyStorageBuffer, false, sz::MORPH_DESCRIPTOR);
  }
  BindGroupLayoutEntry lightmap_texture() const {
    BindGroupLayoutEntry e = render::layout_entry(4, stage::FRAGMENT, BindingKind::Texture);
    // Must stay equal to the count on the sampler entry below, as textures and samplers are laid
    // out as arrays of the same length.
    if (arrays) e.count = LIGHTMAPS_PER_SLAB;
    return e;
  }
  BindGroupLayoutEntry lightmap_sampler() const {
    BindGroupLayoutEntry e = render::layout_entry(5, stage::FRAGMENT, BindingKind::Sampler);
    if (arrays) e.count = LIGHTMAPS_PER_SLAB;
    return e;
  }
  // The morphed variants end with the descriptors, in storage mode only.
  render::BindGroupLayoutDescriptor morphed(std::string label, std::vector<BindGroupLayoutEntry> entries) const {
    // In storage mode the plain morphed variant thus holds bindings 0, 9, 2, 3 and 8; in uniform
    // mode it stops after 3.
    if (storage) entries.push_back(descriptors());
    return {std::move(label), std::move(entries)};
  }
};

bool carries(const fw::MeshVertexBufferLayout& layout, const fw::MeshVertexAttribute& attribute) {
  return std::find(layout.attribute_ids.begin(), layout.attribute_ids.end(), attribute.id) !=
         layout.attribute_ids.end();
}

}  // namespace

// Entries are listed by purpose, not by ascending binding, so the position in a list says nothing
// about the slot. Label and contents are independent of any mesh: the result depends on the two
// flags alone and can be built once per device.
MeshLayouts MeshLayouts::build(bool storage, bool binding_arrays) {
  const Entries e{storage, binding_arrays};
  MeshLayouts l;
  l.model_only = {"mesh_layout", {e.mesh(), e.metadata()}};
  l.lightmapped = {"lightmapped_mesh_layout", {e.mesh(), e.metadata(), e.lightmap_texture(), e.lightmap_sampler()}};
  l.skinned = {"skinned_mesh_layout", {e.mesh(), e.metadata(), e.joints(1)}};
  l.skinned_motion = {"skinned_motion_mesh_layout", {e.mesh(), e.metadata(), e.joints(1), e.joints(6)}};
  l.morphed = e.morphed("morphed_mesh_layout", {e.mesh(), e.metadata(), e.weights(2), e.targets()});
  l.morphed_motion =
      e.morphed("morphed_motion_layout", {e.mesh(), e.metadata(), e.weights(2), e.targets(), e.weights(7)});
  l.morphed_skinned =
      e.morphed("morphed_skinned_mesh_layout", {e.mesh(), e.metadata(), e.joints(1), e.weights(2), e.targets()});
  l.morphed_skinned_motion =
      e.morphed("morphed_skinned_motion_mesh_layout",
                {e.mesh(), e.metadata(), e.joints(1), e.weights(2), e.targets(), e.joints(6), e.weights(7)});
  return l;
}

MeshLayouts MeshLayouts::new_for(const render::RenderDevice& device) {
  // A limit of zero storage buffers per stage is what switches every mesh layout to its uniform
  // form.
  return build(device.device.limits().max_storage_buffers_per_shader_stage > 0,
               texture_binding_arrays_supported(device));
}

// Needs both joint attributes; a mesh with only indices or only weights counts as unskinned.
bool mesh_is_skinned(const fw::MeshVertexBufferLayout& vertex_layout) {
  return carries(vertex_layout, fw::mesh_attributes::JOINT_INDEX) &&
         carries(vertex_layout, fw::mesh_attributes::JOINT_WEIGHT);
}

// Returns a copy of the chosen layout and appends to defs and attributes, so it has to run before
// either list is consumed. Skinning is tested first, then morphing, and LIGHTMAPPED is looked at
// only when neither applies. A skinned mesh with that bit set therefore gets a skinned layout
// without lightmap slots.
render::BindGroupLayoutDescriptor select_mesh_layout(const MeshLayouts& layouts,
                                                     const fw::MeshVertexBufferLayout& vertex_layout,
                                                     std::uint32_t joint_location, MeshPipelineKey key,
                                                     gpu_core::shader::ShaderDefs& defs,
                                                     std::vector<VertexAttributeRequest>& attributes,
                                                     bool skins_use_uniform_buffers) {
  const auto yes = gpu_core::shader::ShaderDefValue::boolean(true);
  // Added before the skinning test, so unskinned meshes on such a device carry this define too.
  if (skins_use_uniform_buffers) defs.push_back({"SKINS_USE_UNIFORM_BUFFERS", yes});
  const bool morphed = key.contains(MeshPipelineKey::MORPH_TARGETS);
  const bool motion = key.contains(MeshPipelineKey::MOTION_VECTOR_PREPASS);
  if (mesh_is_skinned(vertex_layout)) {
    defs.push_back({"SKINNED", yes});
    attributes.push_back({std::string(fw::mesh_attributes::JOINT_INDEX.name), fw::mesh_attributes::JOINT_INDEX.id,
                          joint_location});
    // Weights take the location right after the indices, so the caller must keep both
    // joint_location and joint_location + 1 free of other attributes.
    attributes.push_back({std::string(fw::mesh_attributes::JOINT_WEIGHT.name), fw::mesh_attributes::JOINT_WEIGHT.id,
                          joint_location + 1});
    if (morphed) {
      defs.push_back({"MORPH_TARGETS", yes});
      return motion ? layouts.morphed_skinned_motion : layouts.morphed_skinned;
    }
    return motion ? layouts.skinned_motion : layouts.skinned;
  }
  if (morphed) {
    defs.push_back({"MORPH_TARGETS", yes});
    return motion ? layouts.morphed_motion : layouts.morphed;
  }
  // The motion bit has no effect here: a mesh that neither bends nor morphs needs no second set of
  // joints or weights.
  return key.contains(MeshPipelineKey::LIGHTMAPPED) ? layouts.lightmapped : layouts.model_only;
}

}  // namespace kelvo::lit_renderer
