/*
 * Drives the mesh allocator on a software device, one frame at a time, and reads the buffers back
 * to compare them with the source meshes. The fixture's frame call frees removed and modified
 * meshes before it places the extracted ones, and the tests depend on that order. They cover
 * shared slabs, element layouts, the fallbacks without base vertex or storage buffers, freeing and
 * slab growth. The last test checks the metadata records alone, without a device.
 */
#include "kelvo/render/mesh/mesh_allocator.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/mesh/mesh_metadata.hpp"
#include "mesh_fixtures.hpp"

namespace kelvo::render {
namespace {

namespace u = gpu_core::buffer_usage;
using testing::mesh_id;
using testing::MeshGpu;
using testing::positions_mesh;

// Copies the whole object, padding included, so T must be trivially copyable and comparisons are
// bit for bit. MeshMetadata suits this because its gaps are named fields.
template <class T>
std::vector<std::byte> bytes_of(const T& value) {
  std::vector<std::byte> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// Gives the mesh a box with centre (2, 1, 1) and two morph targets, hence 2 * n records. Each
// record's x is its own index, so a slice that is shifted or cut short cannot compare equal.
fw::Mesh with_bounds_and_morphs(fw::Mesh mesh) {
  mesh.aabb = fw::Aabb::from_min_max(fw::Vec3{0, 0, 0}, fw::Vec3{4, 2, 2});
  const std::size_t n = mesh.count_vertices();
  std::vector<fw::MorphAttributes> morphs(2 * n);
  for (std::size_t i = 0; i < morphs.size(); ++i) morphs[i].position = fw::Vec3{static_cast<float>(i), 0, 0};
  mesh.set_morph_targets(std::move(morphs));
  return mesh;
}

TEST(MeshAllocator, every_class_of_data_lies_where_its_slice_says) {
  MeshGpu t;
  MeshAllocator a(true, 0);
  const MeshId first = mesh_id(1), second = mesh_id(2), plain = mesh_id(3);
  t.frame(a, {{first, with_bounds_and_morphs(positions_mesh(5))},
              {second, with_bounds_and_morphs(positions_mesh(3))},
              {plain, positions_mesh(4, false)}});

  // The meshes differ in size, 5 and 3 vertices, so a swapped or misplaced slice shows up. The
  // sizes given to held are bytes per element: 12 for a position, 2 for a 16-bit index, 64 for a
  // metadata record and 48 for a morph record. Slices count elements, and held multiplies by these
  // to find the bytes.
  for (auto [id, n] : {std::pair{first, 5u}, std::pair{second, 3u}}) {
    const fw::Mesh expected = with_bounds_and_morphs(positions_mesh(n));
    const auto vertices = a.mesh_vertex_slice(id);
    ASSERT_TRUE(vertices);
    EXPECT_EQ(vertices->len(), n);
    EXPECT_EQ(t.held(*vertices, 12), expected.get_vertex_buffer_data());
    const auto indices = a.mesh_index_slice(id);
    ASSERT_TRUE(indices);
    EXPECT_EQ(indices->len(), n);
    const auto index_bytes = expected.indices()->bytes();
    EXPECT_EQ(t.held(*indices, 2), std::vector<std::byte>(index_bytes.begin(), index_bytes.end()));
    const auto metadata = a.mesh_metadata_slice(id);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->len(), 1u);
    EXPECT_EQ(t.held(*metadata, 64), bytes_of(mesh_metadata(final_bounds_of(expected))));
    const auto morphs = a.mesh_morph_target_slice(id);
    ASSERT_TRUE(morphs);
    // Morph slices count records, not vertices: two targets of five vertices give ten.
    EXPECT_EQ(morphs->len(), 2 * n);
    const auto morph_bytes = std::as_bytes(std::span(*expected.morph_targets()));
    EXPECT_EQ(t.held(*morphs, 48), std::vector<std::byte>(morph_bytes.begin(), morph_bytes.end()));
  }
  // Same layouts share slabs; a mesh without bounds, indices or morphs has
  // only its vertex slab.
  EXPECT_EQ(a.mesh_slabs(first)->vertex_slab, a.mesh_slabs(second)->vertex_slab);
  EXPECT_EQ(a.mesh_slabs(first)->index_slab, a.mesh_slabs(second)->index_slab);
  EXPECT_EQ(a.mesh_slabs(plain), (MeshSlabs{a.mesh_slabs(first)->vertex_slab, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(a.mesh_metadata_slice(plain));
  EXPECT_FALSE(a.mesh_index_slice(plain));
  // Never extracted.
  EXPECT_FALSE(a.mesh_slabs(mesh_id(9)));
  EXPECT_FALSE(a.mesh_vertex_slice(mesh_id(9)));
}

// The box is set by hand, so the mesh does have metadata to offer; the test shows that having no
// vertices keeps the other kinds of data out as well.
TEST(MeshAllocator, a_mesh_without_vertices_warns_and_gets_nothing) {
  MeshGpu t;
  MeshAllocator a(true, 0);
  fw::Mesh empty = positions_mesh(0);
  empty.aabb = fw::Aabb::from_min_max(fw::Vec3{0, 0, 0}, fw::Vec3{1, 1, 1});
  fw::testing::LogCapture log;
  t.frame(a, {{mesh_id(4), empty}});
  EXPECT_EQ(log.count("contains no vertices."), 1u);
  EXPECT_TRUE(log.messages().at(0).starts_with("Mesh AssetId<")) << log.messages().at(0);
  EXPECT_FALSE(a.mesh_slabs(mesh_id(4)));
  EXPECT_FALSE(a.mesh_index_slice(mesh_id(4)));
  EXPECT_FALSE(a.mesh_metadata_slice(mesh_id(4)));
  EXPECT_EQ(a.slabs.slab_count(), 0u);
}

// Meshes share a slab only when their element layouts match, so a different vertex stride must
// lead to a different slab.
TEST(MeshAllocator, vertex_strides_and_index_formats_choose_the_element_layouts) {
  MeshGpu t;
  MeshAllocator a(true, 0);
  fw::Mesh m28 = positions_mesh(3);  // 12 + 16 bytes a vertex
  m28.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(3)));
  fw::Mesh m32 = positions_mesh(3);
  m32.insert_indices(fw::Indices::u32({0, 1, 2}));
  t.frame(a, {{mesh_id(1), positions_mesh(3)}, {mesh_id(2), m28}, {mesh_id(3), m32}});
  // Dereferences the slab id and expects a general slab, so it suits only meshes that were placed
  // in a shared one; std::get throws for another kind.
  auto layout_of = [&](MeshId id, ElementClass c) {
    const auto* slab = a.slabs.slab(*a.slabs.slab_id(MeshKey{id, c}));
    return std::get<SlabAllocator<MeshKey, MeshKeyHash>::GeneralSlab>(*slab).layout;
  };
  EXPECT_EQ(layout_of(mesh_id(1), ElementClass::Vertex), ElementLayout::make(1, 12, u::VERTEX));
  EXPECT_EQ(layout_of(mesh_id(2), ElementClass::Vertex), ElementLayout::make(1, 28, u::VERTEX));
  EXPECT_NE(a.mesh_slabs(mesh_id(1))->vertex_slab, a.mesh_slabs(mesh_id(2))->vertex_slab);
  // 16-bit indices two to a slot, 32-bit ones one.
  EXPECT_EQ(layout_of(mesh_id(1), ElementClass::Index).elements_per_slot, 2u);
  // Two 2-byte indices make a 4-byte slot, the alignment buffer copies need. Three indices are 6
  // bytes and take two slots, 8 bytes, yet the slice must still report 3.
  EXPECT_EQ(layout_of(mesh_id(1), ElementClass::Index), ElementLayout::make(2, 2, u::INDEX));
  EXPECT_EQ(layout_of(mesh_id(3), ElementClass::Index), ElementLayout::make(2, 4, u::INDEX));
  EXPECT_EQ(a.mesh_index_slice(mesh_id(1))->len(), 3u);  // padded slot, exact range
  EXPECT_EQ(t.held(*a.mesh_vertex_slice(mesh_id(2)), 28), m28.get_vertex_buffer_data());
}

// Vertex data cannot be addressed by an offset here, so the buffer must hold exactly one mesh: 4
// vertices of 12 bytes, 48 in all, with no spare room.
TEST(MeshAllocator, without_base_vertex_every_mesh_has_its_own_vertex_buffer) {
  MeshGpu t;
  MeshAllocator a(false, 0);
  const MeshId id = mesh_id(1);
  std::vector<SlabId> seen;
  for (int frame = 0; frame < 3; ++frame) {
    t.gpu.core().clear_call_log();
    // From the second frame on the mesh is passed as modified too, so its old allocation is freed
    // before the new one is made. In the first frame there is nothing to free.
    t.frame(a, {{id, positions_mesh(4)}}, {}, frame == 0 ? std::vector<MeshId>{} : std::vector<MeshId>{id});
    const SlabId slab = a.mesh_slabs(id)->vertex_slab;
    seen.push_back(slab);
    const Buffer* buffer = a.slabs.slab_buffer(slab);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->object.size(), 4u * 12);
    bool labelled = false;
    // The call log was cleared at the start of the frame, so a match comes from this frame's
    // buffer and not from an earlier one.
    for (const auto& line : t.gpu.log_lines({"device_create_buffer"}))
      labelled |= line.find("large mesh slab " + std::to_string(slab.value) + " (vertex buffer)") != std::string::npos;
    EXPECT_TRUE(labelled);
    EXPECT_EQ(a.mesh_vertex_slice(id)->len(), 4u);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
  // The old large slabs went with their frees.
  EXPECT_EQ(a.slabs.slab(seen[0]), nullptr);
}

// Both meshes have equal metadata, and still each record needs a buffer of its own. The two cases
// show that extra usages reach the buffer, and that the storage usage also changes its label.
TEST(MeshAllocator, without_storage_buffers_each_metadata_record_is_a_uniform_buffer) {
  struct Case {
    std::uint32_t extra_usages;
    std::string label_word;
  };
  for (const Case& c : {Case{0, ""}, Case{u::STORAGE, "storage "}}) {
    MeshGpu t(false);
    MeshAllocator a(true, c.extra_usages);
    fw::Mesh mesh = positions_mesh(2);
    mesh.aabb = fw::Aabb::from_min_max(fw::Vec3{-1, -1, -1}, fw::Vec3{1, 1, 1});
    t.gpu.core().clear_call_log();
    t.frame(a, {{mesh_id(1), mesh}, {mesh_id(2), mesh}});
    const auto s1 = a.mesh_slabs(mesh_id(1))->metadata_slab, s2 = a.mesh_slabs(mesh_id(2))->metadata_slab;
    ASSERT_TRUE(s1 && s2);
    EXPECT_NE(*s1, *s2);
    const Buffer* buffer = a.slabs.slab_buffer(*s1);
    EXPECT_EQ(buffer->object.size(), 64u);
    // COPY_DST is expected besides the requested usages, since the record is written into the
    // buffer after creation.
    EXPECT_EQ(buffer->object.usage(), u::UNIFORM | c.extra_usages | u::COPY_DST);
    EXPECT_EQ(t.held(*buffer), bytes_of(mesh_metadata(final_bounds_of(mesh))));
    bool labelled = false;
    for (const auto& line : t.gpu.log_lines({"device_create_buffer"}))
      labelled |= line.find("large mesh slab " + std::to_string(s1->value) + " (" + c.label_word + "buffer)") !=
                  std::string::npos;
    EXPECT_TRUE(labelled) << c.label_word;
  }
}

TEST(MeshAllocator, modified_meshes_lose_their_old_data_and_removed_ones_all_of_it) {
  MeshGpu t;
  t.settings.min_slab_bytes = 64;  // small slabs so the new data must move
  MeshAllocator a(true, 0);
  const MeshId a_id = mesh_id(1), b_id = mesh_id(2);
  // Two meshes of two vertices take 48 bytes, which fit in 64. The eight-vertex version below
  // needs 96 and cannot go back into the old space.
  t.frame(a, {{a_id, with_bounds_and_morphs(positions_mesh(2))}, {b_id, positions_mesh(2)}});
  // Modified: larger, without bounds and morphs now.
  t.frame(a, {{a_id, positions_mesh(8)}}, {}, {a_id});
  EXPECT_EQ(a.mesh_vertex_slice(a_id)->len(), 8u);
  EXPECT_EQ(t.held(*a.mesh_vertex_slice(a_id), 12), positions_mesh(8).get_vertex_buffer_data());
  EXPECT_FALSE(a.mesh_metadata_slice(a_id));
  EXPECT_FALSE(a.mesh_morph_target_slice(a_id));
  // The neighbour was not touched in that frame, so its slice must still lead to its own bytes
  // whatever happened to the slab.
  EXPECT_EQ(t.held(*a.mesh_vertex_slice(b_id), 12), positions_mesh(2).get_vertex_buffer_data());
  // Removed.
  t.frame(a, {}, {a_id, b_id});
  for (MeshId id : {a_id, b_id}) {
    EXPECT_FALSE(a.mesh_slabs(id));
    EXPECT_FALSE(a.mesh_vertex_slice(id));
    EXPECT_FALSE(a.mesh_index_slice(id));
  }
  // Freeing the last allocation in a slab drops the slab too, so no empty ones stay behind.
  EXPECT_EQ(a.slabs.slab_count(), 0u);
}

// The first mesh fills the slab, so the second forces it to grow and the first one's data moves to
// a new buffer. Only the moved key is reported, not the newcomer's. The fixture clears the list
// before each frame, so it describes that frame alone.
TEST(MeshAllocator, a_grown_slab_reports_the_keys_it_moved) {
  MeshGpu t;
  t.settings.min_slab_bytes = 48;  // four 12-byte vertices
  MeshAllocator a(true, 0);
  t.frame(a, {{mesh_id(1), positions_mesh(4, false)}});
  EXPECT_TRUE(a.slabs.reallocated_keys.empty());
  t.frame(a, {{mesh_id(2), positions_mesh(4, false)}});
  EXPECT_EQ(a.slabs.reallocated_keys, (std::vector<MeshKey>{{mesh_id(1), ElementClass::Vertex}}));
  EXPECT_EQ(t.held(*a.mesh_vertex_slice(mesh_id(1)), 12), positions_mesh(4).get_vertex_buffer_data());
}

// The box from (-2, 0, 2) to (2, 4, 6) has centre (0, 2, 4) and half extents of 2. The UV range
// from (0.25, 0.5) to (0.75, 1.5) is stored as its min and the extents (0.5, 1.0), while a channel
// without a range gets (0, 0, 1, 1).
TEST(MeshMetadata, records_carry_the_box_and_the_channel_ranges) {
  struct Case {
    MeshFinalBounds bounds;
    MeshMetadata expected;
  };
  const fw::Aabb box = fw::Aabb::from_min_max(fw::Vec3{-2, 0, 2}, fw::Vec3{2, 4, 6});
  const fw::Rect uv1{fw::Vec2{0.25f, 0.5f}, fw::Vec2{0.75f, 1.5f}};
  const std::vector<Case> cases = {
      {MeshFinalBounds{box, {}}, MeshMetadata{{0, 2, 4}, 0, {2, 2, 2}, 0, {{{0, 0, 1, 1}, {0, 0, 1, 1}}}}},
      {MeshFinalBounds{std::nullopt, {std::nullopt, uv1}},
       MeshMetadata{{0, 0, 0}, 0, {0, 0, 0}, 0, {{{0, 0, 1, 1}, {0.25f, 0.5f, 0.5f, 1.0f}}}}},
      {MeshFinalBounds{box, {uv1, std::nullopt}},
       MeshMetadata{{0, 2, 4}, 0, {2, 2, 2}, 0, {{{0.25f, 0.5f, 0.5f, 1.0f}, {0, 0, 1, 1}}}}},
  };
  for (const Case& c : cases) {
    // Either a box or a single channel range is enough for any() to be true.
    EXPECT_TRUE(c.bounds.any());
    // Comparing bytes also requires the two padding words to be zero.
    EXPECT_EQ(bytes_of(mesh_metadata(c.bounds)), bytes_of(c.expected));
  }
  EXPECT_FALSE(MeshFinalBounds{}.any());
  EXPECT_FALSE(final_bounds_of(positions_mesh(3)).any());
}

}  // namespace
}  // namespace kelvo::render
