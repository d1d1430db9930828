/*
 * Tests the batching queries over mesh instances: the CPU-mode calls that build a record per
 * entity, and the GPU-mode calls that return an index. A fixture holds one instance store per mode
 * plus fake placement and lightmap data, and hands them to the queries as one set of inputs. Calls
 * made against the store of the other mode must return nothing and log one message.
 */
#include "kelvo/lit_renderer/mesh/mesh_batch_data.hpp"

#include <gtest/gtest.h>

#include "fw/testing/log_capture.hpp"
#include "mesh_instance_test_support.hpp"

namespace kelvo::lit_renderer {
namespace {

using testing_support::FakePlacement;
using testing_support::mesh_id;

fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

// Both stores share one placement, in which only mesh 1 is uploaded: its vertices start at 40, its
// metadata at 3. Any other mesh id stands for one not in a slab yet.
struct Fixture {
  RenderMeshInstances cpu = RenderMeshInstances::cpu();
  RenderMeshInstances gpu = RenderMeshInstances::gpu();
  FakePlacement placement;
  std::map<fw::Entity, MeshLightmapEntry> lightmaps;

  Fixture() {
    placement.vertices[mesh_id(1)] = {40, 80};
    placement.metadata[mesh_id(1)] = {3, 4};
    placement.slabs_by_index[1] = render::MeshSlabs{render::SlabId{2}, std::nullopt, render::SlabId{5}, std::nullopt};
  }
  // The inputs point into the fixture and the lightmap lookup captures it, so they must not
  // outlive it.
  MeshBatchInputs inputs(const RenderMeshInstances& instances) {
    MeshBatchInputs in;
    in.instances = &instances;
    in.placement = &placement;
    in.lightmap = [this](fw::Entity e) {
      auto it = lightmaps.find(e);
      return it == lightmaps.end() ? std::nullopt : std::optional(it->second);
    };
    return in;
  }
  void add_cpu(std::uint32_t e, std::uint32_t mesh, std::uint8_t flags) {
    CpuMeshInstance i;
    i.shared.mesh_asset_id = mesh_id(mesh);
    i.shared.flags = flags;
    // Group 7 ends up in the compare data, slot 2 in the record.
    i.shared.material_binding_id = {7, 2};
    (*cpu.cpu_map())[entity(e)] = i;
  }
};

TEST(MeshBatchData, cpu_records_and_compare_data) {
  Fixture f;
  f.add_cpu(1, 1, mesh_instance_flags::AUTOMATIC_BATCHING);
  f.add_cpu(2, 1, 0);
  f.add_cpu(3, 9, mesh_instance_flags::AUTOMATIC_BATCHING);  // not uploaded
  f.add_cpu(4, 1, mesh_instance_flags::AUTOMATIC_BATCHING);
  // The first number is the lightmap slab, the second the slot within it. Entities 1 and 4 differ
  // only in the slab.
  f.lightmaps[entity(1)] = {0, 1, {}};
  f.lightmaps[entity(4)] = {1, 1, {}};
  const auto in = f.inputs(f.cpu);
  const auto a = mesh_batch_data(in, entity(1));
  ASSERT_TRUE(a && a->second);
  EXPECT_EQ(a->first.first_vertex_index, 40u);
  EXPECT_EQ(a->first.metadata_index, 3u);  // the metadata slice, not the morph targets
  // The material slot fills the low 16 bits and the lightmap slot the high ones: 2 + 65536 =
  // 65538.
  EXPECT_EQ(a->first.material_and_lightmap_bind_group_slot, 2u | (1u << 16));
  EXPECT_EQ(a->second->material_bind_group_index, 7u);
  // Another lightmap slab: no shared batch.
  EXPECT_NE(*a->second, *mesh_batch_data(in, entity(4))->second);
  // Automatic batching off: a record, no compare data.
  const auto b = mesh_batch_data(in, entity(2));
  ASSERT_TRUE(b);
  // The record still allows the mesh to be drawn; the empty compare data keeps it from merging
  // with its neighbours.
  EXPECT_FALSE(b->second);
  // Not in a slab yet: nothing for the sorted path, a record at vertex 0 for the binned one.
  EXPECT_FALSE(mesh_batch_data(in, entity(3)));
  ASSERT_TRUE(mesh_binned_batch_data(in, entity(3)));
  EXPECT_EQ(mesh_binned_batch_data(in, entity(3))->first_vertex_index, 0u);
  // An entity without an instance gets no record even on the binned path, unlike one whose mesh is
  // merely not placed.
  EXPECT_FALSE(mesh_binned_batch_data(in, entity(99)));
}

TEST(MeshBatchData, gpu_indices_and_wrong_mode_calls) {
  Fixture f;
  (*f.gpu.gpu_map())[entity(1)] = GpuMeshInstance{std::nullopt, MeshInstanceShared{mesh_id(1), {}, 0, 0, 2}, 12};
  (*f.gpu.gpu_map())[entity(2)] = GpuMeshInstance{std::nullopt, MeshInstanceShared{mesh_id(1), {}, 0, 0, 2}, NO_INDEX};
  const auto in = f.inputs(f.gpu);
  EXPECT_EQ(mesh_index_and_compare_data(in, entity(1))->first, 12u);
  EXPECT_EQ(mesh_binned_index(in, entity(1)), 12u);
  // NO_INDEX marks an instance without a record index, so both calls return nothing instead of
  // passing the marker on.
  EXPECT_FALSE(mesh_index_and_compare_data(in, entity(2)));
  EXPECT_FALSE(mesh_binned_index(in, entity(2)));
  struct Row {
    bool gpu_store;
    std::function<bool(const MeshBatchInputs&)> call;
    const char* message;
  };
  // The flag picks the store of the wrong mode for each call: CPU queries get the GPU store and
  // the reverse.
  const Row rows[] = {
      {true, [](const MeshBatchInputs& i) { return mesh_batch_data(i, entity(1)).has_value(); },
       "`get_batch_data` should never be called in GPU mesh uniform building mode"},
      {true, [](const MeshBatchInputs& i) { return mesh_binned_batch_data(i, entity(1)).has_value(); },
       "`get_binned_batch_data` should never be called in GPU mesh uniform building mode"},
      {false, [](const MeshBatchInputs& i) { return mesh_index_and_compare_data(i, entity(1)).has_value(); },
       "`get_index_and_compare_data` should never be called in CPU mesh uniform building mode"},
      {false, [](const MeshBatchInputs& i) { return mesh_binned_index(i, entity(1)).has_value(); },
       "`get_binned_index` should never be called in CPU mesh uniform building mode"},
  };
  // With entity 1 present in both stores, an empty result below comes from the mode check and not
  // from a missing instance.
  f.add_cpu(1, 1, 2);
  for (const Row& r : rows) {
    // A new capture per row makes the expected count of one cover that row's call alone.
    fw::testing::LogCapture logs;
    EXPECT_FALSE(r.call(f.inputs(r.gpu_store ? f.gpu : f.cpu)));
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].message, r.message);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
