// An unchanged frame of material specialisation costs the same whatever
// number of meshes already hold their pipelines: 10,000 visible specialised
// meshes against 100, in the same run. Goal: within 1.2x of the 100.

#include <benchmark/benchmark.h>

#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"

namespace kelvo::lit_renderer {
namespace {

// Stands in for a material's specialise function and hands back the same pipeline id at once, so
// the timing covers the walk over the meshes and not the building of pipelines.
fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> entry(
    fw::World&, const MaterialMeshPipelineKey&, const fw::MeshVertexBufferLayoutRef&,
    const std::shared_ptr<const MaterialRenderProperties>&) {
  return render::CachedRenderPipelineId{1};
}

// Builds a world with one view and `meshes` visible meshes, runs one untimed pass that specialises
// them, then times repeated passes in which nothing has changed.
void run(benchmark::State& state, std::uint32_t meshes) {
  fw::World world;
  world.insert_resource(render::RenderAssets<render::RenderMesh>{});
  // The CPU form is chosen because the loop below fills the instances through `cpu_map()`.
  world.insert_resource(RenderMeshInstances::cpu());
  world.insert_resource(RenderMaterialInstances{});
  world.insert_resource(render::ErasedRenderAssets<PreparedMaterial>{});
  world.insert_resource(MeshViewKeyCache{});
  world.insert_resource(render::DirtySpecializations{});
  world.insert_resource(SpecializedMaterialPipelineCache{});
  world.insert_resource(PendingMeshMaterialQueues{});
  world.insert_resource(render::ViewBinnedRenderPhases<render_passes::Opaque3d>{});
  // The index 1 << 20 (1,048,576) lies far above the mesh entities, which use 0 to `meshes` - 1,
  // so the view cannot share an id with one of them.
  const render::RetainedViewEntity view{fw::Entity::from_raw(1u << 20, 1), std::nullopt, 0};
  // The view needs its opaque phase and its pipeline key, both stored under the same retained view
  // entity that the extracted view carries below.
  world.resource_mut<render::ViewBinnedRenderPhases<render_passes::Opaque3d>>().write().prepare_for_new_frame(
      view, render::GpuPreprocessingLevel::Off);
  world.resource_mut<MeshViewKeyCache>().write().keys[view] = MeshPipelineKey{0};
  // One mesh asset and one material serve the whole scene, so the two runs differ only in the
  // number of instances.
  const render::MeshId mesh = render::MeshId::from_index(1, 0);
  const fw::UntypedAssetId material(fw::TypeId(7), fw::AssetIndex{1, 0});
  world.resource_mut<render::RenderAssets<render::RenderMesh>>().write().assets[mesh] = render::RenderMesh{};
  auto props = std::make_shared<MaterialRenderProperties>();
  props->main_pass_specialize = &entry;
  world.resource_mut<render::ErasedRenderAssets<PreparedMaterial>>().write().assets[material] = PreparedMaterial{{}, props};
  render::RenderVisibleEntities visible;
  auto& cls = visible.classes[mesh_visibility_class()];
  for (std::uint32_t i = 0; i < meshes; ++i) {
    const fw::Entity e = fw::Entity::from_raw(i, 1);
    CpuMeshInstance inst;
    inst.shared.mesh_asset_id = mesh;
    (*world.resource_mut<RenderMeshInstances>().write().cpu_map())[e] = inst;
    world.resource_mut<RenderMaterialInstances>().write().instances[e] = {material, 0};
    // A mesh goes into both lists: visible this frame, and newly visible this frame. The render
    // entity is a placeholder; the main entity is the one that matches the instance maps filled
    // above.
    cls.entities_cpu_culling.push_back({fw::Entity::PLACEHOLDER, fw::MainEntity{e}});
    cls.added_entities.push_back({fw::Entity::PLACEHOLDER, fw::MainEntity{e}});
  }
  render::ExtractedView extracted;
  extracted.retained_view_entity = view;
  // `visible` is moved into the world here, so `cls` must not be used after this line.
  const fw::Entity view_entity = world.spawn(extracted, std::move(visible)).id();
  // Lives across the calls, so the timed passes start from the state that the first pass left.
  MaterialSpecializationState local;
  specialize_material_meshes(world, local);  // every mesh gets its pipeline
  // Empties the newly-visible list through the world's own copy. Left filled, it would present the
  // meshes as new on every timed pass, and the benchmark would no longer measure an unchanged
  // frame.
  world.get_mut<render::RenderVisibleEntities>(view_entity)->write().classes[mesh_visibility_class()].added_entities.clear();
  for (auto _ : state) {
    specialize_material_meshes(world, local);
    // Makes the compiler treat the count as used, so the work that leads to it is not optimised
    // away.
    benchmark::DoNotOptimize(local.visited);
  }
}

void BM_UnchangedSpecialisation_10000(benchmark::State& state) { run(state, 10000); }
BENCHMARK(BM_UnchangedSpecialisation_10000);

// The baseline: divide the time of the 10,000-mesh run by this one to get the ratio that the goal
// is stated in.
void BM_UnchangedSpecialisation_100_reference(benchmark::State& state) { run(state, 100); }
BENCHMARK(BM_UnchangedSpecialisation_100_reference);

}  // namespace
}  // namespace kelvo::lit_renderer
