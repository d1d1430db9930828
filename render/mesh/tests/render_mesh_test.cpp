/*
 * Pins down how a CPU-side mesh becomes a render record: the packed pipeline key, the prepared
 * counts and bounds, the upload size in bytes, and the hand-over of vertex data. Each test builds
 * its own meshes, so the tests do not depend on one another. Within the record test, three meshes
 * are prepared against one shared layout store, and the checks on equal layouts and on the store's
 * length rest on that sharing.
 */
#include "kelvo/render/mesh/render_mesh.hpp"

#include <gtest/gtest.h>

#include "mesh_fixtures.hpp"

namespace kelvo::render {
namespace {

using testing::positions_mesh;
namespace k = mesh_key_bits;
using T = fw::PrimitiveTopology;
using I = fw::IndexFormat;

// The topology number sits from bit 60 up. An index format enters the key for strips alone: bit 59
// for Uint16, bit 58 for Uint32. So an indexed LineStrip with Uint16 gives (2 << 60) | (1 << 59),
// while an indexed LineList keeps just 1 << 60.
TEST(RenderMesh, key_bits_carry_topology_morphs_and_strip_index_format) {
  struct Case {
    T topology;
    std::optional<I> index;
    bool morphs;
    std::uint64_t bits;
  };
  for (const Case& c : {
           Case{T::PointList, std::nullopt, false, 0},
           Case{T::TriangleStrip, std::nullopt, false, 4ull << 60},
           Case{T::TriangleList, I::Uint16, false, 3ull << 60},
           Case{T::TriangleList, I::Uint32, true, (3ull << 60) | k::MORPH_TARGETS},
           Case{T::LineStrip, I::Uint16, false, (2ull << 60) | (1ull << 59)},
           Case{T::TriangleStrip, I::Uint32, false, (4ull << 60) | (1ull << 58)},
           Case{T::LineList, I::Uint32, false, 1ull << 60},
       }) {
    EXPECT_EQ(mesh_pipeline_key(c.topology, c.index, c.morphs), c.bits)
        << static_cast<int>(c.topology) << " " << c.index.has_value();
  }
}

TEST(RenderMesh, prepared_records_hold_counts_layout_key_and_bounds_centre) {
  fw::MeshVertexBufferLayouts layouts;
  fw::Mesh morphing = positions_mesh(4);
  morphing.set_morph_targets(std::vector<fw::MorphAttributes>(8));
  fw::Mesh explicit_bounds = positions_mesh(4, false);
  explicit_bounds.aabb = fw::Aabb::from_min_max(fw::Vec3{10, 10, 10}, fw::Vec3{12, 14, 16});
  fw::Mesh no_positions(T::TriangleList);
  no_positions.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2({fw::Vec2{}, fw::Vec2{}}));

  const RenderMesh a = RenderMesh::prepare(morphing, layouts);
  EXPECT_EQ(a.index_format, I::Uint16);
  EXPECT_EQ(a.index_count, 4u);
  EXPECT_EQ(a.vertex_count, 4u);
  EXPECT_EQ(a.key_bits, (3ull << 60) | k::MORPH_TARGETS);  // kept with no morph store at all
  EXPECT_EQ(a.bounds_center, (fw::Vec3{1.5f, 1.0f, 2.0f}));

  const RenderMesh b = RenderMesh::prepare(explicit_bounds, layouts);
  EXPECT_FALSE(b.indexed());
  // The centre is the midpoint of the box set by hand: (10+12)/2 = 11, (10+14)/2 = 12, (10+16)/2 =
  // 13.
  EXPECT_EQ(b.bounds_center, (fw::Vec3{11, 12, 13}));
  // The first mesh has indices and morph targets and this one has neither, so neither may take
  // part in the layout.
  EXPECT_EQ(b.layout, a.layout);  // same attributes, one interned layout

  const RenderMesh c = RenderMesh::prepare(no_positions, layouts);
  // Without positions or a set box there is nothing to take a centre from, and the origin stands
  // in.
  EXPECT_EQ(c.bounds_center, (fw::Vec3{0, 0, 0}));
  EXPECT_NE(c.layout, a.layout);
  EXPECT_EQ(layouts.len(), 2u);
}

TEST(RenderMesh, upload_size_counts_every_attribute_and_the_indices) {
  fw::Mesh mesh(T::TriangleList);
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(100)));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::vector<fw::Vec2>(100)));
  mesh.insert_indices(fw::Indices::u16(std::vector<std::uint16_t>(300)));
  // 100 positions of 12 bytes, 100 UVs of 8 and 300 indices of 2: 1200 + 800 + 600 = 2600.
  EXPECT_EQ(RenderMesh::upload_size(mesh), std::optional<std::uint64_t>(2600));
  EXPECT_EQ(RenderMesh::upload_size(positions_mesh(3, false)), std::optional<std::uint64_t>(36));
}

TEST(RenderMesh, render_world_only_meshes_give_their_data_once) {
  fw::Mesh render_only = positions_mesh(3);
  render_only.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  EXPECT_EQ(RenderMesh::usage_of(render_only), fw::RenderAssetUsages::RENDER_WORLD);
  auto first = RenderMesh::take_render_data(render_only, nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->count_vertices(), 3u);
  // The source mesh stays behind, marked as emptied; that mark is what turns the second take into
  // an error instead of an empty mesh.
  EXPECT_TRUE(render_only.data_taken());
  const auto again = RenderMesh::take_render_data(render_only, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ExtractionFailure::AlreadyTaken);
  // A mesh kept in both worlds is cloned by the machinery, never taken.
  EXPECT_EQ(RenderMesh::usage_of(positions_mesh(3)), fw::RenderAssetUsages::all());
}

TEST(RenderMesh, the_placeholder_is_one_indexed_point_at_the_origin_in_both_worlds) {
  const fw::Mesh p = placeholder_mesh();
  EXPECT_EQ(p.primitive_topology(), T::PointList);
  EXPECT_EQ(p.count_vertices(), 1u);
  EXPECT_EQ(p.indices()->to_u32(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(p.indices()->format(), I::Uint16);
  EXPECT_EQ(p.asset_usage, fw::RenderAssetUsages::all());
  ASSERT_TRUE(p.aabb);
  // A single point has no extent, yet the box must be present.
  EXPECT_EQ(fw::Vec3(p.aabb->half_extents), (fw::Vec3{0, 0, 0}));
}

}  // namespace
}  // namespace kelvo::render
