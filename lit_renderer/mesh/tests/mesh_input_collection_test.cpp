/*
 * Drives the collection of GPU mesh inputs frame by frame and checks slots, previous records,
 * change lists and dirty bits. The fixture keeps the instances and buffers between frames, and one
 * call to its run method is one frame: reset the queues, push changes from pool tasks, wait for
 * them, then collect. Because tasks finish in no fixed order, the tests read slots back instead of
 * assuming which entity got which.
 */
#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "mesh_instance_test_support.hpp"

namespace kelvo::lit_renderer {
namespace {

using testing_support::FakePlacement;
using testing_support::mesh_id;

// Serves as pool size, task count and stride: task t takes items t, t + 16, t + 32 and so on, so
// no item is pushed twice.
constexpr std::size_t THREADS = 16;

// The pool is global to the process, so it is set up on first use and shared by later tests.
fw::TaskPool& pool() {
  if (!fw::ComputeTaskPool::is_initialized()) fw::init_task_pools(fw::TaskPoolThreadCounts{THREADS, 1, 1});
  return fw::ComputeTaskPool::get();
}

fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

struct Change {
  std::uint32_t entity = 0;
  float x = 0;  // translation x
  std::optional<std::vector<std::uint64_t>> layers;
  bool no_cpu_culling = false;
  Change(std::uint32_t e, float x_ = 0, std::optional<std::vector<std::uint64_t>> l = std::nullopt, bool ncc = false)
      : entity(e), x(x_), layers(std::move(l)), no_cpu_culling(ncc) {}
};

// One frame of GPU building: extraction pushes on the pool's threads, one
// group of entities per task, then the collection runs.
struct Fixture {
  RenderMeshInstances instances = RenderMeshInstances::gpu();
  MeshExtractQueues queues;
  MeshesToReextractNextFrame reextract;
  MeshInputBuffers buffers;
  RenderGpuCulledEntities culled;
  FakePlacement placement;
  std::map<fw::Entity, MeshMaterialBinding> materials;
  std::uint32_t frame = 0;
  bool gpu_culling = true;

  // The result points into this fixture and must not outlive it. An entity without an entry gets
  // the default binding, meaning no material, which does not hold its instance back as NotPrepared
  // does.
  MeshInputLookups lookups() {
    MeshInputLookups l;
    l.placement = &placement;
    l.material = [this](fw::Entity e) {
      auto it = materials.find(e);
      return it == materials.end() ? MeshMaterialBinding{} : it->second;
    };
    return l;
  }

  // The frame number is raised first, so the first frame is 1. The scope returns after its tasks
  // have ended, so the collection sees complete queues. An entity should not be in both lists,
  // since different tasks may push the two entries.
  MeshInputCollectionCounts run(const std::vector<Change>& changed, const std::vector<std::uint32_t>& removed = {}) {
    ++frame;
    for (MeshExtractQueue* q : queues.all()) q->reset(gpu_culling);
    pool().scope([&](fw::Scope<void>& scope) {
      for (std::size_t t = 0; t < THREADS; ++t) {
        // The index t is captured by value because the loop moves on while tasks run; the rest
        // outlives the scope and can be captured by reference.
        scope.spawn([&, t] {
          MeshExtractQueue& q = queues.local();
          for (std::size_t i = t; i < changed.size(); i += THREADS) {
            const Change& c = changed[i];
            MeshEntityView v;
            v.entity = entity(c.entity);
            v.visible = true;
            v.world_from_local = fw::Affine3A::from_translation({c.x, 0, 0});
            v.mesh = mesh_id(1);
            // The view keeps a pointer to this local, so it has to be consumed within the same
            // iteration. Null stands for an entity without layers, not for an empty set.
            fw::RenderLayers layers = fw::RenderLayers::from_words(c.layers.value_or(std::vector<std::uint64_t>{}));
            v.render_layers = c.layers ? &layers : nullptr;
            v.no_cpu_culling = c.no_cpu_culling;
            q.push_changed(gpu_mesh_instance_builder(v, std::nullopt), v.entity, mesh_culling_data(std::nullopt),
                           gpu_culling);
          }
          for (std::size_t i = t; i < removed.size(); i += THREADS) q.push_removed(entity(removed[i]), gpu_culling);
        });
      }
    });
    return collect_gpu_mesh_inputs(instances, queues, reextract, buffers, culled, lookups(), frame, &pool());
  }

