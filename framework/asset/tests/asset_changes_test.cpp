/*
 * Tests the per-asset change records as a system sees them. A watcher system runs after the
 * records are updated in PostUpdate and copies its two answers into the Seen resource, which the
 * tests read after each frame. One test walks through add, modify and remove; the other moves the
 * tick counter far ahead.
 */
#include <gtest/gtest.h>

#include "fw/asset/asset_changes.hpp"
#include "text_asset.hpp"

namespace {

using asset_test::Text;

// What a PostUpdate reader after the change records saw for one id.
struct Seen {
  fw::AssetId<Text> watched;
  bool changed = false;
  bool any = false;
};

fw::App changes_app() {
  auto files = std::make_shared<asset_test::MemoryReader::Shared>();
  fw::App app = asset_test::text_app(files);
  fw::init_asset_changes<Text>(app);
  app.init_resource<Seen>();
  app.add_systems(fw::PostUpdate{},
                  fw::SystemConfigs(fw::system("watch",
                                               [](fw::SystemTicks t, fw::Res<fw::AssetChanges<Text>> c, fw::ResMut<Seen> s) {
                                                 s.write().changed = c->changed_since(s->watched, t);
                                                 // Both answers are measured against the watcher's
                                                 // own ticks, so a change shows up in one run and is
                                                 // gone in the next.
                                                 s.write().any = c->any_changed_since(t);
                                               }))
                      .after(fw::label<fw::AssetChangeSystems>()));
  return app;
}

TEST(AssetChanges, reports_each_change_once_per_reader_over_frames) {
  fw::App app = changes_app();
  fw::Handle<Text> h = app.world().resource_mut<fw::Assets<Text>>().write().add(Text{"a", {}});
  app.world().resource_mut<Seen>().write().watched = h.id();
  struct Step {
    const char* name;
    std::function<void(fw::Assets<Text>&)> act;
    bool changed, any;
  };
  // The steps share one app and run in order: "modified" needs the asset that is still there, and
  // "removed" comes last.
  const Step steps[] = {
      {"added", [](fw::Assets<Text>&) {}, true, true},
      {"quiet frame", [](fw::Assets<Text>&) {}, false, false},
      {"modified", [&](fw::Assets<Text>& a) { a.get_mut(h)->value = "b"; }, true, true},
      {"another asset added", [](fw::Assets<Text>& a) { a.add(Text{"c", {}}); }, false, true},
      {"removed", [&](fw::Assets<Text>& a) { a.remove(h.id()); }, false, false},
  };
  for (const Step& s : steps) {
    s.act(app.world().resource_mut<fw::Assets<Text>>().write());
    app.update();
    EXPECT_EQ(app.world().resource<Seen>().changed, s.changed) << s.name;
    EXPECT_EQ(app.world().resource<Seen>().any, s.any) << s.name;
  }
  // Removal also erases the record, so no stamps pile up for dead ids.
  EXPECT_EQ(app.world().resource<fw::AssetChanges<Text>>().last_changed.count(h.id()), 0u);
}

TEST(AssetChanges, an_old_stamp_reads_unchanged_after_the_tick_counter_wraps) {
  fw::App app = changes_app();
  fw::Handle<Text> h = app.world().resource_mut<fw::Assets<Text>>().write().add(Text{"a", {}});
  app.world().resource_mut<Seen>().write().watched = h.id();
  app.update();
  ASSERT_TRUE(app.world().resource<Seen>().changed);
  const fw::Tick now = app.world().change_tick();
  // Jumps 4,026,531,840 ticks ahead, so the stamp of the first frame is very old when the check
  // runs.
  app.world().set_change_tick_for_test(fw::Tick{now.value + 0xF000'0000u});
  app.world().check_change_ticks();
  app.update();
  EXPECT_FALSE(app.world().resource<Seen>().changed);
  // The old record is dropped altogether, not merely reported as unchanged.
  EXPECT_EQ(app.world().resource<fw::AssetChanges<Text>>().len(), 0u);
}

}  // namespace
