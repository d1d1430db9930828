// The morph descriptors as the render world writes them: each morphed
// instance's mesh is found through the mesh instances, its vertex count in
// the prepared meshes and its targets in the mesh allocator's slab, so the
// descriptor carries the mesh's real range and weight count.
#include <gtest/gtest.h>

#include <vector>

#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

render::MeshId mesh_id(std::uint32_t index) { return render::MeshId(fw::AssetIndex{index, 0}); }

// `n` vertices in a triangle list with `targets` morph targets.
fw::Mesh morphed_mesh(std::uint32_t n, std::uint32_t targets) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList);
  std::vector<fw::Vec3> p;
  for (std::uint32_t i = 0; i < n; ++i) p.push_back(fw::Vec3{static_cast<float>(i), 0.0f, 0.0f});
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(p)));
  if (targets > 0) mesh.set_morph_targets(std::vector<fw::MorphAttributes>(std::size_t{n} * targets));
  return mesh;
}

struct MorphWorld {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  render::MeshLayouts layouts;
  fw::World world;

  MorphWorld() {
    world.insert_resource(MorphIndexMaps::for_storage(true));
    world.insert_resource(MorphWeightBuffers(true));
    world.insert_resource(RenderMeshInstances::cpu());
    world.insert_resource(render::RenderAssets<render::RenderMesh>{});
    world.insert_resource(render::MeshAllocator{true, 0});
  }
  render::MeshAllocator& allocator() { return world.resource_mut<render::MeshAllocator>().write(); }
  // Places the meshes in the allocator and prepares their render meshes.
  void place(const std::vector<std::pair<render::MeshId, fw::Mesh>>& meshes) {
    std::vector<render::MeshId> added;
    for (const auto& [id, mesh] : meshes) added.push_back(id);
    allocator().free_meshes({}, {}, added);
    allocator().allocate_meshes(meshes, {}, device, queue, layouts);
    auto& prepared = world.resource_mut<render::RenderAssets<render::RenderMesh>>().write();
    for (const auto& [id, mesh] : meshes)
      prepared.assets.insert_or_assign(id, render::RenderMesh::prepare(mesh, *layouts.interned));
  }
  void draws(fw::Entity main, render::MeshId mesh) {
    CpuMeshInstance instance;
    instance.shared.mesh_asset_id = mesh;
    (*world.resource_mut<RenderMeshInstances>().write().cpu_map())[main] = instance;
  }
  // One frame: the listed entities' weights extracted, then the system.
  void frame(const std::vector<std::pair<fw::Entity, std::vector<float>>>& weights) {
    std::vector<MorphWeightSource> sources;
    for (const auto& [e, w] : weights) sources.push_back({e, true, w});
    extract_morph_weights(world.resource_mut<MorphIndexMaps>().write(), world.resource_mut<MorphWeightBuffers>().write(),
                          sources);
    fw::run_system_once(world, fw::sys<&write_morph_descriptors_system>);
  }
  MorphDescriptor descriptor(fw::Entity e) {
    const auto& s = std::get<MorphIndexMapsStorage>(world.resource<MorphIndexMaps>().maps);
    return world.resource<MorphWeightBuffers>().descriptors->values.at(s.descriptor_slots.at(e));
  }
};

TEST(MorphDescriptorsSystem, descriptors_carry_each_meshs_target_range_vertex_count_and_weight_count) {
  MorphWorld w;
  const render::MeshId small = mesh_id(1), large = mesh_id(2);
  w.place({{small, morphed_mesh(3, 2)}, {large, morphed_mesh(5, 4)}});
  const fw::Entity a = fw::Entity::from_raw(10, 0), b = fw::Entity::from_raw(11, 0), c = fw::Entity::from_raw(12, 0);
  w.draws(a, small);
  w.draws(b, large);
  w.draws(c, large);
  w.frame({{a, {0.5f, 0.25f}}, {b, {1, 2, 3, 4}}, {c, {4, 3, 2, 1}}});
  const auto small_targets = w.allocator().mesh_morph_target_slice(small),
             large_targets = w.allocator().mesh_morph_target_slice(large);
  ASSERT_TRUE(small_targets && large_targets);
  EXPECT_EQ(w.descriptor(a), (MorphDescriptor{0, NO_PREVIOUS_MORPH_WEIGHTS, small_targets->start, 3, 2}));
  EXPECT_EQ(w.descriptor(b), (MorphDescriptor{2, NO_PREVIOUS_MORPH_WEIGHTS, large_targets->start, 5, 4}));
  EXPECT_EQ(w.descriptor(c), (MorphDescriptor{6, NO_PREVIOUS_MORPH_WEIGHTS, large_targets->start, 5, 4}));
  EXPECT_NE(small_targets->start, large_targets->start);
  // The next frame the previous offsets follow.
  w.frame({{a, {0.5f, 0.25f}}, {b, {1, 2, 3, 4}}, {c, {4, 3, 2, 1}}});
  EXPECT_EQ(w.descriptor(c), (MorphDescriptor{6, 6, large_targets->start, 5, 4}));
}

// Until its mesh is placed, prepared and drawn by the instance, a new
// instance blends nothing; one that had a descriptor keeps it.
TEST(MorphDescriptorsSystem, an_instance_whose_mesh_is_not_placed_yet_blends_nothing_and_a_placed_one_keeps_its_range) {
  MorphWorld w;
  const render::MeshId placed = mesh_id(1), later = mesh_id(2);
  w.place({{placed, morphed_mesh(4, 3)}});
  const fw::Entity old_one = fw::Entity::from_raw(10, 0), new_one = fw::Entity::from_raw(11, 0),
                   no_instance = fw::Entity::from_raw(12, 0);
  w.draws(old_one, placed);
  w.frame({{old_one, {1, 2, 3}}});
  const MorphDescriptor before = w.descriptor(old_one);
  EXPECT_EQ(before.weight_count, 3u);
  EXPECT_EQ(before.vertex_count, 4u);
  // The mesh leaves the allocator; the new instance's mesh never reached it.
  w.world.insert_resource(render::MeshAllocator{true, 0});
  w.draws(new_one, later);
  w.frame({{old_one, {1, 2, 3}}, {new_one, {1, 1}}, {no_instance, {1}}});
  EXPECT_EQ(w.descriptor(old_one), before);
  EXPECT_EQ(w.descriptor(new_one).weight_count, 0u);
  EXPECT_EQ(w.descriptor(no_instance).weight_count, 0u);
}

// Without the mesh stores (a render world that never made them) the system
// still writes, and nothing blends.
TEST(MorphDescriptorsSystem, without_the_mesh_stores_every_descriptor_blends_nothing) {
  fw::World world;
  world.insert_resource(MorphIndexMaps::for_storage(true));
  world.insert_resource(MorphWeightBuffers(true));
  const fw::Entity e = fw::Entity::from_raw(3, 0);
  const std::vector<float> weights{0.5f};
  const MorphWeightSource source{e, true, weights};
  extract_morph_weights(world.resource_mut<MorphIndexMaps>().write(), world.resource_mut<MorphWeightBuffers>().write(),
                        std::span(&source, 1));
  fw::run_system_once(world, fw::sys<&write_morph_descriptors_system>);
  ASSERT_EQ(world.resource<MorphWeightBuffers>().descriptors->values.size(), 1u);
  EXPECT_EQ(world.resource<MorphWeightBuffers>().descriptors->values[0].weight_count, 0u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
