/*
 * Describes the GPU's mesh record and writes C++ mesh records in that form. The layout is built
 * once, on first use; it looks up each field's slot by name and finds out whether the C++ record
 * has the same offsets. Writing then takes either a single byte copy or a field-by-field path, and
 * both must give the same field bytes. A new or moved field therefore has to be changed in the
 * description, the slots, the offset comparison and the field-by-field write together.
 */
#include "kelvo/render/batching/mesh_uniform.hpp"

#include <cstddef>
#include <span>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

namespace {

using gpu_core::layout::FieldSlot;
using gpu_core::layout::LayoutSet;

// `record` is handed out by `set`, so both are kept in one object and live equally long.
struct MeshLayout {
  LayoutSet set;
  const gpu_core::layout::Type* record = nullptr;
  FieldSlot world_from_local, previous_world_from_local, transpose_a, transpose_b, flags, lightmap_uv_rect,
      first_vertex_index, current_skin_index, material_slot, tag, morph_descriptor_index, metadata_index;

  MeshLayout() {
    record = describe_mesh_uniform(set);
    // Stops at first use when the description and the size constant drift apart, before a record
    // is written with the wrong stride.
    if (gpu_core::layout::size_of(record) != MESH_UNIFORM_SIZE) fw::fatal("The mesh record changed size");
    using gpu_core::layout::field;
    // The names are plain strings and must match those in describe_mesh_uniform exactly.
    world_from_local = field(record, "world_from_local");
    previous_world_from_local = field(record, "previous_world_from_local");
    transpose_a = field(record, "local_from_world_transpose_a");
    transpose_b = field(record, "local_from_world_transpose_b");
    flags = field(record, "flags");
    lightmap_uv_rect = field(record, "lightmap_uv_rect");
    first_vertex_index = field(record, "first_vertex_index");
    current_skin_index = field(record, "current_skin_index");
    material_slot = field(record, "material_and_lightmap_bind_group_slot");
    tag = field(record, "tag");
    morph_descriptor_index = field(record, "morph_descriptor_index");
    metadata_index = field(record, "metadata_index");
    // Where every field of the GPU record sits where the C++ record keeps
    // it (no gaps in either), a record is one copy of its field bytes; the
    // field-by-field write checks each slot's type and costs about a quarter
    // of CPU batching.
    host_order = world_from_local.offset == offsetof(MeshUniform, world_from_local) &&
                 previous_world_from_local.offset == offsetof(MeshUniform, previous_world_from_local) &&
                 transpose_a.offset == offsetof(MeshUniform, local_from_world_transpose_a) &&
                 transpose_b.offset == offsetof(MeshUniform, local_from_world_transpose_b) &&
                 flags.offset == offsetof(MeshUniform, flags) &&
                 lightmap_uv_rect.offset == offsetof(MeshUniform, lightmap_uv_rect) &&
                 first_vertex_index.offset == offsetof(MeshUniform, first_vertex_index) &&
                 current_skin_index.offset == offsetof(MeshUniform, current_skin_index) &&
                 material_slot.offset == offsetof(MeshUniform, material_and_lightmap_bind_group_slot) &&
                 tag.offset == offsetof(MeshUniform, tag) &&
                 morph_descriptor_index.offset == offsetof(MeshUniform, morph_descriptor_index) &&
                 metadata_index.offset == offsetof(MeshUniform, metadata_index) &&
                 HOST_BYTES == offsetof(MeshUniform, metadata_index) + 4;
  }

  // The bytes the fields cover, the first field at 0, the last ending here.
  static constexpr std::size_t HOST_BYTES = 168;
  // The byte copy and the 16-byte column steps in write_gpu both rely on a vector being four
  // packed floats.
  static_assert(sizeof(fw::Vec4) == 16);
  // Set at the end of the constructor; while false, write_gpu takes the field-by-field path.
  bool host_order = false;
};

// A function-local static is initialised exactly once, even when several threads make the first
// call together.
const MeshLayout& mesh_layout() {
  static const MeshLayout layout;
  return layout;
}

}  // namespace

// In this order the matrices take 48, 48 and 32 bytes and ten 4-byte words follow, so without gaps
// the fields end at 128 + 40 = 168, the length of the byte copy.
const gpu_core::layout::Type* describe_mesh_uniform(LayoutSet& set) {
  const auto* f = set.f32();
  const auto* u = set.u32();
  return set.record("Mesh", {{"world_from_local", set.mat(3, 4, f)},
                             {"previous_world_from_local", set.mat(3, 4, f)},
                             {"local_from_world_transpose_a", set.mat(2, 4, f)},
                             {"local_from_world_transpose_b", f},
                             {"flags", u},
                             {"lightmap_uv_rect", set.vec(2, u)},
                             {"first_vertex_index", u},
                             {"current_skin_index", u},
                             {"material_and_lightmap_bind_group_slot", u},
                             {"tag", u},
                             {"morph_descriptor_index", u},
                             {"metadata_index", u}});
}

const gpu_core::layout::Type* MeshUniform::gpu_layout() { return mesh_layout().record; }

void MeshUniform::write_gpu(gpu_core::layout::RecordWriter out) const {
  const MeshLayout& l = mesh_layout();
  if (l.host_order) {
    // The span covers the whole C++ object; cutting it to the field bytes leaves out any padding
    // at its end.
    out.put_bytes(0, std::as_bytes(std::span(this, 1)).first(MeshLayout::HOST_BYTES));
    return;
  }
  for (std::size_t c = 0; c < 3; ++c) {
    // Columns are 16 bytes apart, so column 2 starts 32 bytes after the matrix.
    out.put_vec4(l.world_from_local.offset + 16 * c, world_from_local[c]);
    out.put_vec4(l.previous_world_from_local.offset + 16 * c, previous_world_from_local[c]);
  }
  for (std::size_t c = 0; c < 2; ++c) out.put_vec4(l.transpose_a.offset + 16 * c, local_from_world_transpose_a[c]);
  out.put(l.transpose_b, local_from_world_transpose_b);
  out.put(l.flags, flags);
  // The two words of the rectangle go out singly, the second 4 bytes after the first.
  out.put_u32(l.lightmap_uv_rect.offset, lightmap_uv_rect[0]);
  out.put_u32(l.lightmap_uv_rect.offset + 4, lightmap_uv_rect[1]);
  out.put(l.first_vertex_index, first_vertex_index);
  out.put(l.current_skin_index, current_skin_index);
  out.put(l.material_slot, material_and_lightmap_bind_group_slot);
  out.put(l.tag, tag);
  out.put(l.morph_descriptor_index, morph_descriptor_index);
  out.put(l.metadata_index, metadata_index);
}

}  // namespace kelvo::render
