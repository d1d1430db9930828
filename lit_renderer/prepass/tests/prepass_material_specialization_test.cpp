// specialize_prepass_material_meshes over several frames: an unready
// material parked and then specialised, a material turning blended losing
// its entry, a view gaining motion vectors re-specialised, an unchanged scene
// pushing no work item, and the draw function each case gets.

#include "kelvo/lit_renderer/prepass/prepass_material_specialization.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/prepass/prepass_queue.hpp"
#include "kelvo/lit_renderer/prepass/prepass_view_keys.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {
namespace {

using K = MeshPipelineKey;
using L = MaterialDrawFunctionLabel;

// Log of the mesh keys handed to fake_entry, in call order. It has static storage because
// fake_entry is installed as a plain function address and has no fixture to write to. Fixture's
// constructor empties it, so calls can be counted for one live fixture at a time.
std::vector<MeshPipelineKey>& calls() {
  static std::vector<MeshPipelineKey> c;
  return c;
}

// Stands in for a material's prepass specialiser: it records the key and builds no pipeline. The
// id is taken after the push, so the first call returns 101 and the second 102; a repeated
// specialisation therefore shows up as a changed pipeline id.
fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> fake_entry(
    fw::World&, const MaterialMeshPipelineKey& key, const fw::MeshVertexBufferLayoutRef&,
    const std::shared_ptr<const MaterialRenderProperties>&) {
  calls().push_back(key.mesh_key.downcast());
  return render::CachedRenderPipelineId{100 + calls().size()};
}

fw::Entity main_entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
render::MeshId mesh(std::uint32_t i) { return render::MeshId::from_index(i, 0); }
fw::UntypedAssetId material(std::uint32_t i) { return fw::UntypedAssetId(fw::TypeId(77), fw::AssetIndex{i, 0}); }

// Draw-function ids by label: 10 + the label's position.
std::array<std::pair<L, render::DrawFunctionIndex>, MATERIAL_DRAW_FUNCTION_COUNT> draw_table() {
  // The cast from position to label needs the labels to run from 0 without gaps. The label at
  // position 3, for instance, gets id 13, and id_of must keep the same formula or the expectations
  // stop matching.
  std::array<std::pair<L, render::DrawFunctionIndex>, MATERIAL_DRAW_FUNCTION_COUNT> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = {static_cast<L>(i), static_cast<render::DrawFunctionIndex>(10 + i)};
  return t;
}
render::DrawFunctionIndex id_of(L label) { return 10 + static_cast<render::DrawFunctionIndex>(label); }

// A world with one view that has a depth prepass and one loaded mesh, but no material and no
// instance yet. Tests add those in the order they need, then call frame(). The specialisation
// state lives here so that it carries over from frame to frame.
struct Fixture {
  fw::World world;
  PrepassSpecializationState state;
  // Key of the view in the phase, cache and pending maps. view_entity below is the spawned entity
  // holding the view's components, and is the one to use for adding a prepass marker.
  render::RetainedViewEntity view{main_entity(1000), std::nullopt, 0};
  fw::Entity view_entity;

