// Shadow queueing frame by frame on one point-light face view: the view's
// key is remembered and wiped once; shadow casters enter the Shadow phase
// with the specialised pipeline; a mesh whose material is still loading
// waits pending and enters once it is prepared; a mesh that stops casting
// shadows is taken out; the stops for missing bookkeeping.

#include "kelvo/lit_renderer/shadows/shadow_queueing.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::RetainedViewEntity;

// Builds an id without spawning anything; the tests use such ids as main-world entities and map
// keys.
fw::Entity id(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

// One light with one face view, kept across frames. A test calls begin_frame(), then edits the
// world, then calls frame(), which runs both systems and clears the per-frame change lists.
// Members are initialised in declaration order, so the GPU has to come before the device and
// queue, and light_main before key.
struct QueueFrames {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  fw::World world;
  fw::Schedule schedule{fw::label<render::Render>()};
  const fw::Entity light_main = id(9000);
  const RetainedViewEntity key{light_main, std::nullopt, 0};
  const render::MeshId mesh = render::MeshId::from_index(1, 1);
  fw::Entity light;
  fw::Entity view;

  QueueFrames() {
    render::MeshAllocator allocator(true, 0);
    render::MeshLayouts layouts;
    // The cuboid is allocated under the same mesh id that visible() writes into each instance.
    const std::vector<std::pair<render::MeshId, fw::Mesh>> meshes = {{mesh, fw::Cuboid{}.mesh()}};
    allocator.allocate_meshes(meshes, render::MeshAllocatorSettings{}, device, queue, layouts);
    world.insert_resource(std::move(allocator));
    world.insert_resource(RenderMeshInstances::cpu());
    world.insert_resource(RenderMaterialInstances{});
    world.insert_resource(ShadowPhases{});
    world.insert_resource(LightKeyCache{});
    world.insert_resource(SpecializedShadowMaterialPipelineCache{});
    world.insert_resource(PendingShadowQueues{});
    world.insert_resource(render::DirtySpecializations{});
    world.insert_resource(render::GpuPreprocessingSupport{0});
    world.insert_resource(LightRenderSummary{});
    // Chaining makes update_light_keys finish before queue_shadows starts, so the queueing step
    // works with this frame's keys.
    schedule.add_systems(fw::SystemConfigs::group(
        [] {
          std::vector<fw::SystemConfigs> v;
          v.emplace_back(fw::system("volmar_pbr::render::light::update_light_keys", &update_light_keys));
          v.emplace_back(fw::system("volmar_pbr::render::light::queue_shadows", &queue_shadows));
          return v;
        }(),
        fw::SystemConfigs::Chain::Chained));
    render::RenderShadowMapVisibleEntities visibility;
    // Indexing creates an empty class list for the face. The entry has to exist even when nothing
    // is visible, since queueing stops with a fatal error if the subview is absent.
    visibility.subviews[key].classes[mesh_visibility_class()];
    light = world.spawn(std::move(visibility)).id();
    render::ExtractedView extracted;
    extracted.retained_view_entity = key;
    // The view reaches its visible meshes through the light entity named here, and its retained
    // key has to equal the one used for the subview above.
    view = world.spawn(LightEntity{LightEntity::Kind::Point, light, 0, 0}, std::move(extracted), fw::RenderLayers{}).id();
  }
  // What specialisation and preparation would do at the start of a frame.
  void begin_frame() {
    // All three records are looked up by the view's key. The last line only adds an empty pipeline
    // map when there is none, so entries written by visible() in earlier frames stay.
    world.resource_mut<ShadowPhases>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    world.resource_mut<PendingShadowQueues>().write().queues.prepare_for_view(key);
    world.resource_mut<SpecializedShadowMaterialPipelineCache>().write().views[key];
  }
  void end_frame() {
    // Clears what describes a single frame: dirty sets and the added and removed lists. The full
    // visible list is left alone, so a mesh stays visible in later frames without being reported
    // as new.
    world.resource_mut<render::DirtySpecializations>().write().clear();
    auto& cls = world.get_mut<render::RenderShadowMapVisibleEntities>(light)->write().subviews[key].classes[mesh_visibility_class()];
    cls.added_entities.clear();
    cls.removed_entities.clear();
  }
  void frame() {
    schedule.run(world);
    end_frame();
  }
  // A caster that became visible this frame.
  void visible(fw::Entity main, bool caster, bool depth_only) {
    auto& cls = world.get_mut<render::RenderShadowMapVisibleEntities>(light)->write().subviews[key].classes[mesh_visibility_class()];
    const render::VisibleEntityPair pair{main, fw::MainEntity{main}};
    // The mesh goes into both lists: the added list marks it as new this frame, the other holds
    // everything visible and outlives end_frame().
    cls.added_entities.push_back(pair);
    cls.entities_cpu_culling.push_back(pair);
    CpuMeshInstance instance;
    instance.shared.mesh_asset_id = mesh;
    instance.shared.flags = (caster ? mesh_instance_flags::SHADOW_CASTER : 0) | mesh_instance_flags::AUTOMATIC_BATCHING;
    world.resource_mut<RenderMeshInstances>().write().cpu_map()->insert_or_assign(main, instance);
    // Non-casters get a pipeline entry too, so the missing caster flag is what keeps them out of
    // the phase, not a missing pipeline. The last value tells whether the entry can be drawn
    // without a material.
    world.resource_mut<SpecializedShadowMaterialPipelineCache>().write().views[key][main] = {77, 3, depth_only};
  }
  bool queued(fw::Entity main) {
    const auto* phase = world.resource_mut<ShadowPhases>().write().get(key);
    auto it = phase->cached_placements.find(main);
    // A placement can be present but hold no value; such a mesh counts as not queued.
    return it != phase->cached_placements.end() && it->second.has_value();
  }
  std::size_t pending_count() {
    auto& views = world.resource_mut<PendingShadowQueues>().write().queues.views;
    // Lookup with at() throws if begin_frame() has not prepared the view, rather than reporting
    // zero for a queue that does not exist.
    return views.at(key).pending.size();
  }
};

TEST(ShadowQueueing, a_view_key_is_remembered_and_wipes_the_view_once) {
  QueueFrames f;
  f.begin_frame();
  // Runs the schedule directly because frame() would clear the dirty sets before the next checks
  // could read them.
  f.schedule.run(f.world);
  EXPECT_EQ(f.world.resource<LightKeyCache>().keys.at(f.key), PUNCTUAL_SHADOW_VIEW_KEY);
  EXPECT_TRUE(f.world.resource<render::DirtySpecializations>().views_to_wipe.contains(f.key));
  f.end_frame();
  f.begin_frame();
  f.frame();
  EXPECT_FALSE(f.world.resource<render::DirtySpecializations>().views_to_wipe.contains(f.key));
  // A directional light gets a key of its own, pinned here to the exact number so that a change in
  // how it is built shows up.
  EXPECT_EQ(shadow_view_key(LightEntity{LightEntity::Kind::Directional, f.light, 0, 0}), 0x4000000204ull);
}

TEST(ShadowQueueing, casters_enter_loading_materials_wait_and_non_casters_leave) {
  QueueFrames f;
  const fw::Entity depth_only = id(1), textured = id(2), non_caster = id(3);
  f.begin_frame();
  f.visible(depth_only, true, true);
  f.visible(textured, true, false);
  f.visible(non_caster, false, true);
  // The mesh names a material, but no prepared materials are in the world yet, which is what
  // leaves it pending. The depth-only caster gets no material instance at all.
  f.world.resource_mut<RenderMaterialInstances>().write().instances[textured] =
      RenderMaterialInstance{fw::UntypedAssetId(render::MeshId::from_index(5, 1)), 0};
  f.frame();
  EXPECT_TRUE(f.queued(depth_only)) << "depth-only entries need no material";
  EXPECT_FALSE(f.queued(textured));
  EXPECT_FALSE(f.queued(non_caster));
  // Only the textured caster waits; the non-caster is dropped rather than held for a later frame.
  EXPECT_EQ(f.pending_count(), 1u);

  // The material is prepared: the pending mesh enters without being dirty.
  render::ErasedRenderAssets<PreparedMaterial> prepared;
  // The asset id must match the one in the material instance above, index 5 and generation 1, or
  // the pending mesh would not find its material.
  prepared.assets[fw::UntypedAssetId(render::MeshId::from_index(5, 1))] = PreparedMaterial{{4, 0}, nullptr};
  f.world.insert_resource(std::move(prepared));
  f.begin_frame();
  // visible() is not called again and the added list is empty, so the mesh can only enter from the
  // pending queue, which has to survive begin_frame().
  f.frame();
  EXPECT_TRUE(f.queued(textured));
  EXPECT_EQ(f.pending_count(), 0u);
  // The count covers the whole phase, not just this frame's additions: the depth-only mesh kept
  // from the first frame plus the textured one.
  EXPECT_EQ(f.world.resource<LightRenderSummary>().read().shadow_items, 2u);

  // The caster stops casting: reported changed, taken out, not put back.
  f.begin_frame();
  f.world.resource_mut<RenderMeshInstances>().write().cpu_map()->at(depth_only).shared.flags = 0;
  // The mesh is no longer in the added list, so the changed set is what makes queueing look at it
  // again. It stays visible and keeps its pipeline entry, so its cleared flags are the only reason
  // to take it out.
  f.world.resource_mut<render::DirtySpecializations>().write().changed.insert(depth_only);
  f.frame();
  EXPECT_FALSE(f.queued(depth_only));
  EXPECT_TRUE(f.queued(textured));
}

// Each case builds its own fixture, so the state left behind by a stopped run does not reach the
// next one.
TEST(ShadowQueueing, missing_bookkeeping_stops) {
  {
    QueueFrames f;
    // Does the work of begin_frame() by hand except for the pending queue, so that queue is the
    // only record absent.
    f.world.resource_mut<ShadowPhases>().write().prepare_for_new_frame(f.key, render::GpuPreprocessingLevel::Off);
    f.world.resource_mut<SpecializedShadowMaterialPipelineCache>().write().views[f.key];
    EXPECT_FATAL(f.schedule.run(f.world), PENDING_SHADOW_QUEUES_MISSING);
  }
  {
    QueueFrames f;
    f.begin_frame();
    // Cleared after a full begin_frame(), so the run gets past the pending queue check and stops
    // at the face lookup.
    f.world.get_mut<render::RenderShadowMapVisibleEntities>(f.light)->write().subviews.clear();
    EXPECT_FATAL(f.schedule.run(f.world), "Failed to get point light visible entity for face");
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
