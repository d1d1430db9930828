/*
 * Runs queue_material_meshes on a small hand-built world and checks which render phase an entity
 * lands in, under which key, and what is left pending. Fixture holds the world, one view, and the
 * queue state and mesh placement that outlive a frame. A test prepares materials, adds entities,
 * calls frame(), then reads the phases and the counts. frame() has a strict order: the pending
 * sets turn over first, the queue runs, and the per-frame lists are emptied last. Entities are
 * named by small numbers, so the same number gives the same id in the helpers and in the checks.
 */
#include "kelvo/lit_renderer/queue/queue_material_meshes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "fw/testing/fatal.hpp"
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"

namespace kelvo::lit_renderer {
namespace {

using render_passes::AlphaMask3d;
using render_passes::Opaque3d;
using render_passes::Transmissive3d;
using render_passes::Transparent3d;
using L = MaterialDrawFunctionLabel;

// Equal numbers give equal ids, so a test can look an entity up without keeping what add() built.
// Number 1000 is taken by the fixture's view.
fw::Entity main_entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
render::MeshId mesh(std::uint32_t i) { return render::MeshId::from_index(i, 0); }
// The type part is a constant, so two ids differ only by index and material(1) names the same
// asset in prepare_material and set_material.
fw::UntypedAssetId material(std::uint32_t i) { return fw::UntypedAssetId(fw::TypeId(77), fw::AssetIndex{i, 0}); }

// Slabs by mesh: mesh 1 and 2 share vertex and index slabs, mesh 3 has no
// index slab, mesh 9 has no data at all.
class TablePlacement final : public MeshPlacement {
public:
  std::map<std::uint32_t, render::MeshSlabs> table;
  // The three slice queries answer nullopt for every mesh, so in these tests mesh data can come
  // only through slabs().
  std::optional<render::SlabSlice> vertex_slice(render::MeshId) const override { return std::nullopt; }
  std::optional<render::SlabSlice> index_slice(render::MeshId) const override { return std::nullopt; }
  std::optional<render::SlabSlice> metadata_slice(render::MeshId) const override { return std::nullopt; }
  std::optional<render::MeshSlabs> slabs(render::MeshId id) const override {
    // Looks the mesh up by its bare index, which must be present on the id. Ids made by mesh() are
    // built from an index and meet that.
    auto it = table.find(id.index()->index);
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
};


// The world, queue state and placement live together here because several tests run more than one
// frame and depend on what the previous frame left behind. A new Fixture is the way to start from
// nothing.
struct Fixture {
  fw::World world;
  // Passed to the queue by each frame() call, so whatever the queue stores in it carries over to
  // the next frame.
  MaterialQueueState state;
  TablePlacement placement;
  // The key under which the phases, the pipeline cache and the pending queues file this view. It
  // must equal the retained_view_entity of the spawned view, which the constructor copies from
  // here.
  render::RetainedViewEntity view{main_entity(1000), std::nullopt, 0};
  // The entity that carries the visible lists. It is a different id from the main entity inside
  // `view`, and cls() needs this one.
  fw::Entity view_entity;