  Fixture() {
    calls().clear();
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
    world.resource_mut<render::ViewBinnedRenderPhases<render_passes::Opaque3dPrepass>>().write().prepare_for_new_frame(
        view, render::GpuPreprocessingLevel::Off);
    render::ExtractedView extracted;
    extracted.retained_view_entity = view;
    render::RenderVisibleEntities visible;
    visible.classes[mesh_visibility_class()];
    view_entity = world.spawn(extracted, std::move(visible), render_passes::DepthPrepass{}).id();
    world.resource_mut<render::RenderAssets<render::RenderMesh>>().write().assets[mesh(1)] = render::RenderMesh{};
    update_prepass_view_keys(world);
  }
  render::RenderVisibleEntitiesClass& cls() {
    return world.get_mut<render::RenderVisibleEntities>(view_entity)->write().classes[mesh_visibility_class()];
  }
  // Makes the entity visible through both lists. added_entities is this frame's change and is
  // cleared when the frame ends, while entities_cpu_culling keeps its contents, so one call leaves
  // the entity visible in later frames too.
  void show(std::uint32_t e) {
    const render::VisibleEntityPair p{fw::Entity::PLACEHOLDER, fw::MainEntity{main_entity(e)}};
    cls().added_entities.push_back(p);
    cls().entities_cpu_culling.push_back(p);
  }
  // Links the entity to mesh 1 and material 1 by id alone, so it may run before prepare_material;
  // that gap is how the unready material is produced.
  void add_instance(std::uint32_t e) {
    CpuMeshInstance i;
    i.shared.mesh_asset_id = mesh(1);
    (*world.resource_mut<RenderMeshInstances>().write().cpu_map())[main_entity(e)] = i;
    world.resource_mut<RenderMaterialInstances>().write().instances[main_entity(e)] = {material(1), 0};
  }
  // Builds new properties and replaces whatever material 1 held. It marks no entity as changed, so
  // an entity that already has an entry also needs mark_changed for the new material to be looked
  // at.
  void prepare_material(AlphaMode mode = AlphaMode::opaque(),
                        MaterialRenderPhaseType phase = MaterialRenderPhaseType::Opaque,
                        MaterialRenderMethod method = MaterialRenderMethod::Forward) {
    auto props = std::make_shared<MaterialRenderProperties>();
    props->prepass_specialize = &fake_entry;
    props->prepass_enabled = true;
    props->alpha_mode = mode;
    props->render_phase_type = phase;
    props->render_method = method;
    props->draw_functions = draw_table();
    world.resource_mut<render::ErasedRenderAssets<PreparedMaterial>>().write().assets[material(1)] =
        PreparedMaterial{{}, props};
  }
  // One frame in the order the renderer needs: the view keys are refreshed first, because a marker
  // added to the view reaches the mesh keys through them, and the change lists are cleared last.
  // Left uncleared, the next frame would still see the entity as newly added and could not count
  // as unchanged.
  void frame() {
    update_prepass_view_keys(world);
    specialize_prepass_material_meshes(world, state);
    auto& c = cls();
    c.added_entities.clear();
    c.removed_entities.clear();
    world.resource_mut<render::DirtySpecializations>().write().clear();
  }
  // Returns null both when the view has no map and when the entity has no entry. The pointer leads
  // into the cache, so copy the entry if it must be compared after another frame.
  const PrepassPipelineEntry* entry(std::uint32_t e) {
    const auto& views = world.resource<SpecializedPrepassMaterialPipelineCache>().views;
    auto v = views.find(view);
    if (v == views.end()) return nullptr;
    auto it = v->second.find(main_entity(e));
    return it == v->second.end() ? nullptr : &it->second;
  }
  // Lasts for one frame, since frame() clears the set at its end.
  void mark_changed(std::uint32_t e) {
    world.resource_mut<render::DirtySpecializations>().write().changed.insert(main_entity(e));
  }
};

TEST(PrepassMaterialSpecialization, an_unready_material_is_parked_then_specialised_and_an_unchanged_scene_pushes_nothing) {
  Fixture f;
  f.add_instance(1);
  f.show(1);
  f.frame();
  EXPECT_EQ(f.entry(1), nullptr);
  EXPECT_EQ(f.world.resource<PendingPrepassMeshMaterialQueues>().views.at(f.view).pending.size(), 1u);
  // Prepared next frame, without the entity being marked changed.
  f.prepare_material();
  f.frame();
  ASSERT_NE(f.entry(1), nullptr);
  EXPECT_EQ(f.entry(1)->draw_function, id_of(L::PrepassOpaqueDepthOnlyDrawFunction));
  // Compares bits 2 to 5 as a group, so another bit set in that range fails too; contains() would
  // let it through.
  EXPECT_EQ(calls().back().bits & 0x3C, K::DEPTH_PREPASS);
  // Nothing changed: no work item, the cache as it was.
  const PrepassPipelineEntry before = *f.entry(1);
  // The copy above was taken by value so that a rewritten entry can be told from a kept one. An
  // equal change tick also rules out a rewrite that happened to give the same pipeline.
  f.frame();
  EXPECT_EQ(f.state.work_items, 0u);
  EXPECT_EQ(f.entry(1)->pipeline.id, before.pipeline.id);
  EXPECT_EQ(f.entry(1)->change_tick, before.change_tick);
}

TEST(PrepassMaterialSpecialization, a_view_gaining_motion_vectors_is_re_specialised_with_the_material_draw_function) {
  Fixture f;
  f.prepare_material();
  f.add_instance(1);
  f.show(1);
  f.frame();
  ASSERT_NE(f.entry(1), nullptr);
  const std::size_t before = calls().size();
  // The entity is deliberately not marked changed: the new view key alone has to trigger the work.
  // One more call is expected, and the extra key bit moves the entity off the depth-only draw
  // function.
  f.world.entity(f.view_entity).insert(render_passes::MotionVectorPrepass{});
  f.frame();
  ASSERT_EQ(calls().size(), before + 1);
  EXPECT_TRUE(calls().back().contains(K::MOTION_VECTOR_PREPASS));
  EXPECT_EQ(f.entry(1)->draw_function, id_of(L::PrepassOpaqueDrawFunction));
}

TEST(PrepassMaterialSpecialization, a_material_turning_blended_loses_its_entry) {
  Fixture f;
  f.prepare_material();
  f.add_instance(1);
  f.show(1);
  f.frame();
  ASSERT_NE(f.entry(1), nullptr);
  // The phase type stays at its Opaque default, so the loss of the entry comes from the alpha mode
  // alone. The change must be marked, as the entity is no longer waiting in the pending queue.
  f.prepare_material(AlphaMode::of(AlphaMode::Kind::Blend));
  f.mark_changed(1);
  f.frame();
  EXPECT_EQ(f.entry(1), nullptr);
}

TEST(PrepassMaterialSpecialization, keys_and_draw_functions_by_material) {
  // A label of nullopt means that no entry may exist, and must_have is then not looked at.
  // Otherwise must_have lists bits the last key has to contain; further bits are allowed.
  struct Row {
    const char* what;
    AlphaMode mode;
    MaterialRenderPhaseType phase;
    MaterialRenderMethod method;
    bool deferred_view;
    bool lightmap_bicubic;
    std::optional<L> label;
    std::uint64_t must_have;
  };
  // The two deferred rows differ in the view, not in the material. Without a deferred prepass the
  // key keeps LIGHTMAPPED but drops the bicubic bit, and the entity still gets the depth-only draw
  // function, so being lightmapped does not by itself call for the material's own draw.
  const Row rows[] = {
      {"mask", AlphaMode::mask(0.5f), MaterialRenderPhaseType::AlphaMask, MaterialRenderMethod::Forward, false, false,
       L::PrepassAlphaMaskDrawFunction, K::MAY_DISCARD},
      {"deferred in a deferred view", AlphaMode::opaque(), MaterialRenderPhaseType::Opaque,
       MaterialRenderMethod::Deferred, true, true, L::DeferredOpaqueDrawFunction,
       K::DEFERRED_PREPASS | K::LIGHTMAPPED | K::LIGHTMAP_BICUBIC_SAMPLING},
      {"deferred without a deferred prepass: forward", AlphaMode::opaque(), MaterialRenderPhaseType::Opaque,
       MaterialRenderMethod::Deferred, false, true, L::PrepassOpaqueDepthOnlyDrawFunction, K::LIGHTMAPPED},
      {"transparent phase: no entry", AlphaMode::opaque(), MaterialRenderPhaseType::Transparent,
       MaterialRenderMethod::Forward, false, false, std::nullopt, 0},
  };
  for (const Row& row : rows) {
    Fixture f;
    // The constructor computed the view keys before this marker existed; frame() computes them
    // again, so adding it here is early enough.
    if (row.deferred_view) {
      f.world.entity(f.view_entity).insert(render_passes::DeferredPrepass{});
      f.world.insert_resource(render::ViewBinnedRenderPhases<render_passes::Opaque3dDeferred>{});
    }
    f.prepare_material(row.mode, row.phase, row.method);
    f.add_instance(1);
    // Both lightmapped rows get the same allocation, which leaves the view as the cause of any
    // difference in the bicubic bit.
    if (row.lightmap_bicubic) {
      f.world.resource_mut<RenderLightmaps>().write().entity_lightmaps[main_entity(1)] =
          LightmapAllocation{{0, 0, 1, 1}, 0, 0, true, {}};
    }
    f.show(1);
    f.frame();
    const PrepassPipelineEntry* e = f.entry(1);
    ASSERT_EQ(e != nullptr, row.label.has_value()) << row.what;
    if (!e) continue;
    EXPECT_EQ(e->draw_function, id_of(*row.label)) << row.what;
    EXPECT_TRUE(calls().back().contains(row.must_have)) << row.what;
    if (!row.deferred_view) {
      EXPECT_FALSE(calls().back().contains(K::LIGHTMAP_BICUBIC_SAMPLING)) << row.what;
    }
  }
}

TEST(PrepassMaterialSpecialization, depth_only_needs_exactly_the_depth_bit_and_no_emulation) {
  EXPECT_EQ(prepass_draw_function_label(MaterialRenderPhaseType::Opaque, K{K::DEPTH_PREPASS}, false),
            L::PrepassOpaqueDepthOnlyDrawFunction);
  // The same key gives two labels depending on the last argument: with false the
  // UNCLIPPED_DEPTH_ORTHO bit forces the material's draw function, with true the depth-only one is
  // kept.
  EXPECT_EQ(prepass_draw_function_label(MaterialRenderPhaseType::Opaque, K{K::DEPTH_PREPASS | K::UNCLIPPED_DEPTH_ORTHO}, false),
            L::PrepassOpaqueDrawFunction);
  EXPECT_EQ(prepass_draw_function_label(MaterialRenderPhaseType::Opaque, K{K::DEPTH_PREPASS | K::UNCLIPPED_DEPTH_ORTHO}, true),
            L::PrepassOpaqueDepthOnlyDrawFunction);
  EXPECT_EQ(prepass_draw_function_label(MaterialRenderPhaseType::Opaque, K{K::DEPTH_PREPASS | K::MATERIAL_PREPASS_SHADER},
                                        false),
            L::PrepassOpaqueDrawFunction);
  EXPECT_EQ(prepass_draw_function_label(MaterialRenderPhaseType::Transmissive, K{K::DEPTH_PREPASS}, false), std::nullopt);
}

// The queueing after the specialisation, on a mesh placed in the allocator.
struct QueueFixture : Fixture {
  render::testing::SoftwareGpu gpu;
  render::MeshAllocator allocator{true, 0};
  render::MainEntitySet scratch;
  QueueFixture() {
    render::RenderDevice device{gpu.pair.first};
    render::RenderQueue queue{gpu.pair.second};
    render::MeshAllocatorSettings settings;
    render::MeshLayouts layouts;
    fw::Mesh m(fw::PrimitiveTopology::TriangleList);
    m.insert_attribute(fw::mesh_attributes::POSITION,
                       fw::VertexAttributeValues::float32x3({fw::Vec3{0, 0, 0}, fw::Vec3{1, 0, 0}, fw::Vec3{0, 1, 0}}));
    const std::vector<std::pair<render::MeshId, fw::Mesh>> meshes{{mesh(1), std::move(m)}};
    allocator.allocate_meshes(meshes, settings, device, queue, layouts);
    world.insert_resource(std::move(allocator));
  }
  // Looks at the placements cached in the phase, which outlast a frame, so it also answers for an
  // entity queued in an earlier one. The view must already have a phase; the base constructor sets
  // it up.
  bool queued_in_opaque_prepass(std::uint32_t e) {
    const auto& phases = world.resource<render::ViewBinnedRenderPhases<render_passes::Opaque3dPrepass>>().phases;
    return phases.at(view).cached_placements.contains(main_entity(e));
  }
  // Repeats frame() with the queueing placed before the clearing. Calling frame() and then
  // queueing would not do, because the added, removed and changed lists would already be empty.
  void queue_frame() {
    update_prepass_view_keys(world);
    specialize_prepass_material_meshes(world, state);
    queue_prepass_phase_items(world, scratch);
    auto& c = cls();
    c.added_entities.clear();
    c.removed_entities.clear();
    world.resource_mut<render::DirtySpecializations>().write().clear();
  }
};

TEST(PrepassQueue, a_deferred_material_without_deferred_phases_goes_to_the_forward_prepass_and_leaves_when_removed) {
  QueueFixture f;
  f.prepare_material(AlphaMode::opaque(), MaterialRenderPhaseType::Opaque, MaterialRenderMethod::Deferred);
  f.add_instance(1);
  f.show(1);
  f.queue_frame();
  EXPECT_TRUE(f.queued_in_opaque_prepass(1));
  // Unchanged: stays without being queued again.
  f.queue_frame();
  EXPECT_TRUE(f.queued_in_opaque_prepass(1));
  // Removed from rendering: it leaves the phase.
  f.world.resource_mut<render::DirtySpecializations>().write().removed.insert(main_entity(1));
  // Entity 1 is still in the view's visible list here, so it is the removed set that takes it out
  // of the phase.
  f.queue_frame();
  EXPECT_FALSE(f.queued_in_opaque_prepass(1));
}

TEST(PrepassQueue, an_entity_without_a_specialised_pipeline_is_not_queued_and_pending_queues_must_exist) {
  QueueFixture f;
  f.prepare_material(AlphaMode::opaque(), MaterialRenderPhaseType::Transparent);
  f.add_instance(1);
  f.show(1);
  f.queue_frame();
  EXPECT_FALSE(f.queued_in_opaque_prepass(1));
  // A view with a cache map but no pending entry is a broken hand-over.
  f.world.resource_mut<SpecializedPrepassMaterialPipelineCache>().write().views[f.view];
  f.world.resource_mut<PendingPrepassMeshMaterialQueues>().write().views.clear();
  // The queueing is called directly, since queue_frame would run the specialisation first, and
  // that can create the pending entry this case has to lack.
  EXPECT_FATAL(queue_prepass_phase_items(f.world, f.scratch), PREPASS_PENDING_QUEUES_MISSING);
}

}  // namespace
}  // namespace kelvo::lit_renderer
