// The per-camera transmissive phase and its sort: active cameras keep a
// retained phase each, inactive or despawned ones lose it that frame, and
// the sort refreshes every item's view distance first.

#include "kelvo/lit_renderer/transmission/screen_space_transmission_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/render_phase/render_command.hpp"

namespace kelvo::lit_renderer {
namespace {

using render_passes::Transmissive3d;
// Empty type that only labels the schedule in run().
struct TestSchedule {};

// Runs one system in a schedule built for that call, so what carries over between calls is what
// the worlds hold.
template <class F>
void run(fw::World& w, F&& system) {
  fw::Schedule s(fw::label<TestSchedule>());
  s.add_systems(fw::system("under_test", std::forward<F>(system)));
  s.run(w);
}

// A main and a render world linked as they are during extraction. The MainWorld resource is given
// the address of main, so a Worlds object must stay where it was built; main is declared first and
// is therefore destroyed last.
struct Worlds {
  fw::World main;
  fw::World render;
  Worlds() {
    render.insert_resource(fw::MainWorld{&main});
    render.insert_resource(render::ViewSortedRenderPhases<Transmissive3d>{});
  }
  // Spawning Camera3d also brings the fw::Camera component that extraction queries and that the
  // tests switch on and off.
  fw::Entity camera() { return main.spawn(fw::Camera3d{}).id(); }
  void extract() { run(render, &extract_transmissive_camera_phases); }
  // Null when the camera has no phase. The key is built the same way as in extraction, and the
  // pointer is fetched anew each time because an extraction may remove phases.
  render::SortedRenderPhase<Transmissive3d>* phase(fw::Entity cam) {
    return render.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write().get(
        render::RetainedViewEntity{cam, std::nullopt, 0});
  }
};

// The id is stored in the main-world half of the pair, where the sort test reads it back, and the
// position is what the sort measures depth from.
Transmissive3d item(std::uint32_t id, fw::Vec3 at) {
  Transmissive3d t;
  t.entity_pair = render::PhaseEntity{fw::Entity::PLACEHOLDER, fw::Entity::from_raw(id, 1)};
  t.sort_position.translation = at;
  return t;
}

// The transmissive pass copies the main texture: a transmission camera's
// main texture allows copies, whether it had usages of its own or none;
// other cameras keep theirs.
TEST(TransmissionCopies, a_transmission_camera_gains_the_copy_source_usage_and_keeps_its_own_usages) {
  fw::World main;
  const fw::Entity plain = main.spawn(fw::Camera{}, ScreenSpaceTransmission{}).id();
  // Lacks COPY_SRC and has STORAGE_BINDING, so the test can tell adding a flag from replacing the
  // set with the defaults.
  fw::CameraMainTextureUsages storage;
  storage.usages = fw::texture_usages::RENDER_ATTACHMENT | fw::texture_usages::STORAGE_BINDING;
  const fw::Entity own = main.spawn(fw::Camera{}, ScreenSpaceTransmission{}, storage).id();
  const fw::Entity other = main.spawn(fw::Camera{}).id();
  run(main, &allow_transmission_copies);
  ASSERT_NE(main.get<fw::CameraMainTextureUsages>(plain), nullptr);
  // A camera without usages of its own ends up with the defaults plus the new flag, not with the
  // new flag alone.
  EXPECT_EQ(main.get<fw::CameraMainTextureUsages>(plain)->usages,
            fw::CameraMainTextureUsages{}.usages | fw::texture_usages::COPY_SRC);
  EXPECT_EQ(main.get<fw::CameraMainTextureUsages>(own)->usages, storage.usages | fw::texture_usages::COPY_SRC);
  const auto* untouched = main.get<fw::CameraMainTextureUsages>(other);
  // Either outcome is accepted: no usages component at all, or one without the copy flag.
  EXPECT_TRUE(untouched == nullptr || !untouched->usages.contains(fw::texture_usages::COPY_SRC));
}

TEST(TransmissiveCameraPhases, active_cameras_keep_their_items_and_inactive_ones_lose_the_phase_that_frame) {
  Worlds w;
  const fw::Entity a = w.camera(), b = w.camera();
  w.extract();
  ASSERT_NE(w.phase(a), nullptr);
  ASSERT_NE(w.phase(b), nullptr);
  EXPECT_NE(w.phase(a), w.phase(b));
  // Put in between two extractions to show that the second keeps the phase's contents instead of
  // starting over.
  w.phase(a)->insert(item(1, {}));
  w.extract();
  EXPECT_EQ(w.phase(a)->size(), 1u) << "the queue's items are retained";

  // The phase goes in the very next extraction, while the other camera's stays.
  w.main.get_mut<fw::Camera>(a)->write().is_active = false;
  w.extract();
  EXPECT_EQ(w.phase(a), nullptr);
  EXPECT_NE(w.phase(b), nullptr);
  w.main.get_mut<fw::Camera>(a)->write().is_active = true;
  w.extract();
  ASSERT_NE(w.phase(a), nullptr);
  // The item queued before the camera was switched off went away with its phase and does not
  // return.
  EXPECT_EQ(w.phase(a)->size(), 0u);

  // A despawned camera no longer turns up in the query, so it loses its phase in the same way as
  // an inactive one.
  w.main.despawn(b);
  w.extract();
  EXPECT_EQ(w.phase(b), nullptr);
}

TEST(TransmissivePhaseSort, distances_are_refreshed_from_the_view_before_sorting) {
  fw::World render;
  render.insert_resource(render::ViewSortedRenderPhases<Transmissive3d>{});
  const render::RetainedViewEntity key{fw::Entity::from_raw(9, 0), std::nullopt, 0};
  render::ExtractedView view;
  // The view and the phase must carry the same key, or the sort finds no phase and leaves the
  // items as inserted.
  view.retained_view_entity = key;  // at the origin looking down -z
  render.spawn(view);
  auto& phase =
      render.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write().prepare_for_new_frame(key);
  // Inserted at depths -1, -5 and -3 with no distance filled in, so the right order can only come
  // from distances computed during the sort.
  phase.insert(item(1, {0, 0, -1}));
  phase.insert(item(2, {0, 0, -5}));
  phase.insert(item(3, {0, 0, -3}));
  run(render, &sort_transmissive_phases);
  const auto& sorted = render.resource<render::ViewSortedRenderPhases<Transmissive3d>>().phases.at(key);
  std::vector<std::uint32_t> order;
  for (std::size_t i = 0; i < sorted.size(); ++i) order.push_back(sorted.items.at_index(i).first.main.index());
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 3, 1}));  // farthest first
  EXPECT_EQ(sorted.items.at_index(0).second.distance, -5.0f);
}

