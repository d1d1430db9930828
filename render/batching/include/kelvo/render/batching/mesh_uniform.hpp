#pragma once
// The per-instance mesh record (the shader struct `Mesh`, 176 bytes) as the
// CPU path writes it into the shared instance buffer: the affine transforms
// as three rows of four, the packed inverse transpose, flags, the lightmap
// rectangle and the slot indices the mesh shaders read.

#include <array>
#include <cstdint>

#include "fw/math/vec4.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"

namespace kelvo::render {

struct MeshUniform {
  std::array<fw::Vec4, 3> world_from_local{};
  std::array<fw::Vec4, 3> previous_world_from_local{};
  std::array<fw::Vec4, 2> local_from_world_transpose_a{};
  float local_from_world_transpose_b = 0;
  std::uint32_t flags = 0;
  std::array<std::uint32_t, 2> lightmap_uv_rect{};
  std::uint32_t first_vertex_index = 0;
  std::uint32_t current_skin_index = 0;
  std::uint32_t material_and_lightmap_bind_group_slot = 0;
  std::uint32_t tag = 0;
  std::uint32_t morph_descriptor_index = 0;
  std::uint32_t metadata_index = 0;

  // The host layout of `Mesh`; fatal at first use if it is not 176 bytes.
  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
};

inline constexpr std::uint32_t MESH_UNIFORM_SIZE = 176;

// Adds the record `Mesh` to `set` and returns it: the one description of
// the record, shared by this writer and the lit renderer's host tables.
const gpu_core::layout::Type* describe_mesh_uniform(gpu_core::layout::LayoutSet& set);

}  // namespace kelvo::render
