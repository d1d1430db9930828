/*
 * Exercises the store of morph target textures directly, and once through mesh preparation and
 * release in a render world. The record helpers give every float a value that tells where it came
 * from, so the read-back test can work out what each texel must hold. Other tests follow entries
 * as they are replaced, refused and removed, and count the warnings. Most use a device without
 * storage buffers, since the store keeps nothing otherwise.
 */
#include "kelvo/render/mesh/morph_target_allocator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "mesh_fixtures.hpp"

namespace kelvo::render {
namespace {

using testing::MeshGpu;
using testing::mesh_id;

// A record whose nine floats name target t, vertex v and component c as
// t * 10000 + v * 10 + c; the padding words are never read.
fw::MorphAttributes record(std::uint32_t t, std::uint32_t v) {
  // Target 1, vertex 2 starts at 10020, so its normal's x is 10023. Values stay distinct between
  // targets only below 1000 vertices, which the read-back test respects with 228.
  const float base = static_cast<float>(t * 10000 + v * 10);
  fw::MorphAttributes r;
  r.position = {base + 0, base + 1, base + 2};
  r.normal = {base + 3, base + 4, base + 5};
  r.tangent = {base + 6, base + 7, base + 8};
  r.padding[0] = r.padding[1] = r.padding[2] = -1.0f;
  return r;
}

// Records run target by target: all vertices of target 0, then those of target 1. With 2 vertices,
// record 3 is target 1, vertex 1.
std::vector<fw::MorphAttributes> records(std::uint32_t targets, std::uint32_t vertices) {
  std::vector<fw::MorphAttributes> out;
  out.reserve(std::size_t(targets) * vertices);
  for (std::uint32_t t = 0; t < targets; ++t)
    for (std::uint32_t v = 0; v < vertices; ++v) out.push_back(record(t, v));
  return out;
}

// Makes the same calls in both modes; in storage mode they must be harmless and leave the store
// empty.
TEST(MorphTargetStore, the_mode_follows_the_storage_buffer_limit_and_storage_mode_keeps_nothing) {
  struct Row {
    bool storage_buffers;
    bool texture_mode;
  };
  for (const Row row : {Row{true, false}, Row{false, true}}) {
    SCOPED_TRACE(row.storage_buffers);
    MeshGpu gpu(row.storage_buffers);
    RenderMorphTargetAllocator store = RenderMorphTargetAllocator::for_device(gpu.device);
    EXPECT_EQ(store.texture_mode(), row.texture_mode);
    store.prepare_mesh(gpu.device, gpu.queue, mesh_id(1), records(1, 2), 2);
    EXPECT_EQ(store.len(), row.texture_mode ? 1u : 0u);
    EXPECT_EQ(store.texture_view(mesh_id(1)) != nullptr, row.texture_mode);
    store.remove_mesh(mesh_id(1));
    EXPECT_EQ(store.len(), 0u);
  }
}

TEST(MorphTargetStore, a_mesh_prepared_again_keeps_only_its_newer_texture_until_it_is_removed) {
  MeshGpu gpu(false);
  RenderMorphTargetAllocator store = RenderMorphTargetAllocator::for_device(gpu.device);
  store.prepare_mesh(gpu.device, gpu.queue, mesh_id(1), records(1, 2), 2);
  // A second mesh stays in the store to show that replacing or removing the first leaves other
  // entries alone.
  store.prepare_mesh(gpu.device, gpu.queue, mesh_id(2), records(2, 1), 1);
  // Copies the view's id rather than keeping the pointer, because the next prepare replaces the
  // entry it points into.
  const auto first_view = store.texture_view(mesh_id(1))->id;
  store.prepare_mesh(gpu.device, gpu.queue, mesh_id(1), records(3, 2), 2);
  EXPECT_EQ(store.len(), 2u);
  ASSERT_NE(store.get(mesh_id(1)), nullptr);
  EXPECT_NE(store.texture_view(mesh_id(1))->id, first_view);
  // Three layers can only come from the newer data, as the first version had one target.
  EXPECT_EQ(store.get(mesh_id(1))->texture.object.size().depth_or_array_layers, 3u);
  store.remove_mesh(mesh_id(1));
  EXPECT_EQ(store.get(mesh_id(1)), nullptr);
  EXPECT_NE(store.get(mesh_id(2)), nullptr);
  store.remove_mesh(mesh_id(9));  // never stored: nothing happens
  EXPECT_EQ(store.len(), 1u);
}

// Malformed data warns even for a new id, while data that is merely too large warns only when it
// costs the mesh an earlier entry. Each row starts with a fresh store, so no warning is used up
// beforehand.
TEST(MorphTargetStore, refused_data_leaves_no_entry_and_drops_an_earlier_one_with_one_warning) {
  struct Row {
    const char* name;
    std::uint32_t targets;
    std::uint32_t vertices;       // of the records
    std::uint64_t mesh_vertices;  // as the mesh reports
    std::size_t extra_records;
    bool warns_without_earlier_entry;
  };
  const Row rows[] = {
      {"257 targets", 257, 1, 1, 0, false},
      {"466,034 vertices", 1, 466034, 466034, 0, false},
      {"0 vertices", 1, 2, 0, 0, true},
      {"not a whole number of targets", 1, 2, 2, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MeshGpu gpu(false);
    RenderMorphTargetAllocator store = RenderMorphTargetAllocator::for_device(gpu.device);
    std::vector<fw::MorphAttributes> bad = records(row.targets, row.vertices);
    // One stray record makes three for a mesh of two vertices, which is not a whole number of
    // targets.
    for (std::size_t k = 0; k < row.extra_records; ++k) bad.push_back(record(9, 9));
    {
      fw::testing::LogCapture log;
      store.prepare_mesh(gpu.device, gpu.queue, mesh_id(1), bad, row.mesh_vertices);
      // The repeat shows that the warning comes once per id and not once per call.
      store.prepare_mesh(gpu.device, gpu.queue, mesh_id(1), bad, row.mesh_vertices);
      EXPECT_EQ(store.len(), 0u);
      EXPECT_EQ(log.count("keeps no morph targets"), row.warns_without_earlier_entry ? 1u : 0u);
    }
    // A modified mesh whose new data is refused loses its earlier targets.
    fw::testing::LogCapture log;
    // Uses another id, since the first one may have spent its warning above.
    store.prepare_mesh(gpu.device, gpu.queue, mesh_id(2), records(1, 2), 2);
    ASSERT_NE(store.get(mesh_id(2)), nullptr);
    store.prepare_mesh(gpu.device, gpu.queue, mesh_id(2), bad, row.mesh_vertices);
    EXPECT_EQ(store.get(mesh_id(2)), nullptr);
    // A second round of good data, then bad: the entry is dropped again, but the successful
    // prepare in between does not allow a second warning.
    store.prepare_mesh(gpu.device, gpu.queue, mesh_id(2), records(1, 2), 2);
    store.prepare_mesh(gpu.device, gpu.queue, mesh_id(2), bad, row.mesh_vertices);
    EXPECT_EQ(store.get(mesh_id(2)), nullptr);
    EXPECT_EQ(log.count("keeps no morph targets"), 1u);
  }
}

TEST(MorphTargetStore, a_two_target_texture_holds_component_i_of_target_t_at_texel_i_mod_w_i_div_w_t) {
  // 228 vertices: a 2 x 1026 layer, so both the column and the row matter.
  constexpr std::uint32_t VERTICES = 228, TARGETS = 2;
  MeshGpu gpu(false);
  RenderMorphTargetAllocator store = RenderMorphTargetAllocator::for_device(gpu.device);
  store.prepare_mesh(gpu.device, gpu.queue, mesh_id(1), records(TARGETS, VERTICES), VERTICES);
  const MorphTargetTexture* t = store.get(mesh_id(1));
  ASSERT_NE(t, nullptr);
  const gpu_core::Extent3d size = t->texture.object.size();
  ASSERT_EQ(size.depth_or_array_layers, TARGETS);
  const std::uint32_t w = size.width, h = size.height;
  // The layer may have more texels than the data needs, hence at least and not equal.
  ASSERT_GE(w * h, 9 * VERTICES);
  ASSERT_GT(w, 1u);
  // The store's device is not the fixture's default one: flush it.
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
  (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  // Read back one depth slice at a time: slice t is target t.
  std::vector<std::vector<std::byte>> slices;
  for (std::uint32_t layer = 0; layer < TARGETS; ++layer) {
    slices.push_back(gpu.gpu.core().debug_read_texture(t->texture.object.id(), 0, layer));
    ASSERT_EQ(slices.back().size(), std::size_t(w) * h * 4);
  }
  // One float per texel, 4 bytes, with the rows of a slice packed without gaps.
  auto texel = [&](std::uint32_t x, std::uint32_t y, std::uint32_t layer) {
    float f;
    std::memcpy(&f, slices[layer].data() + (std::size_t(y) * w + x) * 4, 4);
    return f;
  };
  for (std::uint32_t layer = 0; layer < TARGETS; ++layer) {
    for (std::uint32_t i = 0; i < w * h; ++i) {
      // With width 2, i = 19 is column 1, row 9, and holds vertex 2, component 1: 21 in layer 0
      // and 10021 in layer 1. Texels past the last component must be zero.
      const float expected = i < 9 * VERTICES ? static_cast<float>(layer * 10000 + (i / 9) * 10 + i % 9) : 0.0f;
      ASSERT_EQ(texel(i % w, i / w, layer), expected) << "i " << i << " layer " << layer;
    }
  }
}

TEST(MorphTargetStore, mesh_preparation_and_release_fill_and_empty_the_store) {
  MeshGpu gpu(false);
  fw::World render;
  render.insert_resource(gpu.device);
  render.insert_resource(gpu.queue);
  render.insert_resource(MeshLayouts{});
  // Has to follow the device's insertion, because the allocator reads its mode from that resource.
  insert_morph_target_allocator(render);
  fw::Mesh mesh = testing::positions_mesh(2);
  // Two targets for the mesh's two vertices, four records; a count that did not divide evenly
  // would be refused and leave no texture to find.
  mesh.set_morph_targets(records(2, 2));
  const MeshId id = mesh_id(4);
  auto prepared = RenderMesh::prepare(mesh, id, render, nullptr);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_NE(prepared->key_bits & mesh_key_bits::MORPH_TARGETS, 0u);
  ASSERT_NE(render.resource<RenderMorphTargetAllocator>().texture_view(id), nullptr);
  RenderMesh::release(id, render);
  EXPECT_EQ(render.resource<RenderMorphTargetAllocator>().len(), 0u);
}

}  // namespace
}  // namespace kelvo::render