TEST(ScreenSpaceTransmissionPlugin, registers_the_main_pass_command_for_transmissive_items_and_the_material_row) {
  fw::App app;
  // The plugin looks for the render sub-app while it is being built, so the sub-app has to be
  // inserted first.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  app.add_plugins(ScreenSpaceTransmissionPlugin{});
  fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  {
    auto registry = render.resource<render::DrawFunctions<Transmissive3d>>().read();
    ASSERT_EQ(registry->functions.size(), 1u);
    // The function is registered under the type of MainPassCommands, and index 0 shows that it was
    // the first one in.
    EXPECT_EQ(registry->indices.at(fw::TypeId::of<render::MainPassCommands>()), 0u);
  }
  const auto& row = render.resource<MaterialDrawFunctionSources>()
                        .rows[static_cast<std::size_t>(MaterialDrawFunctionLabel::MainPassTransmissiveDrawFunction)];
  ASSERT_TRUE(row);
  // The material row resolves to the same index as the registry, so materials and the phase agree
  // on the function to call.
  EXPECT_EQ(row->lookup(render), std::optional<render::DrawFunctionIndex>(0));
  EXPECT_TRUE(render.contains_resource<render::ViewSortedRenderPhases<Transmissive3d>>());

  fw::App main_only;
  main_only.add_plugins(ScreenSpaceTransmissionPlugin{});  // nothing to register without a render world
  EXPECT_FALSE(main_only.world().contains_resource<render::DrawFunctions<Transmissive3d>>());
}

}  // namespace
}  // namespace kelvo::lit_renderer
