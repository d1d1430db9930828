/*
 * Checks what one app.update() carries from an app's main world into the world of its render sub
 * app: entity counterparts, components, resources and queued commands. The tests share
 * extracting_app, which wires a sub app whose Frame schedule runs three ordered sets, then spawn
 * or edit in the main world, update, and look at the sub world. A main entity's SubEntity
 * component holds the id of its counterpart, so tests look that id up after the first update, once
 * syncing has run. Later updates act on the same pair of worlds, so the order of edits and updates
 * within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fw/extract/extract.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"

namespace {

struct Frame {};
enum class Sets : std::uint8_t { Apply, Work, Despawn };

struct Score {
  int value = 0;
};
struct Copies {
  int count = 0;
};
struct Trace {
  std::vector<std::string> steps;
};

// The chain makes Apply run before Work and Work before Despawn. Without it, a system in Work
// could run before the extracted entities exist or after the temporary ones are gone.
fw::Schedule frame_schedule() {
  fw::Schedule s(fw::label<Frame>());
  s.configure_sets(fw::chain_sets(Sets::Apply, Sets::Work, Sets::Despawn));
  return s;
}

// The hook keeps the bare pre_calls pointer, so the vector must outlive the returned app. With the
// default null the hook still runs but records nothing.
fw::App extracting_app(std::vector<std::string>* pre_calls = nullptr) {
  fw::App app;
  fw::ExtractConfig config;
  config.pre_extract = [pre_calls](fw::World&, fw::World&) {
    if (pre_calls) pre_calls->push_back("pre");
  };
  config.build_schedule = frame_schedule;
  // The same Frame label has to appear here, in frame_schedule and in set_update_schedule below:
  // it ties the schedule that is built to the one the sub app runs on update.
  config.schedule_label = fw::label<Frame>();
  config.apply_set = fw::into_label(Sets::Apply);
  config.despawn_set = fw::into_label(Sets::Despawn);
  fw::add_extract_sub_app(app, fw::label<fw::RenderApp>(), std::move(config));
  app.sub_app(fw::RenderApp{}).set_update_schedule(Frame{});
  return app;
}

// Counts entities carrying MainEntity, the component that points from a counterpart back to its
// main entity. The query state is built anew on each call, so a count does not depend on earlier
// ones.
std::size_t count_main_entities(fw::World& w) {
  auto st = w.query<fw::Entity, fw::With<fw::MainEntity>>();
  fw::Query<fw::Entity, fw::With<fw::MainEntity>> q(w, st, {}, w.change_tick());
  std::size_t n = 0;
  for (auto e : q) {
    (void)e;
    ++n;
  }
  return n;
}

// Three entities are spawned and two carry the marker, so two counterparts are expected. The
// second half takes the marker away in two different ways and expects one update to clean up after
// both.
TEST(Extract, sync_spawns_counterparts_and_despawns_them_when_the_marker_goes) {
  std::vector<std::string> pre;
  fw::App app = extracting_app(&pre);
  const fw::Entity a = app.world().spawn(fw::SyncToSubWorld{}).id();
  const fw::Entity b = app.world().spawn(fw::SyncToSubWorld{}).id();
  app.world().spawn(Score{1});  // not marked: stays main-only
  app.update();
  fw::World& sub = app.sub_app(fw::RenderApp{}).world();
  ASSERT_EQ(count_main_entities(sub), 2u);
  const fw::Entity sa = app.world().get<fw::SubEntity>(a)->entity;
  // Together with the SubEntity lookup above, this checks the link in both directions: a leads to
  // sa, and sa leads back to a.
  EXPECT_EQ(sub.get<fw::MainEntity>(sa)->entity, a);
  EXPECT_EQ(pre.size(), 1u);

  // Entity a stays alive and only loses its marker, while b disappears altogether. Both must cost
  // the counterpart its life, and a must also lose its SubEntity so that it does not keep the id
  // of a dead entity.
  app.world().remove<fw::SyncToSubWorld>(a);
  app.world().despawn(b);
  app.update();
  EXPECT_EQ(count_main_entities(sub), 0u);
  EXPECT_FALSE(sub.is_alive(sa));
  EXPECT_FALSE(app.world().contains<fw::SubEntity>(a));
  EXPECT_EQ(pre.size(), 2u);
  // The main world is lent to the sub world for the extract step only, so the resource must be
  // gone again once update returns.
  EXPECT_FALSE(sub.contains_resource<fw::MainWorld>());
}

TEST(Extract, extract_commands_apply_in_the_first_set_and_temporary_entities_go_in_the_second) {
  fw::App app = extracting_app();
  fw::SubApp& sub = app.sub_app(fw::RenderApp{});
  sub.world().insert_resource(Trace{});
  sub.add_systems(fw::ExtractSchedule{}, fw::system("queue", [](fw::Commands c, fw::ResMut<Trace> t) {
                    // This only queues the spawn. The entity comes into being when the commands
                    // are applied in the Apply set, which is what lets the work system see it in
                    // the same frame.
                    c.spawn(fw::TemporarySubEntity{}, Score{7});
                    t.write().steps.push_back("extract queued");
                  }));
  sub.add_systems(fw::ExtractSchedule{}, fw::system("probe", [](fw::World& w) {
                    w.resource_mut<Trace>().write().steps.push_back(
                        "during extract " + std::to_string(w.query<const Score&>().matched_tables().size()));
                  }));
  sub.add_systems(Frame{}, fw::SystemConfigs(fw::system("work", [](fw::Query<const Score&> q, fw::ResMut<Trace> t) {
                                               // The sum tells the failures apart: 0 would mean the
                                               // commands were not applied before Work, and 14 that
                                               // the first frame's entity was still there in the
                                               // second.
                                               int n = 0;
                                               for (auto& s : q) n += s.value;
                                               t.write().steps.push_back("work sees " + std::to_string(n));
                                             }))
                               .in_set(Sets::Work));
  // Two updates are needed, because a temporary entity left over from one frame would only show up
  // in the next frame's sum.
  app.update();
  app.update();
  const auto& steps = sub.world().resource<Trace>().steps;
  // Work sees exactly one temporary entity per frame: applied after the
  // extract, despawned before the next one.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "work sees 7"), 2);
  EXPECT_EQ(count_main_entities(sub.world()), 0u);
}

// Follows one value through three updates: 3 is copied because the resource is new, 99 written on
// the sub side stays because the main value did not change, and 4 replaces it after a main-side
// write. A copy on each update would have turned 99 back into 3.
TEST(Extract, extract_resource_copies_on_add_and_change_only) {
  fw::App app = extracting_app();
  app.insert_resource(Score{3});
  app.add_plugins(fw::ExtractResourcePlugin<Score>{});
  fw::World& sub = app.sub_app(fw::RenderApp{}).world();
  app.update();
  ASSERT_TRUE(sub.contains_resource<Score>());
  EXPECT_EQ(sub.resource<Score>().value, 3);
  sub.resource_mut<Score>().write().value = 99;  // render-side edit survives an unchanged main value
  app.update();
  EXPECT_EQ(sub.resource<Score>().value, 99);
  app.world().resource_mut<Score>().write().value = 4;
  app.update();
  EXPECT_EQ(sub.resource<Score>().value, 4);
}

// The plugin is added to an app that has no render sub app. It must leave the app usable, must not
// create the sub app itself, and must report the problem once.
TEST(Extract, extract_resource_without_render_app_logs_once_and_adds_nothing) {
  fw::testing::LogCapture logs;
  fw::App app;
  app.insert_resource(Score{3});
  app.add_plugins(fw::ExtractResourcePlugin<Score>{});
  app.update();
  EXPECT_EQ(app.get_sub_app(fw::RenderApp{}), nullptr);
  int hits = 0;
  // Comparing with 0 demands that the message starts with this text. The type name after the
  // bracket is left out of the comparison.
  for (const auto& m : logs.messages())
    if (m.find("Sub app did not exist when trying to add `extract_resource` for <") == 0) ++hits;
  EXPECT_EQ(hits, 1);
}

// A default-made MainWorld refers to no world, which is the state outside the extract step. Access
// must stop with this message.
TEST(Extract, main_world_outside_the_step_is_fatal) {
  fw::MainWorld none;
  EXPECT_FATAL(none.get(), "MainWorld is only reachable during the extract step");
}

}  // namespace

namespace {

struct Health {
  int value = 0;
};
struct Shown {
  int doubled = 0;
};
// Its extract function makes the sub world receive a different component, Shown, in place of Glow.
// A level of 3 gives a doubled value of 6, and a negative level gives nothing, which must also
// take away a Shown copied earlier.
struct Glow {
  int level = 0;
  static std::optional<Shown> extract(const Glow& g) {
    if (g.level < 0) return std::nullopt;
    return Shown{g.level * 2};
  }
};

TEST(Extract, extract_component_copies_every_frame_and_drops_removed_ones) {
  fw::App app = extracting_app();
  // Only Health gets a sync plugin. Glow is extracted onto the counterpart that the entity already
  // has because of Health.
  app.add_plugins(fw::SyncComponentPlugin<Health>{}, fw::ExtractComponentPlugin<Health>{},
                  fw::ExtractComponentPlugin<Glow>{});
  const fw::Entity a = app.world().spawn(Health{5}, Glow{3}).id();  // the marker comes with Health
  app.update();
  fw::World& sub = app.sub_app(fw::RenderApp{}).world();
  const fw::Entity sa = app.world().get<fw::SubEntity>(a)->entity;
  EXPECT_EQ(sub.get<Health>(sa)->value, 5);
  EXPECT_EQ(sub.get<Shown>(sa)->doubled, 6);
  app.world().get_mut<Health>(a)->write().value = 9;
  // Both edits land in the same update, so it has to overwrite one component (5 becomes 9) and
  // remove another on the same counterpart.
  app.world().get_mut<Glow>(a)->write().level = -1;  // extracts to nothing
  app.update();
  EXPECT_EQ(sub.get<Health>(sa)->value, 9);
  EXPECT_FALSE(sub.contains<Shown>(sa));
  app.world().remove<Glow>(a);
  app.world().insert(a, fw::SyncToSubWorld{});
  app.update();
  // Losing Glow must not disturb the counterpart or the other component copied to it.
  EXPECT_TRUE(sub.contains<Health>(sa));
}

struct Hidden {};

TEST(Extract, extract_component_filter_narrows_the_entities_read) {
  // Without<Hidden>: hidden entities are not read, and lose their copy when
  // they become hidden.
  fw::App app = extracting_app();
  app.add_plugins(fw::SyncComponentPlugin<Health>{}, fw::ExtractComponentPlugin<Health, fw::Without<Hidden>>{});
  const fw::Entity a = app.world().spawn(Health{1}).id();
  const fw::Entity b = app.world().spawn(Health{2}, Hidden{}).id();
  app.update();
  fw::World& sub = app.sub_app(fw::RenderApp{}).world();
  const fw::Entity sa = app.world().get<fw::SubEntity>(a)->entity;
  // The hidden entity has a counterpart too: syncing follows Health alone, and the filter only
  // decides whether the value is copied.
  const fw::Entity sb = app.world().get<fw::SubEntity>(b)->entity;
  EXPECT_EQ(sub.get<Health>(sa)->value, 1);
  EXPECT_FALSE(sub.contains<Health>(sb));
  // The two entities swap roles, so a single update checks both directions: a must lose its copy
  // and b must gain one with the value 2.
  app.world().insert(a, Hidden{});
  app.world().remove<Hidden>(b);
  app.update();
  EXPECT_FALSE(sub.contains<Health>(sa));
  EXPECT_EQ(sub.get<Health>(sb)->value, 2);
}

// With a change filter the sub world holds a copy only after an update in which the filter
// matched. The three updates show it: 1 is copied when added, the copy is dropped when nothing
// changed, and 4 arrives after the write.
TEST(Extract, extract_component_change_filter_compares_with_the_previous_extraction) {
  fw::App app = extracting_app();
  app.add_plugins(fw::SyncComponentPlugin<Health>{}, fw::ExtractComponentPlugin<Health, fw::Changed<Health>>{});
  const fw::Entity a = app.world().spawn(Health{1}).id();
  app.update();
  fw::World& sub = app.sub_app(fw::RenderApp{}).world();
  const fw::Entity sa = app.world().get<fw::SubEntity>(a)->entity;
  EXPECT_EQ(sub.get<Health>(sa)->value, 1);  // added counts as changed
  app.update();
  EXPECT_FALSE(sub.contains<Health>(sa));  // unchanged since: not read
  app.world().get_mut<Health>(a)->write().value = 4;
  app.update();
  EXPECT_EQ(sub.get<Health>(sa)->value, 4);
}

TEST(Extract, visible_only_extraction_follows_the_visibility_hook) {
  // Without the hook every entity counts as visible; with it, an entity
  // turning invisible loses its copy and gets it back when seen again.
  fw::App app = extracting_app();
  // The constructor argument turns on visible_only. No ExtractVisibility resource exists yet, so
  // the first update copies both entities.
  app.add_plugins(fw::SyncComponentPlugin<Health>{}, fw::ExtractComponentPlugin<Health>(true));
  const fw::Entity seen = app.world().spawn(Health{1}).id();
  const fw::Entity hidden = app.world().spawn(Health{2}, Glow{0}).id();
  app.update();
  fw::World& sub = app.sub_app(fw::RenderApp{}).world();
  const fw::Entity s_seen = app.world().get<fw::SubEntity>(seen)->entity;
  const fw::Entity s_hidden = app.world().get<fw::SubEntity>(hidden)->entity;
  EXPECT_TRUE(sub.contains<Health>(s_seen));
  EXPECT_TRUE(sub.contains<Health>(s_hidden));
  // The hook calls entities with a Glow invisible.
  app.world().insert_resource(fw::ExtractVisibility{[](const fw::World& w, fw::Entity e) { return !w.contains<Glow>(e); }});
  app.update();
  EXPECT_TRUE(sub.contains<Health>(s_seen));
  EXPECT_FALSE(sub.contains<Health>(s_hidden));
  // Without Glow the hook calls the entity visible again. Its Health was not written since the
  // spawn, so the returning 2 shows that the copy does not wait for a change.
  app.world().remove<Glow>(hidden);
  app.update();
  EXPECT_EQ(sub.get<Health>(s_hidden)->value, 2);
  // A plugin without visible_only ignores the hook.
  fw::App all = extracting_app();
  // This hook calls everything invisible, so a copy can only arrive if the plugin does not ask it.
  all.insert_resource(fw::ExtractVisibility{[](const fw::World&, fw::Entity) { return false; }});
  all.add_plugins(fw::SyncComponentPlugin<Health>{}, fw::ExtractComponentPlugin<Health>{});
  const fw::Entity a = all.world().spawn(Health{3}).id();
  all.update();
  EXPECT_TRUE(all.sub_app(fw::RenderApp{}).world().contains<Health>(all.world().get<fw::SubEntity>(a)->entity));
}

}  // namespace

namespace {

struct Counter {
  int value = 0;
};
struct Tag {
  int id = 0;
};
struct ExtractSeen {
  std::vector<std::string> lines;
};

// The same system runs in three updates and writes one line per run, so the expected list is also
// the order of events. The Tag entities carry no sync marker: Extract reads them in the main world
// directly, without counterparts.
TEST(Extract, extract_parameter_reads_the_main_world_with_its_own_ticks) {
  fw::App app = extracting_app();
  app.insert_resource(Counter{1});
  app.world().spawn(Tag{4});
  fw::SubApp& sub = app.sub_app(fw::RenderApp{});
  sub.insert_resource(ExtractSeen{});
  sub.add_systems(fw::ExtractSchedule{},
                  fw::system("extract_probe", [](fw::Extract<fw::Res<Counter>> counter,
                                                 fw::Extract<fw::Query<const Tag&>> tags, fw::ResMut<ExtractSeen> seen) {
                    int sum = 0;
                    for (const Tag& t : tags.get()) sum += t.id;
                    seen.write().lines.push_back(std::to_string((*counter)->value) + (counter->is_changed() ? " changed" : " same") +
                                                 " tags " + std::to_string(sum));
                  }));
  app.update();
  app.update();
  app.world().resource_mut<Counter>().write().value = 2;
  app.world().spawn(Tag{5});
  app.update();
  // The second run says "same" because Counter was not written since the system's previous run. In
  // the third the counter is 2 and the tags add up to 4 + 5 = 9.
  EXPECT_EQ(sub.world().resource<ExtractSeen>().lines,
            (std::vector<std::string>{"1 changed tags 4", "1 same tags 4", "2 changed tags 9"}));
}

// An owner listing what its systems make from a synced component: the
// counterpart loses all of them when the main entity loses the component,
// in the same extract step, and keeps them while it has it.
struct Sky {
  int level = 0;
};
struct SkyRecord {
  int level = 0;
};
struct SkyPipeline {};
struct SkyOwner {
  using SyncedComponents = std::tuple<Sky, SkyRecord, SkyPipeline>;
};

// Entity a loses Sky while b keeps it, so b shows that the removal is limited to the entity
// concerned.
TEST(Extract, sync_with_an_owner_removes_the_listed_components_with_the_synced_one) {
  fw::App app = extracting_app();
  app.add_plugins(fw::SyncComponentPlugin<Sky, SkyOwner>{}, fw::ExtractComponentPlugin<Sky>{});
  const fw::Entity a = app.world().spawn(Sky{2}).id();
  const fw::Entity b = app.world().spawn(Sky{3}).id();
  app.update();
  fw::World& sub = app.sub_app(fw::RenderApp{}).world();
  const fw::Entity sa = app.world().get<fw::SubEntity>(a)->entity;
  const fw::Entity sb = app.world().get<fw::SubEntity>(b)->entity;
  // Puts the derived components on both counterparts by hand, in place of systems that would make
  // them. The update that follows must leave them alone, since both main entities still have Sky.
  for (fw::Entity e : {sa, sb}) sub.insert(e, SkyRecord{1}, SkyPipeline{});
  app.update();
  EXPECT_TRUE(sub.contains<SkyRecord>(sa));
  app.world().remove<Sky>(a);
  app.update();
  ASSERT_TRUE(sub.is_alive(sa));  // the marker stays, so does the counterpart
  EXPECT_FALSE(sub.contains<Sky>(sa));
  EXPECT_FALSE(sub.contains<SkyRecord>(sa));
  EXPECT_FALSE(sub.contains<SkyPipeline>(sa));
  EXPECT_TRUE(sub.contains<Sky>(sb));
  EXPECT_TRUE(sub.contains<SkyRecord>(sb));
  EXPECT_TRUE(sub.contains<SkyPipeline>(sb));
}

}  // namespace