  // `transmission` decides whether the view gets the ScreenSpaceTransmission component. `level`
  // goes both to the support resource and to the two binned phases, which have to agree on it.
  explicit Fixture(bool transmission = false,
                   render::GpuPreprocessingLevel level = render::GpuPreprocessingLevel::Off) {
    world.insert_resource(render::RenderAssets<render::RenderMesh>{});
    // add() writes through cpu_map(), so it works only while this CPU form is in the world. The
    // GPU-instance test replaces the resource and fills its instances by hand.
    world.insert_resource(RenderMeshInstances::cpu());
    world.insert_resource(RenderMaterialInstances{});
    world.insert_resource(render::ErasedRenderAssets<PreparedMaterial>{});
    world.insert_resource(render::DirtySpecializations{});
    world.insert_resource(SpecializedMaterialPipelineCache{});
    world.insert_resource(PendingMeshMaterialQueues{});
    world.insert_resource(MaterialQueueCounts{});
    world.insert_resource(render::GpuPreprocessingSupport{static_cast<std::uint8_t>(level)});
    world.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
    world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3d>{});
    world.insert_resource(render::ViewSortedRenderPhases<Transmissive3d>{});
    world.insert_resource(render::ViewSortedRenderPhases<Transparent3d>{});
    render::ExtractedView extracted;
    extracted.retained_view_entity = view;
    render::RenderVisibleEntities visible;
    visible.classes[mesh_visibility_class()];
    // One branch of the conditional runs, so `visible` is moved from once.
    view_entity = transmission ? world.spawn(extracted, std::move(visible), ScreenSpaceTransmission{}).id()
                               : world.spawn(extracted, std::move(visible)).id();
    // Gives the view an entry in all four phase maps. The last test shows the need: with one map
    // emptied, the whole view is skipped.
    world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(view, level);
    world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(view, level);
    world.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write().prepare_for_new_frame(view);
    world.resource_mut<render::ViewSortedRenderPhases<Transparent3d>>().write().prepare_for_new_frame(view);
    // The bare subscript creates an empty pipeline map for the view. A view without that entry is
    // passed over, even when its phases exist.
    world.resource_mut<SpecializedMaterialPipelineCache>().write().views[view];
    // The first value is the vertex slab and the second the index slab, so the key test expects
    // vertex slab 4 and index slab 5 for meshes 1 and 2.
    placement.table[1] = {render::SlabId{4}, render::SlabId{5}, std::nullopt, std::nullopt};
    placement.table[2] = {render::SlabId{4}, render::SlabId{5}, std::nullopt, std::nullopt};
    placement.table[3] = {render::SlabId{6}, std::nullopt, std::nullopt, std::nullopt};
    for (std::uint32_t m : {1u, 2u, 3u}) {
      render::RenderMesh rm;
      // An off-origin centre makes sort positions differ from plain translations: an entity at (1,
      // 2, 3) sorts at (1, 3, 3).
      rm.bounds_center = fw::Vec3{0.0f, 1.0f, 0.0f};
      world.resource_mut<render::RenderAssets<render::RenderMesh>>().write().assets[mesh(m)] = rm;
    }
  }

  // Reaches into the view's component on each call, so changes made through the reference are what
  // the next frame() sees.
  render::RenderVisibleEntitiesClass& cls() {
    return world.get_mut<render::RenderVisibleEntities>(view_entity)->write().classes[mesh_visibility_class()];
  }
  // `without`: a draw function the material lacks.
  void prepare_material(std::uint32_t id, AlphaMode alpha = AlphaMode::opaque(),
                        MaterialRenderPhaseType kind = MaterialRenderPhaseType::Opaque,
                        MaterialRenderMethod method = MaterialRenderMethod::Forward, float depth_bias = 0.0f,
                        std::optional<L> without = std::nullopt) {
    // Calling this again with the same id replaces the prepared material but marks no entity as
    // changed. Two tests use that to separate a retry of a pending entity from a real change.
    auto props = std::make_shared<MaterialRenderProperties>();
    props->alpha_mode = alpha;
    props->render_phase_type = kind;
    props->render_method = method;
    props->depth_bias = depth_bias;
    // Entry i gets draw function 10 + i, so entry 0 is 10 and entry 3 is 13, the numbers the key
    // test looks for. An empty `without` compares unequal to every label, so by default nothing is
    // left out.
    for (std::size_t i = 0; i < MATERIAL_DRAW_FUNCTION_COUNT; ++i) {
      const auto label = static_cast<L>(i);
      // A missing entry is written as a repeat of the last label.
      props->draw_functions[i] = {without == label ? L::ShadowsDepthOnlyDrawFunction : label,
                                  static_cast<render::DrawFunctionIndex>(10 + i)};
    }
    // Group 3 comes back as material_bind_group_index in the opaque batch set key.
    render::MaterialBindingId binding;
    binding.group = 3;
    world.resource_mut<render::ErasedRenderAssets<PreparedMaterial>>().write().assets[material(id)] =
        PreparedMaterial{binding, props};
  }
  // A visible entity with mesh and material, specialised to pipeline 100 + e.
  void add(std::uint32_t e, std::uint32_t material_id = 1, std::uint32_t mesh_index = 1, bool batchable = true,
           fw::Vec3 translation = {}) {
    // Pipelines are 100 + e and therefore differ per entity, which alone keeps two entities out of
    // one batch set. Tests about sharing a set overwrite the pipeline after this call.
    CpuMeshInstance i;
    i.shared.mesh_asset_id = mesh(mesh_index);
    i.shared.flags = batchable ? mesh_instance_flags::AUTOMATIC_BATCHING : 0;
    i.world_from_local = fw::Affine3A::from_translation(translation);
    (*world.resource_mut<RenderMeshInstances>().write().cpu_map())[main_entity(e)] = i;
    set_material(e, material_id);
    world.resource_mut<SpecializedMaterialPipelineCache>().write().views[view][main_entity(e)] =
        render::CachedRenderPipelineId{100 + e};
    // The render entity is a placeholder, and where() builds its PhaseEntity keys with the same
    // placeholder. The two must match or lookups in the sorted phases would find nothing.
    const render::VisibleEntityPair p{fw::Entity::PLACEHOLDER, fw::MainEntity{main_entity(e)}};
    // The pair goes into both lists: added_entities lasts for one frame, while
    // entities_cpu_culling is left alone by frame() and keeps the entity visible afterwards.
    cls().added_entities.push_back(p);
    cls().entities_cpu_culling.push_back(p);
  }
  void set_material(std::uint32_t e, std::uint32_t material_id) {
    // Overwrites the instance without telling the queue. A test that swaps the material of an
    // entity already queued follows up with change().
    world.resource_mut<RenderMaterialInstances>().write().instances[main_entity(e)] = {material(material_id), 0};
  }
  // Lasts for one frame, since frame() clears the dirty set at its end.
  void change(std::uint32_t e) { world.resource_mut<render::DirtySpecializations>().write().changed.insert(main_entity(e)); }
  // One frame: the pending sets turn over as specialize_material_meshes
  // does, the queue runs, then the frame's lists are emptied.
  void frame() {
    // Has to come before the queue runs: without a pending entry for the view the queue stops with
    // a fatal error, as the last test checks.
    world.resource_mut<PendingMeshMaterialQueues>().write().prepare_for_view(view);
    queue_material_meshes(world, state, placement);
    // Emptied after the run, so each addition, removal or change is seen by exactly one frame.
    // Left in place, they would make the next frame queue the same entities again and spoil the
    // counts.
    cls().added_entities.clear();
    cls().removed_entities.clear();
    world.resource_mut<render::DirtySpecializations>().write().clear();
  }