  std::uint32_t slot(std::uint32_t e) const { return instances.gpu_map()->at(entity(e)).current_input_index; }
  float x_at(std::uint32_t slot_index) const { return buffers.current.get(slot_index).world_from_local[3]; }
};

// Freed slots are reused last in, first out. The removals take a frame each to fix their order: s1
// is freed, then s3, so entity 4 gets s3 and entity 5 gets s1. With slots 0..2 taken again, entity
// 6 extends the buffer to slot 3.
TEST(GpuMeshInputCollection, a_new_instance_takes_the_last_freed_slot_first) {
  Fixture f;
  f.run({{1}, {2}, {3}});
  const std::uint32_t s1 = f.slot(1), s3 = f.slot(3);
  f.run({}, {1});
  f.run({}, {3});  // freed after 1: reused first
  f.run({{4}});
  EXPECT_EQ(f.slot(4), s3);
  f.run({{5}});
  EXPECT_EQ(f.slot(5), s1);
  f.run({{6}});
  EXPECT_EQ(f.slot(6), 3u);  // past the end
  EXPECT_EQ(f.buffers.current.len(), 4u);
}

// The same results are required with GPU culling, where the task writes the record in place, and
// without it, where in_place stays 0. In frame 3 the previous record must hold 11, the value of
// frame 2, not the 10 of frame 1.
TEST(GpuMeshInputCollection, previous_input_index_chains_over_consecutive_updates) {
  for (const bool gpu_culling : {true, false}) {
    Fixture f;
    f.gpu_culling = gpu_culling;
    f.run({{1, 10.0f}, {2, 20.0f}});
    EXPECT_EQ(f.buffers.current.get(f.slot(1)).previous_input_index, NO_INDEX);
    const std::uint32_t slot = f.slot(1);
    const auto second = f.run({{1, 11.0f}});
    EXPECT_EQ(second.in_place, gpu_culling ? 1u : 0u);
    EXPECT_EQ(f.slot(1), slot);
    const MeshInputUniform r2 = f.buffers.current.get(slot);
    EXPECT_EQ(f.buffers.previous.at(r2.previous_input_index).world_from_local[3], 10.0f);
    EXPECT_EQ(r2.timestamp, 2u);
    f.run({{1, 12.0f}});
    const MeshInputUniform r3 = f.buffers.current.get(slot);
    EXPECT_EQ(f.buffers.previous.at(r3.previous_input_index).world_from_local[3], 11.0f);
    EXPECT_EQ(f.x_at(slot), 12.0f);
    // The untouched instance keeps its old record.
    EXPECT_EQ(f.buffers.current.get(f.slot(2)).timestamp, 1u);
  }
}

// An unprepared material leaves no instance behind, just an entry for re-extraction. The fixture
// does not feed that set back, so the test sends entity 1 again itself.
TEST(GpuMeshInputCollection, an_entity_is_extracted_again_until_its_material_is_prepared) {
  Fixture f;
  f.materials[entity(1)] = {MeshMaterialBinding::Kind::NotPrepared, {}};
  for (int frame = 0; frame < 3; ++frame) {
    const auto counts = f.run({{1}});
    EXPECT_EQ(counts.not_ready, 1u);
    EXPECT_TRUE(f.reextract.entities.contains(entity(1)));
    EXPECT_EQ(f.instances.size(), 0u);
  }
  f.materials[entity(1)] = {MeshMaterialBinding::Kind::Prepared, render::MaterialBindingId{1, 4}};
  f.run({{1}});
  EXPECT_TRUE(f.reextract.entities.empty());
  EXPECT_EQ(f.instances.gpu_map()->at(entity(1)).shared.material_binding_id, (render::MaterialBindingId{1, 4}));
  EXPECT_EQ(f.buffers.current.get(f.slot(1)).material_and_lightmap_bind_group_slot & 0xFFFFu, 4u);
}

TEST(GpuMeshInputCollection, fast_path_keeps_its_slot_and_layer_changes_reach_the_lists) {
  Fixture f;
  f.run({{1, 0.0f, std::vector<std::uint64_t>{1}, true}});
  EXPECT_EQ(f.culled.added, std::vector<fw::Entity>{entity(1)});
  const std::uint32_t slot = f.slot(1);
  // Only the transform changed: written by the task, nothing recorded.
  auto counts = f.run({{1, 5.0f, std::vector<std::uint64_t>{1}, true}});
  EXPECT_EQ(counts.in_place, 1u);
  EXPECT_EQ(f.slot(1), slot);
  EXPECT_TRUE(f.culled.added.empty() && f.culled.changed.empty());
  // New layers: through the channel, into the change lists.
  counts = f.run({{1, 6.0f, std::vector<std::uint64_t>{4}, true}});
  EXPECT_EQ(counts.in_place, 0u);
  EXPECT_EQ(counts.updated, 1u);
  EXPECT_EQ(f.slot(1), slot);
  EXPECT_EQ(f.culled.changed, std::vector<fw::Entity>{entity(1)});
  // No longer GPU-culled: removed from the layer map.
  f.run({{1, 6.0f, std::vector<std::uint64_t>{4}, false}});
  EXPECT_EQ(f.culled.removed, std::vector<fw::Entity>{entity(1)});
  EXPECT_FALSE(f.culled.layers.contains(entity(1)));
}

// A dirty word covers 64 slots and a page mask word covers 64 dirty words, so a page spans 64 * 64
// = 4096 slots. Filling 4097 slots is the smallest case that reaches a second page.
TEST(GpuMeshInputCollection, slots_4095_and_4096_fall_in_different_dirty_pages) {
  Fixture f;
  std::vector<Change> all;
  for (std::uint32_t i = 0; i < 4097; ++i) all.push_back({i});
  f.run(all);
  const auto& words = f.buffers.current.words();
  ASSERT_EQ(words.page_mask().size(), 2u);
  EXPECT_NE(words.page_mask()[0] & (1ull << 63), 0u);  // slot 4095: page 0, word 63
  EXPECT_EQ(words.page_mask()[1], 1ull);               // slot 4096: page 1, word 64
  EXPECT_EQ(words.dirty_words()[64], 1ull);
  const auto& culling = f.buffers.culling.words();
  EXPECT_EQ(culling.page_mask()[1], 1ull);
}

// Compares the collection with a simple model over 40 frames, with a fixed seed so that a failure
// repeats. Nothing here clears dirty bits, so a slot once written must stay marked to the end,
// even after its instance is removed.
TEST(GpuMeshInputCollection, random_update_streams_lose_no_dirty_bit_and_no_record) {
  std::mt19937 rng(1234);
  for (const bool gpu_culling : {true, false}) {
    Fixture f;
    f.gpu_culling = gpu_culling;
    std::map<std::uint32_t, float> model;  // entity -> x
    std::set<std::uint32_t> written;       // slots ever written
    for (int frame = 0; frame < 40; ++frame) {
      std::vector<Change> changed;
      std::vector<std::uint32_t> removed;
      std::set<std::uint32_t> touched;
      const int n = static_cast<int>(rng() % 200);
      for (int i = 0; i < n; ++i) {
        const std::uint32_t e = rng() % 500;
        // Keeps an entity to one change or one removal per frame. A removal may still name an
        // entity that has no instance, which must be harmless.
        if (!touched.insert(e).second) continue;
        if (rng() % 5 == 0) {
          removed.push_back(e);
          model.erase(e);
        } else {
          const float x = static_cast<float>(rng() % 1000);
          changed.push_back({e, x, std::vector<std::uint64_t>{1}, gpu_culling && e % 3 == 0});
          model[e] = x;
        }
      }
      f.run(changed, removed);
      for (const Change& c : changed) written.insert(f.slot(c.entity));
      ASSERT_EQ(f.instances.size(), model.size());
      std::set<std::uint32_t> slots;
      for (const auto& [e, x] : model) {
        ASSERT_TRUE(slots.insert(f.slot(e)).second) << "two instances share a slot";
        ASSERT_EQ(f.x_at(f.slot(e)), x);
      }
      const auto& dirty = f.buffers.current.words().dirty_words();
      const auto& pages = f.buffers.current.words().page_mask();
      for (std::uint32_t s : written) {
        // Slot 130, for example, is bit 2 of dirty word 2, and that word is bit 2 of page mask 0.
        ASSERT_NE(dirty[s >> 6] & (1ull << (s & 63)), 0u) << "slot " << s;
        ASSERT_NE(pages[s >> 12] & (1ull << ((s >> 6) & 63)), 0u) << "slot " << s;
      }
      ASSERT_GE(f.buffers.previous.size(), f.buffers.previous_used);
    }
  }
}

TEST(GpuMeshInputCollection, zero_instances_keep_one_previous_record_and_cpu_form_is_left_alone) {
  Fixture f;
  f.run({});
  EXPECT_EQ(f.buffers.previous.size(), 1u);
  RenderMeshInstances cpu = RenderMeshInstances::cpu();
  const auto counts = collect_gpu_mesh_inputs(cpu, f.queues, f.reextract, f.buffers, f.culled, f.lookups(), 1, nullptr);
  EXPECT_EQ(counts.inserted + counts.updated + counts.removed, 0u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
