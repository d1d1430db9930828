/*
 * Drives mesh extraction from a main world into a render world one app.update() at a time and
 * checks what arrives there. Under CPU building the result is a map of instances read after each
 * update; under GPU building it is a group of queues holding changes and removals. The fixture
 * builds both worlds, and each test changes components in the main world, updates, then reads the
 * render world. The last test swaps in the wrong instance store and expects extraction to stop.
 */
#include "kelvo/lit_renderer/mesh_render/mesh_extraction.hpp"

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::lit_renderer {
namespace {

struct TestFrame {};
enum class TestSets { Apply, Despawn };

// A main world and an extracting render sub-app whose own schedule does
// nothing, so extraction can be driven frame by frame.
struct Fixture {
  // Declared before main, which is a reference bound to app.world() in the initialiser list;
  // members are initialised in declaration order, so app must exist first.
  fw::App app;
  fw::World& main;
  fw::World* render = nullptr;
  fw::Handle<fw::Mesh> mesh;

  explicit Fixture(bool gpu_building) : main(app.world()) {
    fw::testing::init_task_pools();
    app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
    fw::init_asset<fw::Mesh>(app);
    fw::ExtractConfig config;
    config.build_schedule = [] {
      fw::Schedule s(fw::label<TestFrame>());
      // The two sets are handed to the extract config below as its apply and despawn sets;
      // chaining them makes Apply finish before Despawn starts within a frame.
      s.configure_sets(fw::chain_sets(TestSets::Apply, TestSets::Despawn));
      return s;
    };
    config.schedule_label = fw::label<TestFrame>();
    config.apply_set = fw::into_label(TestSets::Apply);
    config.despawn_set = fw::into_label(TestSets::Despawn);
    fw::add_extract_sub_app(app, fw::label<fw::RenderApp>(), std::move(config));
    fw::SubApp& sub = app.sub_app(fw::RenderApp{});
    // The sub-app runs this empty schedule on update, so nothing in the render world consumes the
    // extracted data before a test looks at it.
    sub.set_update_schedule(TestFrame{});
    add_mesh_extraction(sub, gpu_building);
    render = &sub.world();
    mesh = main.resource_mut<fw::Assets<fw::Mesh>>().write().add(fw::Mesh{});
  }

  // GlobalTransform and ViewVisibility are written directly, so a test sets exactly the values
  // extraction reads, without relying on transform propagation or visibility checks.
  fw::Entity spawn(fw::Affine3A transform, bool visible = true) {
    return main.spawn(fw::Mesh3d{mesh}, fw::GlobalTransform(transform), fw::ViewVisibility{visible}).id();
  }
  const RenderMeshInstances& instances() const { return render->resource<RenderMeshInstances>(); }
  std::size_t queued_changes() {
    std::size_t n = 0;
    // Changes may be spread over several queues, so only the sum is meaningful. Bypassing change
    // detection lets a test look without marking the resource as changed.
    for (MeshExtractQueue* q : render->resource_mut<MeshExtractQueues>().bypass_change_detection().all())
      n += q->changed_count();
    return n;
  }
  std::vector<fw::Entity> queued_removals() {
    std::vector<fw::Entity> out;
    for (MeshExtractQueue* q : render->resource_mut<MeshExtractQueues>().bypass_change_detection().all())
      out.insert(out.end(), q->removed.begin(), q->removed.end());
    return out;
  }
};

TEST(CpuMeshExtraction, the_map_holds_exactly_this_frames_visible_meshes) {
  Fixture f(false);
  const fw::Entity a = f.spawn(fw::Affine3A::from_translation({1, 0, 0}));
  const fw::Entity mirrored = f.spawn(fw::Affine3A::from_scale({-1, 1, 1}));
  const fw::Entity hidden = f.spawn(fw::Affine3A{}, false);
  // NotShadowCaster must leave the shadow caster flag out, which is why the flags are compared for
  // equality with AUTOMATIC_BATCHING alone further down.
  f.main.entity(a).insert(fw::MeshTag{77}, fw::NotShadowCaster{});
  f.app.update();
  const auto& map = *f.instances().cpu_map();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_FALSE(map.contains(hidden));
  EXPECT_EQ(map.at(a).shared.tag, 77u);
  EXPECT_EQ(map.at(a).shared.flags, mesh_instance_flags::AUTOMATIC_BATCHING);
  // The bit records a positive determinant of the 3x3 part. A pure translation has determinant 1
  // and sets it; the scale (-1, 1, 1) has determinant -1 and leaves it clear.
  EXPECT_NE(map.at(a).mesh_flags & mesh_flags::SIGN_DETERMINANT_MODEL_3X3_BIT, 0u);
  EXPECT_EQ(map.at(mirrored).mesh_flags & mesh_flags::SIGN_DETERMINANT_MODEL_3X3_BIT, 0u);
  // No material instance: binding 0, slot 0; no previous transform: the current one.
  EXPECT_EQ(map.at(a).shared.material_binding_id, (render::MaterialBindingId{0, 0}));
  EXPECT_EQ(map.at(a).previous_world_from_local.translation.x, 1.0f);
  // Both visible meshes lack a material instance and are counted; the hidden one is not extracted,
  // so it adds nothing.
  EXPECT_EQ(f.render->resource<MeshExtractionCounts>().materials_missing, 2u);

  // Swapping the visibility of two entities keeps the size at 2, so the contains checks are what
  // show that the old entry left and the new one came in.
  f.main.entity(a).insert(fw::ViewVisibility{false});
  f.main.entity(hidden).insert(fw::ViewVisibility{true});
  f.app.update();
  EXPECT_FALSE(f.instances().cpu_map()->contains(a));
  EXPECT_TRUE(f.instances().cpu_map()->contains(hidden));
  EXPECT_EQ(f.instances().size(), 2u);
}

TEST(GpuMeshExtraction, only_changed_and_removed_meshes_are_queued) {
  Fixture f(true);
  const fw::Entity a = f.spawn(fw::Affine3A{});
  const fw::Entity b = f.spawn(fw::Affine3A{});
  f.app.update();
  EXPECT_EQ(f.queued_changes(), 2u);
  // An update with no edits also shows that the queues are emptied between frames; otherwise the
  // two first entries would still be counted.
  f.app.update();
  EXPECT_EQ(f.queued_changes(), 0u);  // nothing changed
  f.main.entity(a).insert(fw::GlobalTransform::from_xyz(0, 1, 0));
  f.app.update();
  EXPECT_EQ(f.queued_changes(), 1u);
  f.main.entity(b).remove<fw::Mesh3d>();
  f.app.update();
  EXPECT_EQ(f.queued_removals(), std::vector<fw::Entity>{b});
  // Losing an optional component re-extracts the entity.
  f.main.entity(a).insert(fw::MeshTag{3});
  // This update uses up the change made by adding the tag, so the single change counted after the
  // next one can only come from its removal.
  f.app.update();
  f.main.entity(a).remove<fw::MeshTag>();
  f.app.update();
  EXPECT_EQ(f.queued_changes(), 1u);
  // An entity waiting for its material is extracted again without a change.
  f.render->resource_mut<MeshesToReextractNextFrame>().write().entities.insert(a);
  f.app.update();
  EXPECT_EQ(f.queued_changes(), 1u);
  // No camera draws indirectly: the queues are in CPU-culling form.
  for (MeshExtractQueue* q : f.render->resource_mut<MeshExtractQueues>().bypass_change_detection().all())
    EXPECT_EQ(q->form, MeshExtractQueue::Form::CpuCulling);
}

// The exit summary's counts under GPU building: the instances held after
// collection and how many have a prepared material (none here: no material
// instances at all), as CPU building counts them.
TEST(GpuMeshExtraction, the_counts_name_the_collected_instances_and_their_materials) {
  Fixture f(true);
  f.spawn(fw::Affine3A{});
  f.spawn(fw::Affine3A::from_translation({1, 0, 0}));
  f.spawn(fw::Affine3A{}, false);
  f.app.update();
  // Collection runs in the Render schedule, which app.update() does not reach here because the
  // sub-app updates with TestFrame. Without this call the counts would not be filled in.
  f.render->run_schedule(fw::label<render::Render>());
  const MeshExtractionCounts& c = f.render->resource<MeshExtractionCounts>();
  EXPECT_EQ(c.instances, 2u);
  EXPECT_EQ(c.materials_found, 0u);
  EXPECT_EQ(c.materials_missing, 2u);
}

TEST(MeshExtractionModes, each_extraction_stops_on_the_other_modes_store) {
  {
    Fixture f(false);
    f.spawn(fw::Affine3A{});
    // The store is replaced after add_mesh_extraction has already chosen the CPU systems, so the
    // next update runs CPU extraction against a GPU store.
    f.render->insert_resource(RenderMeshInstances::gpu());
    EXPECT_FATAL(f.app.update(), CPU_BUILDING_ONLY);
  }
  {
    Fixture f(true);
    f.spawn(fw::Affine3A{});
    f.render->insert_resource(RenderMeshInstances::cpu());
    EXPECT_FATAL(f.app.update(), GPU_BUILDING_ONLY);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
