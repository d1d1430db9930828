// An unchanged frame of the material prepass (specialize_prepass_material_meshes
// then queue_prepass_phase_items) costs the same whatever number of visible
// meshes already hold their prepass pipelines and phase items: 10,000
// against 100, in the same run, in a view with the depth, normal and
// motion-vector prepasses. Goal: within 1.2x of the 100.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/prepass/prepass_material_specialization.hpp"
#include "kelvo/lit_renderer/prepass/prepass_queue.hpp"
#include "kelvo/lit_renderer/prepass/prepass_view_keys.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {
namespace {

// Installed below as the shared material's prepass specialise entry. It ignores its arguments and
// returns pipeline id 1, so no pipeline descriptor is built through it and it cannot fail.
fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> entry(
    fw::World&, const MaterialMeshPipelineKey&, const fw::MeshVertexBufferLayoutRef&,
    const std::shared_ptr<const MaterialRenderProperties>&) {
  return render::CachedRenderPipelineId{1};
}

// Keeps the render world and the scratch state alive between frames, because the incremental
// systems rely on what earlier frames left there. The constructor runs one full frame and then
// clears the change lists, so later frame() calls start with no recorded changes. gpu is declared
// before world and so is destroyed after it, along with the allocator stored there.
struct PrepassWorld {
  render::testing::SoftwareGpu gpu;
  fw::World world;
  PrepassSpecializationState state;
  render::MainEntitySet scratch;
  // The raw value 1 << 20 is 1,048,576, well above the mesh entities' 0 to 9,999, so the view's id
  // cannot coincide with a mesh's.
  render::RetainedViewEntity view{fw::Entity::from_raw(1u << 20, 1), std::nullopt, 0};
  fw::Entity view_entity;