  // This and the three accessors below dereference the view's phase, so they need its entry to
  // exist. where() uses all four and cannot be called after a test clears one of the maps.
  render::BinnedRenderPhase<render::OpaquePhaseBatchSetKey>& opaque() {
    return *world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().get(view);
  }
  render::BinnedRenderPhase<render::PhaseBatchSetKey>& alpha_mask() {
    return *world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().get(view);
  }
  render::SortedRenderPhase<Transmissive3d>& transmissive() {
    return *world.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write().get(view);
  }
  render::SortedRenderPhase<Transparent3d>& transparent() {
    return *world.resource_mut<render::ViewSortedRenderPhases<Transparent3d>>().write().get(view);
  }
  const MaterialQueueCounts& counts() { return world.resource<MaterialQueueCounts>(); }
  // Reads the set through at(), so a frame() must have made the view's entry first.
  std::size_t pending() { return world.resource<PendingMeshMaterialQueues>().views.at(view).pending.size(); }
  // Where the entity is: 'o', 'a', 'm' (transmissive), 't', or '-'.
  std::string where(std::uint32_t e) {
    // Letters add up instead of stopping at the first hit, so an entity left behind in its old
    // phase shows as "ot" and fails a check for "t". The binned phases are asked through
    // cached_placements, so 'o' can also mean known but in no bin.
    std::string out;
    const fw::Entity m = main_entity(e);
    if (opaque().cached_placements.contains(m)) out += 'o';
    if (alpha_mask().cached_placements.contains(m)) out += 'a';
    if (transmissive().items.get(render::PhaseEntity{fw::Entity::PLACEHOLDER, m})) out += 'm';
    if (transparent().items.get(render::PhaseEntity{fw::Entity::PLACEHOLDER, m})) out += 't';
    return out.empty() ? "-" : out;
  }
};

// Each row sets the alpha mode and the phase kind against each other. Without transmission, kind
// Transmissive with Blend gives "t", so the kind is ignored; with it, kind Opaque with Blend gives
// "o", so the alpha mode is ignored.
TEST(QueueMaterialMeshes, the_phase_follows_the_alpha_mode_without_transmission_and_the_kind_with_it) {
  struct Case {
    bool transmission;
    MaterialRenderPhaseType kind;
    AlphaMode alpha;
    const char* expected;
  };
  using T = MaterialRenderPhaseType;
  const Case cases[] = {
      {false, T::Transmissive, AlphaMode::of(AlphaMode::Kind::Blend), "t"},
      {false, T::Transmissive, AlphaMode::opaque(), "o"},
      {false, T::Transmissive, AlphaMode::mask(0.5f), "a"},
      {false, T::Opaque, AlphaMode::of(AlphaMode::Kind::AlphaToCoverage), "o"},
      {false, T::Opaque, AlphaMode::of(AlphaMode::Kind::Add), "t"},
      {false, T::Opaque, AlphaMode::of(AlphaMode::Kind::Multiply), "t"},
      {false, T::Opaque, AlphaMode::of(AlphaMode::Kind::Premultiplied), "t"},
      {true, T::Opaque, AlphaMode::of(AlphaMode::Kind::Blend), "o"},
      {true, T::Transmissive, AlphaMode::opaque(), "m"},
      {true, T::AlphaMask, AlphaMode::opaque(), "a"},
      {true, T::Transparent, AlphaMode::opaque(), "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + (c.transmission ? " with transmission" : " without transmission"));
    Fixture f(c.transmission);
    f.prepare_material(1, c.alpha, c.kind);
    f.add(1);
    f.frame();
    EXPECT_EQ(f.where(1), c.expected);
    EXPECT_EQ(f.counts().queued, 1u);
  }
}

// The phase keeps a placement entry whose value is empty. That is why where() reports "o" while
// is_empty() holds as well.
TEST(QueueMaterialMeshes, a_deferred_opaque_material_is_known_to_the_phase_but_in_no_bin) {
  Fixture f;
  f.prepare_material(1, AlphaMode::opaque(), MaterialRenderPhaseType::Opaque, MaterialRenderMethod::Deferred);
  f.add(1);
  f.frame();
  ASSERT_TRUE(f.opaque().cached_placements.contains(main_entity(1)));
  EXPECT_FALSE(f.opaque().cached_placements.at(main_entity(1)).has_value());
  EXPECT_TRUE(f.opaque().is_empty());
  EXPECT_EQ(f.where(1), "o");
  EXPECT_TRUE(f.transparent().items.empty());
}

// The material arrives in the third frame with no change() call, so only the pending set can bring
// the entity back. The frame after that queues nothing, which shows that success removes it from
// the set and that `queued` counts a single frame.
TEST(QueueMaterialMeshes, a_material_not_prepared_yet_stays_pending_until_it_is_then_queues_unchanged) {
  Fixture f;
  f.add(1);
  f.frame();
  EXPECT_EQ(f.where(1), "-");
  EXPECT_EQ(f.pending(), 1u);
  f.frame();  // retried, still missing
  EXPECT_EQ(f.pending(), 1u);
  f.prepare_material(1);
  f.frame();  // nothing about the entity changed
  EXPECT_EQ(f.where(1), "o");
  EXPECT_EQ(f.pending(), 0u);
  f.frame();
  EXPECT_EQ(f.counts().queued, 0u);
  EXPECT_EQ(f.where(1), "o");
}

// Three reasons to skip that, unlike a missing material, leave nothing pending. The entity comes
// back only when it is marked changed.
TEST(QueueMaterialMeshes, skipped_entities_are_not_kept_pending) {
  Fixture f;
  f.prepare_material(1, AlphaMode::opaque(), MaterialRenderPhaseType::Opaque, MaterialRenderMethod::Forward, 0.0f,
                         L::MainPassOpaqueDrawFunction);
  f.prepare_material(2);
  f.add(1);              // no opaque draw function
  // Mesh 9 has neither a row in placement.table nor a RenderMesh asset.
  f.add(2, 2, 9);        // no vertex slab
  f.add(3, 2);           // no pipeline for the view
  // add() has just written this pipeline, so it is erased after the call. The view's own entry
  // stays, and only this entity lacks a pipeline.
  f.world.resource_mut<SpecializedMaterialPipelineCache>().write().views[f.view].erase(main_entity(3));
  f.frame();
  EXPECT_EQ(f.where(1), "-");
  EXPECT_EQ(f.where(2), "-");
  EXPECT_EQ(f.where(3), "-");
  EXPECT_EQ(f.pending(), 0u);
  EXPECT_EQ(f.counts().queued, 0u);
  // Not retried while unchanged, even once the draw function exists.
  f.prepare_material(1);
  f.frame();
  EXPECT_EQ(f.where(1), "-");
  f.change(1);
  f.frame();
  EXPECT_EQ(f.where(1), "o");
}

// The entity reaches the second frame by two routes, the pending set and the changed set. Handling
// both would show as queued == 2.
TEST(QueueMaterialMeshes, a_changed_entity_that_is_also_carried_is_handled_once) {
  Fixture f;
  f.add(1);
  f.frame();  // pending: no prepared material
  f.prepare_material(1, AlphaMode::of(AlphaMode::Kind::Blend));
  f.change(1);
  f.frame();
  EXPECT_EQ(f.counts().queued, 1u);
  EXPECT_EQ(f.transparent().size(), 1u);
}

// Follows one entity through a change of phase, a change that keeps its phase, and removal. Each
// time the old placement must go before the new one counts, or items would pile up.
TEST(QueueMaterialMeshes, moving_from_opaque_to_transparent_leaves_one_transparent_item) {
  Fixture f;
  f.prepare_material(1);
  f.prepare_material(2, AlphaMode::of(AlphaMode::Kind::Blend));
  f.add(1);
  f.frame();
  ASSERT_EQ(f.where(1), "o");
  f.set_material(1, 2);
  f.change(1);
  f.frame();
  EXPECT_EQ(f.where(1), "t");
  EXPECT_TRUE(f.opaque().is_empty());
  EXPECT_EQ(f.transparent().size(), 1u);
  // Changed again with the same material: still one item.
  f.change(1);
  f.frame();
  EXPECT_EQ(f.transparent().size(), 1u);
  // Leaving the view removes it.
  f.cls().removed_entities.push_back({fw::Entity::PLACEHOLDER, fw::MainEntity{main_entity(1)}});
  f.frame();
  EXPECT_EQ(f.where(1), "-");
}

// Entities 1 to 3 are opaque with meshes 1 to 3, entities 4 and 5 transparent with meshes 3 and 1.
// The checks by position rely on the bins standing in the order the entities were added.
TEST(QueueMaterialMeshes, keys_carry_the_slabs_and_meshes_without_lightmaps_share_a_batch_set) {
  Fixture f;
  f.prepare_material(1);
  f.prepare_material(2, AlphaMode::of(AlphaMode::Kind::Blend), MaterialRenderPhaseType::Opaque, MaterialRenderMethod::Forward, 0.25f);
  f.add(1, 1, 1);
  f.add(2, 1, 2);
  f.add(3, 1, 3);
  f.add(4, 2, 3, true, fw::Vec3{1.0f, 2.0f, 3.0f});
  f.add(5, 2, 1);
  f.frame();
  auto& bins = f.opaque().batched_bins;
  ASSERT_EQ(bins.size(), 3u);
  // Entities 1 and 2 (pipelines differ) are in two batch sets; make them
  // share the pipeline to see the shared set.
  const auto& [k1, b1] = bins.at_index(0);
  EXPECT_EQ(k1.first.base.index_slab, std::optional<std::uint32_t>(5));
  EXPECT_EQ(k1.first.base.vertex_slab, 4u);
  EXPECT_EQ(k1.first.base.material_bind_group_index, std::optional<std::uint32_t>(3));
  EXPECT_EQ(k1.first.base.draw_function, 10u);
  EXPECT_EQ(k1.first.base.pipeline, 101u);
  EXPECT_FALSE(k1.first.lightmap_slab);
  // The third bin belongs to entity 3, whose mesh has no index slab, so the key's slab is empty
  // too.
  const auto& k3 = bins.at_index(2).first;
  EXPECT_FALSE(k3.first.base.index_slab);

  const auto& t4 = *f.transparent().items.get(render::PhaseEntity{fw::Entity::PLACEHOLDER, main_entity(4)});
  EXPECT_FALSE(t4.indexed);
  EXPECT_EQ(t4.draw_function_index, 13u);
  EXPECT_EQ(t4.pipeline, 104u);
  EXPECT_EQ(t4.batch_start, 0u);
  EXPECT_EQ(t4.batch_end, 1u);
  EXPECT_EQ(t4.sort_position.translation, (fw::Vec3{1.0f, 3.0f, 3.0f}));  // centre (0, 1, 0) moved
  EXPECT_EQ(t4.sort_position.distance_offset, 0.25f);
  EXPECT_TRUE(f.transparent().items.get(render::PhaseEntity{fw::Entity::PLACEHOLDER, main_entity(5)})->indexed);

  // Same pipeline, draw function, bind group and slabs, no lightmap: one
  // batch set, two bins (the meshes).
  Fixture g;
  g.prepare_material(1);
  g.add(1, 1, 1);
  g.add(2, 1, 2);
  // Replaces pipeline 102 with entity 1's 101, the one difference that kept the two batch sets
  // apart. The first half of a bin's key is then equal and the second half still tells the meshes
  // apart.
  g.world.resource_mut<SpecializedMaterialPipelineCache>().write().views[g.view][main_entity(2)] =
      render::CachedRenderPipelineId{101};
  g.frame();
  ASSERT_EQ(g.opaque().batched_bins.size(), 2u);
  EXPECT_EQ(g.opaque().batched_bins.at_index(0).first.first, g.opaque().batched_bins.at_index(1).first.first);
  EXPECT_NE(g.opaque().batched_bins.at_index(0).first.second, g.opaque().batched_bins.at_index(1).first.second);
}

// A lightmapped mesh's batch set carries its lightmap slab: meshes that
// agree in everything else batch together only within one slab.
TEST(QueueMaterialMeshes, lightmapped_meshes_batch_by_their_lightmap_slab) {
  Fixture f;
  f.prepare_material(1);
  RenderLightmaps lightmaps;
  lightmaps.entity_lightmaps[main_entity(2)] = LightmapAllocation{.slab = 0, .slot = 3, .image = {}};
  lightmaps.entity_lightmaps[main_entity(3)] = LightmapAllocation{.slab = 1, .slot = 0, .image = {}};
  lightmaps.entity_lightmaps[main_entity(4)] = LightmapAllocation{.slab = 1, .slot = 1, .image = {}};
  f.world.insert_resource(std::move(lightmaps));
  for (std::uint32_t e : {1u, 2u, 3u, 4u}) {
    f.add(e, 1, 1);
    // One pipeline for all four entities, so the lightmap slab is the only part of the batch set
    // key that can differ.
    f.world.resource_mut<SpecializedMaterialPipelineCache>().write().views[f.view][main_entity(e)] =
        render::CachedRenderPipelineId{101};
  }
  f.frame();
  std::map<std::optional<std::uint32_t>, std::size_t> per_slab;
  for (std::size_t i = 0; i < f.opaque().batched_bins.size(); ++i) {
    const auto& [key, bin] = f.opaque().batched_bins.at_index(i);
    // Adds up bin sizes instead of counting bins, so entities 3 and 4 give 2 for slab 1 whether
    // they share a bin or not. Entity 1 has no lightmap and is counted under nullopt.
    per_slab[key.first.lightmap_slab] += bin.size();
  }
  const std::map<std::optional<std::uint32_t>, std::size_t> want = {{std::nullopt, 1}, {0u, 1}, {1u, 2}};
  EXPECT_EQ(per_slab, want);
}

// MultiDraw needs both PreprocessAndCull and the batching flag. Without the flag the level makes
// no difference to the result, Unbatched.
TEST(QueueMaterialMeshes, bin_kinds_follow_the_gpu_support_and_the_batching_flag) {
  using Lv = render::GpuPreprocessingLevel;
  struct Case {
    Lv level;
    bool batchable;
    render::BinKind expected;
  };
  const Case cases[] = {
      {Lv::Off, true, render::BinKind::Batched},
      {Lv::PreprocessOnly, true, render::BinKind::Batched},
      {Lv::PreprocessAndCull, true, render::BinKind::MultiDraw},
      {Lv::PreprocessAndCull, false, render::BinKind::Unbatched},
      {Lv::Off, false, render::BinKind::Unbatched},
  };
  for (const Case& c : cases) {
    // Level in the tens and flag in the units, so a failure message names its row.
    SCOPED_TRACE(static_cast<int>(c.level) * 10 + c.batchable);
    Fixture f(false, c.level);
    f.prepare_material(1);
    f.add(1, 1, 1, c.batchable);
    f.frame();
    const auto& placement = f.opaque().cached_placements.at(main_entity(1));
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->kind, c.expected);
  }
}

TEST(QueueMaterialMeshes, sort_positions_of_gpu_built_instances_come_from_the_input_buffer) {
  Fixture f(true);
  f.prepare_material(1, AlphaMode::opaque(), MaterialRenderPhaseType::Transmissive);
  f.world.insert_resource(RenderMeshInstances::gpu());
  f.world.insert_resource(MeshInputBuffers{});
  MeshInputUniform input;
  // Three rows of four, each ending in its translation. The mesh centre (0, 1, 0) becomes (2 * 0 +
  // 10, 1 + 20, 0 + 30) = (10, 21, 30).
  input.world_from_local = {2, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30};  // x scaled by 2, moved
  auto& buffers = f.world.resource_mut<MeshInputBuffers>().write();
  // A default entry goes in first, so the slot under test is not the first in the buffer.
  buffers.current.push(MeshInputUniform{});
  const std::uint32_t slot = buffers.current.push(input);
  for (std::uint32_t e : {1u, 2u}) {
    GpuMeshInstance g;
    g.shared.mesh_asset_id = mesh(1);
    // Entity 2 points past the two entries pushed here. Its position then comes out as the
    // untouched centre (0, 1, 0).
    g.current_input_index = e == 1 ? slot : 57;  // 57: an empty slot
    (*f.world.resource_mut<RenderMeshInstances>().write().gpu_map())[main_entity(e)] = g;
    f.set_material(e, 1);
    f.world.resource_mut<SpecializedMaterialPipelineCache>().write().views[f.view][main_entity(e)] =
        render::CachedRenderPipelineId{7};
    const render::VisibleEntityPair p{fw::Entity::PLACEHOLDER, fw::MainEntity{main_entity(e)}};
    f.cls().added_entities.push_back(p);
    f.cls().entities_cpu_culling.push_back(p);
  }
  f.frame();
  auto at = [&](std::uint32_t e) {
    return *f.transmissive().items.get(render::PhaseEntity{fw::Entity::PLACEHOLDER, main_entity(e)})->sort_position.translation;
  };
  EXPECT_EQ(at(1), (fw::Vec3{10.0f, 21.0f, 30.0f}));
  EXPECT_EQ(at(2), (fw::Vec3{0.0f, 1.0f, 0.0f}));  // identity
}

// The quiet second frame proves that nothing is requeued by itself. After the wipe both entities
// are queued again, and two bins instead of four show that the old ones were dropped.
TEST(QueueMaterialMeshes, a_wiped_view_is_queued_again_from_scratch) {
  Fixture f;
  f.prepare_material(1);
  f.add(1);
  f.add(2);
  f.frame();
  f.frame();
  EXPECT_EQ(f.counts().queued, 0u);
  f.world.resource_mut<render::DirtySpecializations>().write().views_to_wipe.insert(f.view);
  f.frame();
  EXPECT_EQ(f.counts().queued, 2u);
  EXPECT_EQ(f.opaque().batched_bins.size(), 2u);
  EXPECT_EQ(f.counts().opaque_bins, 2u);
}

TEST(QueueMaterialMeshes, views_missing_a_phase_or_pipelines_are_skipped_and_a_missing_pending_entry_stops) {
  Fixture f;
  f.prepare_material(1);
  f.add(1);
  // Entity 1 is opaque and would not use this phase, yet the missing entry makes the queue pass
  // over the whole view, so the view count is 0.
  f.world.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write().phases.clear();
  f.frame();
  EXPECT_EQ(f.counts().views, 0u);
  EXPECT_TRUE(f.opaque().is_empty());

  Fixture g;
  g.prepare_material(1);
  g.add(1);
  g.world.resource_mut<SpecializedMaterialPipelineCache>().write().views.clear();
  g.frame();
  EXPECT_EQ(g.counts().views, 0u);

  Fixture h;
  h.add(1);
  // Calls the queue directly instead of through frame(), so prepare_for_view has not run and the
  // view has no pending entry.
  EXPECT_FATAL(queue_material_meshes(h.world, h.state, h.placement), MISSING_PENDING_QUEUE_MESSAGE);
}

}  // namespace
}  // namespace kelvo::lit_renderer
