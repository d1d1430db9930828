/*
 * Runs a small app frame by frame and checks what material extraction leaves behind: the render
 * world's instance for an entity, and the main world's lists of entities that changed or lost a
 * material of a given type. The fixture holds two material types and one visible mesh entity. A
 * test edits the main world, calls update() to run a frame, then reads the results back through
 * instance() and lists(). State carries over from frame to frame, so the order of edits and
 * updates is part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "material_test_app.hpp"

namespace kelvo::lit_renderer {
namespace {

using material_test::Tint;

// Member order matters: main refers into app and is initialised from it, so app has to be declared
// first. render starts null and is set in the constructor.
struct Fixture {
  fw::App app = material_test::extracting_material_app();
  fw::World& main = app.world();
  fw::World* render = nullptr;
  fw::Handle<StandardMaterial> standard;
  fw::Handle<Tint> tint;
  fw::Handle<fw::Mesh> mesh;
  fw::Entity e;

  Fixture() {
    app.add_plugins(MaterialPlugin<StandardMaterial>{}, MaterialPlugin<Tint>{});
    render = &app.sub_app(fw::RenderApp{}).world();
    // The late sweep, as the lit renderer's top plugin adds it.
    app.sub_app(fw::RenderApp{}).add_systems(
        fw::ExtractSchedule{}, fw::SystemConfigs(fw::system("sweep", &sweep_removed_material_instances))
                                   .in_set(MaterialInstanceSweepSystems{})
                                   .after(MaterialExtractionSystems{}));
    standard = main.resource_mut<fw::Assets<StandardMaterial>>().write().add(StandardMaterial{});
    tint = main.resource_mut<fw::Assets<Tint>>().write().add(Tint{1.0f});
    mesh = main.resource_mut<fw::Assets<fw::Mesh>>().write().add(fw::Mesh{});
    // The visibility is set by hand, because an entity that is not visible gets no instance and
    // the first frame is expected to produce one.
    e = main.spawn(fw::Mesh3d{mesh}, MeshMaterial3d<StandardMaterial>{standard}, fw::ViewVisibility{true}).id();
  }
  // Gives null when the entity has no instance, which is the expected answer after it is hidden or
  // loses its mesh.
  const RenderMaterialInstance* instance() const { return render->resource<RenderMaterialInstances>().get(e); }
  template <class M>
  const EntitiesNeedingSpecialization<M>& lists() const {
    // These lists are read from the main world, unlike the instances, which are in the render
    // world.
    return main.resource<EntitiesNeedingSpecialization<M>>();
  }
  static bool has(const std::vector<fw::Entity>& list, fw::Entity x) {
    return std::find(list.begin(), list.end(), x) != list.end();
  }
};

TEST(MaterialExtraction, instances_and_specialisation_lists_follow_each_kind_of_change_over_frames) {
  Fixture f;
  struct Step {
    const char* name;
    std::function<void(Fixture&)> act;
    // The entity's instance after the frame: none, or the asset it names.
    std::function<std::optional<fw::UntypedAssetId>(const Fixture&)> expected;
    // Whether the entity is expected in each list after this frame. The lists describe one frame:
    // in the quiet frame all four are false although the spawn frame before it had
    // changed_standard set.
    bool changed_standard, changed_tint, removed_standard, removed_tint;
  };
  auto none = [](const Fixture&) { return std::optional<fw::UntypedAssetId>(); };
  auto standard = [](const Fixture& x) { return std::optional(x.standard.untyped_id()); };
  auto tint = [](const Fixture& x) { return std::optional(x.tint.untyped_id()); };
  // The steps share one fixture, so each starts from the state the step before left. "visible
  // again" expects the tint, for example, because the third step replaced the standard material.
  // Hiding the entity takes its instance away without an entry in any list, while removing the
  // mesh puts it in both removed lists, although it holds just the tint by then.
  const Step steps[] = {
      {"spawned visible", [](Fixture&) {}, standard, true, false, false, false},
      {"quiet frame", [](Fixture&) {}, standard, false, false, false, false},
      {"switched from the standard material to the tint in one frame",
       [](Fixture& x) {
         // Both edits happen before the frame runs, so one extraction has to handle the loss of
         // one material type and the arrival of the other: the instance must end up naming the
         // tint and not be dropped by the removal.
         x.main.entity(x.e).remove<MeshMaterial3d<StandardMaterial>>();
         x.main.entity(x.e).insert(MeshMaterial3d<Tint>{x.tint});
       },
       tint, false, true, true, false},
      {"invisible", [](Fixture& x) { x.main.entity(x.e).insert(fw::ViewVisibility{false}); }, none, false, false,
       false, false},
      {"visible again", [](Fixture& x) { x.main.entity(x.e).insert(fw::ViewVisibility{true}); }, tint, false, false,
       false, false},
      {"material asset changed",
       [](Fixture& x) { x.main.resource_mut<fw::Assets<Tint>>().write().get_mut(x.tint)->value = 2.0f; }, tint, false,
       true, false, false},
      {"mesh asset changed",
       [](Fixture& x) { (void)x.main.resource_mut<fw::Assets<fw::Mesh>>().write().get_mut(x.mesh); }, tint, false, true,
       false, false},
      {"mesh component removed", [](Fixture& x) { x.main.entity(x.e).remove<fw::Mesh3d>(); }, none, false, false,
       true, true},
  };
  for (const Step& s : steps) {
    s.act(f);
    f.app.update();
    const RenderMaterialInstance* i = f.instance();
    const auto want = s.expected(f);
    EXPECT_EQ(i != nullptr, want.has_value()) << s.name;
    // A mismatch in presence is already reported above; this guard keeps a null instance or an
    // empty expectation from being dereferenced.
    if (i && want) {
      EXPECT_EQ(i->asset_id, *want) << s.name;
    }
    EXPECT_EQ(Fixture::has(f.lists<StandardMaterial>().changed, f.e), s.changed_standard) << s.name;
    EXPECT_EQ(Fixture::has(f.lists<Tint>().changed, f.e), s.changed_tint) << s.name;
    EXPECT_EQ(Fixture::has(f.lists<StandardMaterial>().removed, f.e), s.removed_standard) << s.name;
    EXPECT_EQ(Fixture::has(f.lists<Tint>().removed, f.e), s.removed_tint) << s.name;
  }
  // The render core's bookkeeping collected every change and removal (no
  // camera plugin clears it here).
  const auto& handed = f.render->resource<render::DirtySpecializations>();
  EXPECT_TRUE(handed.changed.contains(f.e));
  EXPECT_TRUE(handed.removed.contains(f.e));
}

TEST(MaterialExtraction, a_changed_material_asset_marks_the_mesh_changed_but_keeps_the_instance_tick) {
  Fixture f;
  f.app.update();
  // The tick is copied as a number before the edit, so the comparison at the end does not depend
  // on the entry itself staying as it was.
  const std::uint32_t written = f.instance()->last_change_tick;
  f.main.resource_mut<fw::Assets<StandardMaterial>>().write().get_mut(f.standard)->perceptual_roughness = 0.9f;
  bool mesh_changed = false;
  f.app.add_systems(fw::Last{}, fw::system("see", [&](fw::Query<fw::Ref<fw::Mesh3d>> q) {
                      for (auto m : q) mesh_changed = m.is_changed();
                    }));
  f.app.update();
  EXPECT_TRUE(mesh_changed);
  // An equal tick means the instance entry was not written again: the entity still uses the same
  // asset id, and just the asset's content differs.
  EXPECT_EQ(f.instance()->last_change_tick, written);
}

TEST(MaterialInstanceSweep, a_mesh_removed_and_added_again_in_one_frame_keeps_its_instance) {
  Fixture f;
  f.app.update();
  // By the time the frame runs the entity has a mesh again, so the sweep must judge by the present
  // state and not by the fact that a removal took place.
  f.main.entity(f.e).remove<fw::Mesh3d>();
  f.main.entity(f.e).insert(fw::Mesh3d{f.mesh}, MeshMaterial3d<StandardMaterial>{f.standard});
  f.app.update();
  ASSERT_NE(f.instance(), nullptr);
  EXPECT_EQ(f.instance()->asset_id, f.standard.untyped_id());
}

TEST(MaterialInstanceSweep, empty_sweeps_advance_the_tick_by_one_each_and_wrap) {
  Fixture f;
  f.app.update();
  // The counter is reached past change detection, so looking at it does not itself mark the
  // resource as changed.
  auto& instances = f.render->resource_mut<RenderMaterialInstances>().bypass_change_detection();
  const std::uint32_t before = instances.current_change_tick;
  f.app.update();
  f.app.update();
  EXPECT_EQ(f.render->resource<RenderMaterialInstances>().current_change_tick, before + 2);
  EXPECT_NE(f.instance(), nullptr);
  // Across the wrap an entry written in the last frame before it still
  // reads as not written this frame.
  f.render->resource_mut<RenderMaterialInstances>().bypass_change_detection().current_change_tick = 0xFFFF'FFFFu;
  // Inserting the value the entity already has still counts as a change, so the entry is written
  // in this frame, at tick 0xFFFFFFFF. The sweep then advances the 32-bit counter, which wraps to
  // 0.
  f.main.entity(f.e).insert(fw::ViewVisibility{true});
  f.app.update();
  EXPECT_EQ(f.render->resource<RenderMaterialInstances>().current_change_tick, 0u);
  EXPECT_EQ(f.instance()->last_change_tick, 0xFFFF'FFFFu);
  // The entry now holds 0xFFFFFFFF while the counter is 0. The sweep must compare for equality: a
  // test for "older than" would take the larger number for a newer write and keep the instance.
  f.main.entity(f.e).remove<fw::Mesh3d>();
  f.app.update();
  EXPECT_EQ(f.instance(), nullptr);
}

}  // namespace
}  // namespace kelvo::lit_renderer