  explicit PrepassWorld(std::uint32_t meshes) {
    const render::MeshId mesh = render::MeshId::from_index(1, 0);
    const fw::UntypedAssetId material(fw::TypeId(7), fw::AssetIndex{1, 0});
    world.insert_resource(render::RenderAssets<render::RenderMesh>{});
    world.insert_resource(RenderMeshInstances::cpu());
    world.insert_resource(RenderMaterialInstances{});
    world.insert_resource(RenderLightmaps{});
    world.insert_resource(render::ErasedRenderAssets<PreparedMaterial>{});
    world.insert_resource(PrepassViewKeyCache{});
    world.insert_resource(render::DirtySpecializations{});
    world.insert_resource(SpecializedPrepassMaterialPipelineCache{});
    world.insert_resource(PendingPrepassMeshMaterialQueues{});
    world.insert_resource(render::ViewBinnedRenderPhases<render_passes::Opaque3dPrepass>{});
    // The view's phase has to exist before the first frame queues into it, and queued() looks it
    // up with at(), which throws when it is absent. It is prepared once here and not in frame(),
    // so placements carry over between timed frames.
    world.resource_mut<render::ViewBinnedRenderPhases<render_passes::Opaque3dPrepass>>().write().prepare_for_new_frame(
        view, render::GpuPreprocessingLevel::Off);
    // One triangle placed in the allocator: the queueing needs its slabs.
    {
      render::MeshAllocator allocator{true, 0};
      render::RenderDevice device{gpu.pair.first};
      render::RenderQueue queue{gpu.pair.second};
      fw::Mesh m(fw::PrimitiveTopology::TriangleList);
      m.insert_attribute(fw::mesh_attributes::POSITION,
                         fw::VertexAttributeValues::float32x3({fw::Vec3{0, 0, 0}, fw::Vec3{1, 0, 0}, fw::Vec3{0, 1, 0}}));
      const std::vector<std::pair<render::MeshId, fw::Mesh>> extracted{{mesh, std::move(m)}};
      render::MeshLayouts layouts;
      allocator.allocate_meshes(extracted, render::MeshAllocatorSettings{}, device, queue, layouts);
      world.insert_resource(std::move(allocator));
    }
    // Uses the same mesh id as the allocation above, so both lookups for an instance resolve.
    world.resource_mut<render::RenderAssets<render::RenderMesh>>().write().assets[mesh] = render::RenderMesh{};
    auto props = std::make_shared<MaterialRenderProperties>();
    props->prepass_specialize = &entry;
    props->prepass_enabled = true;
    // Every label gets a draw function whose index is the label's own number, so whichever label
    // the specialisation picks has an entry.
    for (std::size_t i = 0; i < MATERIAL_DRAW_FUNCTION_COUNT; ++i)
      props->draw_functions[i] = {static_cast<MaterialDrawFunctionLabel>(i), static_cast<render::DrawFunctionIndex>(i)};
    world.resource_mut<render::ErasedRenderAssets<PreparedMaterial>>().write().assets[material] = PreparedMaterial{{}, props};
    render::RenderVisibleEntities visible;
    auto& cls = visible.classes[mesh_visibility_class()];
    auto& instances = *world.resource_mut<RenderMeshInstances>().write().cpu_map();
    auto& materials = world.resource_mut<RenderMaterialInstances>().write().instances;
    // Each entity needs both a mesh instance and a material instance, or it would be parked for
    // the next frame instead of queued. All of them share one mesh and one material, so the two
    // benchmark sizes differ only in entity count.
    for (std::uint32_t i = 0; i < meshes; ++i) {
      const fw::Entity e = fw::Entity::from_raw(i, 1);
      CpuMeshInstance inst;
      inst.shared.mesh_asset_id = mesh;
      inst.shared.flags = mesh_instance_flags::AUTOMATIC_BATCHING;
      instances[e] = inst;
      materials[e] = {material, 0};
      cls.entities_cpu_culling.push_back({fw::Entity::PLACEHOLDER, fw::MainEntity{e}});
    }
    // Marks every mesh as newly visible, which is what makes the set-up frame examine them all.
    cls.added_entities = cls.entities_cpu_culling;
    render::ExtractedView extracted;
    extracted.retained_view_entity = view;
    view_entity = world
                      .spawn(extracted, std::move(visible), render_passes::DepthPrepass{},
                             render_passes::NormalPrepass{}, render_passes::MotionVectorPrepass{})
                      .id();
    // Must follow the spawn, since it derives the key from the view's prepass components, and
    // precede the first frame, which builds mesh keys from it.
    update_prepass_view_keys(world);
    frame();  // every mesh specialised and queued
    // The set-up frame has consumed these additions. Left in place, they would make each timed
    // frame examine every mesh again. The full visible list stays, so the meshes still count as
    // visible.
    auto& c = world.get_mut<render::RenderVisibleEntities>(view_entity)->write().classes[mesh_visibility_class()];
    c.added_entities.clear();
    world.resource_mut<render::DirtySpecializations>().write().clear();
  }
  // Specialisation goes first: queueing reads the pipelines it records and the pending queues it
  // creates.
  void frame() {
    specialize_prepass_material_meshes(world, state);
    queue_prepass_phase_items(world, scratch);
  }
  std::size_t queued() const {
    return world.resource<render::ViewBinnedRenderPhases<render_passes::Opaque3dPrepass>>()
        .phases.at(view)
        .cached_placements.size();
  }
};

void run(benchmark::State& state, std::uint32_t meshes) {
  PrepassWorld p(meshes);
  // Without this check, a set-up that parked or skipped meshes would time nearly empty frames and
  // look fast.
  if (p.queued() != meshes) return state.SkipWithError("the set-up frame did not queue every mesh");
  for (auto _ : state) {
    p.frame();
    benchmark::DoNotOptimize(p.state.work_items);
  }
  // Describes the last frame run, not a total over iterations. A value near the mesh count would
  // mean the frame was not treated as unchanged.
  state.counters["work_items"] = static_cast<double>(p.state.work_items);
  state.counters["queued"] = static_cast<double>(p.queued());
}

void BM_UnchangedPrepassFrame_10000(benchmark::State& state) { run(state, 10000); }
BENCHMARK(BM_UnchangedPrepassFrame_10000);

// The baseline for the ratio, which no code here checks: compare the two reported times, for
// example 120 ns against 100 ns is exactly 1.2x.
void BM_UnchangedPrepassFrame_100_reference(benchmark::State& state) { run(state, 100); }
BENCHMARK(BM_UnchangedPrepassFrame_100_reference);

}  // namespace
}  // namespace kelvo::lit_renderer
