#pragma once
// Group 2 of every mesh draw: the eight mesh bind-group layout descriptors
// (plain, lightmapped, skinned, morphed, each with motion forms where they
// exist), in storage mode (the device has storage buffers in shader stages)
// or uniform mode, and the choice of one for a key and a vertex layout.
//
// The shader declarations behind each binding are in mesh_bindings.wesl,
// skinning.wesl and morph.wesl; the host side must pick the same mode the
// shader definitions PER_OBJECT_BUFFER_BATCH_SIZE, METADATA_USE_UNIFORM_BUFFERS
// and SKINS_USE_UNIFORM_BUFFERS select, or draws read garbage.

#include <cstdint>
#include <string>
#include <vector>

#include "fw/scene/mesh.hpp"
#include "kelvo/gpu_core/shader/shader_def.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

// Sizes the group-2 bindings ask for.
namespace mesh_binding_sizes {
inline constexpr std::uint64_t MESH = 176;
inline constexpr std::uint64_t METADATA = 64;
inline constexpr std::uint64_t SKINNED_MESH = 16384;  // 256 joint matrices
inline constexpr std::uint64_t MORPH_WEIGHTS = 1024;  // 256 weights
inline constexpr std::uint64_t MORPH_ATTRIBUTES = 48;
inline constexpr std::uint64_t MORPH_DESCRIPTOR = 20;
}  // namespace mesh_binding_sizes

// Lightmap bindings 4 and 5 hold this many images as binding arrays.
inline constexpr std::uint32_t LIGHTMAPS_PER_SLAB = 4;

struct MeshLayouts {
  render::BindGroupLayoutDescriptor model_only;
  render::BindGroupLayoutDescriptor lightmapped;
  render::BindGroupLayoutDescriptor skinned;
  render::BindGroupLayoutDescriptor skinned_motion;
  render::BindGroupLayoutDescriptor morphed;
  render::BindGroupLayoutDescriptor morphed_motion;
  render::BindGroupLayoutDescriptor morphed_skinned;
  render::BindGroupLayoutDescriptor morphed_skinned_motion;

  // storage: the device has storage buffers in shader stages.
  static MeshLayouts build(bool storage, bool binding_arrays);
  static MeshLayouts new_for(const render::RenderDevice& device);
};

// A joint or vertex attribute the pipeline feeds: (name, id, location).
struct VertexAttributeRequest {
  std::string name;
  fw::MeshVertexAttributeId id;
  std::uint32_t location = 0;
  friend bool operator==(const VertexAttributeRequest&, const VertexAttributeRequest&) = default;
};

// A mesh is skinned when it carries both joint attributes (the framework's
// ids: 6 indices, 7 weights). Appends SKINS_USE_UNIFORM_BUFFERS, SKINNED and
// MORPH_TARGETS (in that order, each under its condition) and, for a skinned
// mesh, the joint indices at `joint_location` and the weights after them;
// returns a copy of the chosen descriptor.
render::BindGroupLayoutDescriptor select_mesh_layout(const MeshLayouts& layouts,
                                                     const fw::MeshVertexBufferLayout& vertex_layout,
                                                     std::uint32_t joint_location, MeshPipelineKey key,
                                                     gpu_core::shader::ShaderDefs& defs,
                                                     std::vector<VertexAttributeRequest>& attributes,
                                                     bool skins_use_uniform_buffers);

bool mesh_is_skinned(const fw::MeshVertexBufferLayout& vertex_layout);

}  // namespace kelvo::lit_renderer
