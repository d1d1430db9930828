// A frame of material queueing in which 500 of 50,000 visible meshes changed
// against the frame that wipes the view and queues all of them again, in
// the same run. Goal: the changed frame within 0.05x of the wipe.

#include <benchmark/benchmark.h>

#include <memory>

#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/queue/queue_material_meshes.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr std::uint32_t VISIBLE = 50000;
constexpr std::uint32_t CHANGED = 500;
// Each mesh is shared by 50000 / 100 = 500 entities.
constexpr std::uint32_t MESHES = 100;

// Every mesh in vertex slab 1 and index slab 2.
class SharedSlabs final : public MeshPlacement {
public:
  // The three slice lookups can stay empty because queueing asks a placement only for `slabs`.
  std::optional<render::SlabSlice> vertex_slice(render::MeshId) const override { return std::nullopt; }
  std::optional<render::SlabSlice> index_slice(render::MeshId) const override { return std::nullopt; }
  std::optional<render::SlabSlice> metadata_slice(render::MeshId) const override { return std::nullopt; }
  // An index slab is given, so the meshes count as indexed. The metadata and morph target slabs
  // stay empty. A result without a value would make queueing skip every entity.
  std::optional<render::MeshSlabs> slabs(render::MeshId) const override {
    return render::MeshSlabs{render::SlabId{1}, render::SlabId{2}, std::nullopt, std::nullopt};
  }
};

struct QueueWorld {
  fw::World world;
  MaterialQueueState state;
  SharedSlabs placement;
  // Index 1 << 20 = 1048576 lies far above the mesh entities' indices 0 to 49999, so the view's
  // identity cannot collide with one of them.
  render::RetainedViewEntity view{fw::Entity::from_raw(1u << 20, 1), std::nullopt, 0};

  QueueWorld() {
    using namespace render_passes;
    world.insert_resource(render::RenderAssets<render::RenderMesh>{});
    world.insert_resource(RenderMeshInstances::cpu());
    world.insert_resource(RenderMaterialInstances{});
    world.insert_resource(render::ErasedRenderAssets<PreparedMaterial>{});
    world.insert_resource(render::DirtySpecializations{});
    world.insert_resource(SpecializedMaterialPipelineCache{});
    world.insert_resource(PendingMeshMaterialQueues{});
    world.insert_resource(render::GpuPreprocessingSupport{0});
    world.insert_resource(MaterialQueueCounts{});
    world.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
    world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3d>{});
    world.insert_resource(render::ViewSortedRenderPhases<Transmissive3d>{});
    world.insert_resource(render::ViewSortedRenderPhases<Transparent3d>{});
    // All four phases need an entry for the view, even those that receive no items: queueing skips
    // a view that lacks one, and the benchmark would time an empty loop.
    world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(
        view, render::GpuPreprocessingLevel::Off);
    world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(
        view, render::GpuPreprocessingLevel::Off);
    world.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write().prepare_for_new_frame(view);
    world.resource_mut<render::ViewSortedRenderPhases<Transparent3d>>().write().prepare_for_new_frame(view);
    const fw::UntypedAssetId material(fw::TypeId(7), fw::AssetIndex{1, 0});
    auto props = std::make_shared<MaterialRenderProperties>();
    // Every label gets a draw function, since queueing drops an entity whose phase has none.
    for (std::size_t i = 0; i < MATERIAL_DRAW_FUNCTION_COUNT; ++i)
      props->draw_functions[i] = {static_cast<MaterialDrawFunctionLabel>(i), 0};
    world.resource_mut<render::ErasedRenderAssets<PreparedMaterial>>().write().assets[material] =
        PreparedMaterial{{}, props};
    for (std::uint32_t m = 0; m < MESHES; ++m)
      world.resource_mut<render::RenderAssets<render::RenderMesh>>().write().assets[render::MeshId::from_index(m, 0)] =
          render::RenderMesh{};
    render::RenderVisibleEntities visible;
    auto& cls = visible.classes[mesh_visibility_class()];
    auto& pipelines = world.resource_mut<SpecializedMaterialPipelineCache>().write().views[view];
    auto& instances = *world.resource_mut<RenderMeshInstances>().write().cpu_map();
    auto& materials = world.resource_mut<RenderMaterialInstances>().write().instances;
    for (std::uint32_t i = 0; i < VISIBLE; ++i) {
      const fw::Entity e = fw::Entity::from_raw(i, 1);
      CpuMeshInstance inst;
      inst.shared.mesh_asset_id = render::MeshId::from_index(i % MESHES, 0);
      inst.shared.flags = mesh_instance_flags::AUTOMATIC_BATCHING;
      instances[e] = inst;
      materials[e] = {material, 0};
      // An entity without a pipeline in this view's cache is left out before any other lookup, so
      // each one gets an id here.
      pipelines[e] = render::CachedRenderPipelineId{1};
      cls.entities_cpu_culling.push_back({fw::Entity::PLACEHOLDER, fw::MainEntity{e}});
    }
    // For the first frame every entity counts as newly visible, which fills the phases before any
    // timing starts.
    cls.added_entities = cls.entities_cpu_culling;
    render::ExtractedView extracted;
    extracted.retained_view_entity = view;
    const fw::Entity view_entity = world.spawn(extracted, std::move(visible)).id();
    frame();  // everything queued
    // With the added list emptied, timed frames queue only what the dirty set names. If it stayed
    // full, the changed frame would queue all 50,000 as well and the comparison would mean
    // nothing.
    world.get_mut<render::RenderVisibleEntities>(view_entity)->write().classes[mesh_visibility_class()].added_entities.clear();
  }
  void frame() {
    // The pending entry must exist before queueing runs, which otherwise stops the program for
    // this view.
    world.resource_mut<PendingMeshMaterialQueues>().write().prepare_for_view(view);
    queue_material_meshes(world, state, placement);
  }
};

void BM_QueueFrame_500_changed_of_50000(benchmark::State& state) {
  QueueWorld q;
  for (auto _ : state) {
    auto& dirty = q.world.resource_mut<render::DirtySpecializations>().write();
    dirty.clear();
    // The stride is 50000 / 500 = 100, so entities 0, 100, 200 up to 49900 change. It equals
    // MESHES, so all of them use mesh 0; changing one of the constants also changes how the
    // changed entities spread over meshes. Filling the set is part of the timed work.
    for (std::uint32_t i = 0; i < CHANGED; ++i) dirty.changed.insert(fw::Entity::from_raw(i * (VISIBLE / CHANGED), 1));
    q.frame();
    benchmark::DoNotOptimize(q.world.resource<MaterialQueueCounts>().queued);
  }
}
BENCHMARK(BM_QueueFrame_500_changed_of_50000);

void BM_QueueFrame_wipe_of_50000_reference(benchmark::State& state) {
  QueueWorld q;
  for (auto _ : state) {
    auto& dirty = q.world.resource_mut<render::DirtySpecializations>().write();
    dirty.clear();
    // One entry marks the whole view, so this loop pays almost nothing for setup and its time is
    // that of emptying and refilling the phases.
    dirty.views_to_wipe.insert(q.view);
    q.frame();
    benchmark::DoNotOptimize(q.world.resource<MaterialQueueCounts>().queued);
  }
}
BENCHMARK(BM_QueueFrame_wipe_of_50000_reference);

}  // namespace
}  // namespace kelvo::lit_renderer
