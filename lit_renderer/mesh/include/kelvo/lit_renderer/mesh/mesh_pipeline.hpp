#pragma once
// The mesh pipeline resource and its specialisation: one 64-bit key and a
// mesh's vertex-buffer layout in, a render pipeline description out (or the
// missing-attribute error when the mesh lacks a vertex attribute the key
// needs). A pure function of its inputs and the resource's fixed flags, so
// any number of render-world systems may specialise at once.
//
// `mesh_blend_row` and `mesh_strip_index_format` hold what the key asks
// for; the description carries each blending row's own factors
// (premultiplied, multiply, straight alpha), alpha to coverage and, for an
// indexed strip, the index format whose all-ones value restarts it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/core/expected.hpp"
#include "fw/gpu_types/blend_state.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/lit_renderer/mesh/mesh_layouts.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/render/batching/mesh_uniform.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t MESH_UNIFORM_SIZE = 176;
// Uniform batches never bind more than 1 MiB of mesh records.
inline constexpr std::uint32_t MAX_MESH_UNIFORM_BATCH_BYTES = 1 << 20;
// Joint attributes follow the six plain vertex attributes.
inline constexpr std::uint32_t JOINT_SHADER_LOCATION = 6;

// Records per uniform batch on a device without storage buffers in shader
// stages (none with them): min(uniform binding limit, 1 MiB) / 176.
std::optional<std::uint32_t> per_object_buffer_batch_size(const gpu_core::Limits& limits);

// Which of the compressible attributes a mesh stores compressed.
struct MeshVertexCompression {
  bool position = false, normal = false, uv_0 = false, uv_1 = false, tangent = false;
};

// One row of the blend table (blend field 5 to 7 read as 0).
struct MeshBlendRow {
  std::string_view label;
  std::vector<std::string_view> definitions;
  std::optional<fw::BlendState> blend;
  bool depth_write = true;
  bool alpha_to_coverage = false;
  bool opaque = true;
};
MeshBlendRow mesh_blend_row(unsigned blend_field);

// The strip index format field: none (0), 32-bit (1), 16-bit (2); 3 is a
// programming error and stops the program.
std::optional<fw::IndexFormat> mesh_strip_index_format(MeshPipelineKey key);

// The layout a mesh of these attributes reports: interleaved in the given
// order, shader locations from 0 (checks and tests build meshes this way).
fw::MeshVertexBufferLayout mesh_vertex_layout_of(std::span<const fw::MeshVertexAttribute> attributes);

// The attributes a mesh must carry for the requests, at the requested
// locations, in request order; the first missing one is the error.
fw::Expected<gpu_core::VertexBufferLayout, render::MissingVertexAttributeError> mesh_vertex_buffer_layout(
    const fw::MeshVertexBufferLayout& layout, const std::vector<VertexAttributeRequest>& requests);

struct MeshBatchParam;
struct MeshBatchCompareData;

// The render start-up set of the mesh pipeline's initialisers (the mesh
// render plugin's); pipelines that copy the mesh view layouts run after it.
struct MeshPipelineSystems {};

struct MeshPipeline {
  static constexpr std::string_view TYPE_PATH = "volmar_pbr::render::mesh::MeshPipeline";
  using Key = MeshPipelineKey;

  // The batching's provider interface (mesh_batch_data.hpp).
  using Param = MeshBatchParam;
  using CompareData = MeshBatchCompareData;
  static std::optional<std::pair<render::MeshUniform, std::optional<MeshBatchCompareData>>> get_batch_data(
      Param& p, render::PhaseEntity e);
  static std::optional<render::MeshUniform> get_binned_batch_data(Param& p, fw::Entity main);
  static std::optional<std::pair<std::uint32_t, std::optional<MeshBatchCompareData>>> get_index_and_compare_data(
      Param& p, render::PhaseEntity e);
  static std::optional<std::uint32_t> get_binned_index(Param& p, fw::Entity main);

  MeshLayouts mesh_layouts;
  std::optional<std::uint32_t> per_object_buffer_batch_size;
  fw::Handle<render::Shader> shader;
  std::shared_ptr<const MeshViewLayoutParams> view_layouts;
  bool binding_arrays_usable = false;
  // Clustered decals are not bound by mesh pipelines on any device.
  bool clustered_decals_usable = false;
  bool skins_in_uniform_buffers = false;
  bool metadata_in_uniform_buffers = false;
  gpu_core::BindingKind clustered_forward_buffer_binding_type = gpu_core::BindingKind::UniformBuffer;

  // The resource for a device with these capabilities.
  static MeshPipeline build(const gpu_core::Features& features, const gpu_core::Limits& limits,
                            fw::Handle<render::Shader> shader, std::shared_ptr<const MeshViewLayoutParams> params);
  static MeshPipeline create(const render::RenderDevice& device, fw::Handle<render::Shader> shader,
                             std::shared_ptr<const MeshViewLayoutParams> params);

  fw::Expected<render::RenderPipelineDescriptor, render::MissingVertexAttributeError> specialize(
      MeshPipelineKey key, const fw::MeshVertexBufferLayoutRef& layout) const {
    return specialize(key, *layout, {});
  }
  fw::Expected<render::RenderPipelineDescriptor, render::MissingVertexAttributeError> specialize(
      MeshPipelineKey key, const fw::MeshVertexBufferLayout& layout, MeshVertexCompression compression) const;
};

}  // namespace kelvo::lit_renderer

template <>
struct std::hash<kelvo::lit_renderer::MeshPipelineKey> {
  std::size_t operator()(kelvo::lit_renderer::MeshPipelineKey k) const noexcept {
    return std::hash<std::uint64_t>{}(k.bits);
  }
};
