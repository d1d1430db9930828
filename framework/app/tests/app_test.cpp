/*
 * Checks plugin lifecycle, group editing, schedule order, the headless runner and sub-app
 * extraction through a real App. Most tests let plugins or systems append lines to a Log resource
 * and then compare the whole list, so both order and number of calls are verified. The plugin
 * types are shared between tests, while each test block makes its own App or group.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/testing/fatal.hpp"

namespace {

struct Log {
  std::vector<std::string> lines;
};

// Needs a Log in the main world, so PluginA has to be built first or the test must insert one.
void log(fw::App& app, std::string s) { app.world().resource_mut<Log>().write().lines.push_back(std::move(s)); }

// Creates the Log that the other logging plugins write to, which is why it comes first wherever
// they are added.
struct PluginA : fw::Plugin {
  void build(fw::App& app) override {
    app.init_resource<Log>();
    log(app, "build A");
  }
  void finish(fw::App& app) override { log(app, "finish A"); }
  void cleanup(fw::App& app) override { log(app, "cleanup A"); }
};
struct PluginB : fw::Plugin {
  // Null means ready at once. The pointer is carried along when the plugin is moved into the App,
  // so a test can still flip the flag from outside.
  bool* ready_flag = nullptr;
  void build(fw::App& app) override {
    // Sees what A registered.
    log(app, app.world().contains_resource<Log>() ? "build B sees log" : "build B");
  }
  bool ready(const fw::App&) const override { return !ready_flag || *ready_flag; }
  void finish(fw::App& app) override { log(app, "finish B"); }
  void cleanup(fw::App& app) override { log(app, "cleanup B"); }
};
struct PluginC : fw::Plugin {
  void build(fw::App& app) override { log(app, "build C"); }
};
// Opts out of the duplicate check, so several instances can live in one App.
struct NotUnique : fw::Plugin {
  void build(fw::App&) override {}
  bool is_unique() const override { return false; }
};

// PluginB holds the App in Adding until its flag is set. The expected log shows that finish runs
// on both plugins before cleanup runs on either.
TEST(Plugins, lifecycle_order) {
  fw::App app;
  bool ready = false;
  PluginB b;
  b.ready_flag = &ready;
  app.add_plugins(PluginA{}, std::move(b));
  EXPECT_EQ(app.plugins_state(), fw::PluginsState::Adding);
  ready = true;
  EXPECT_EQ(app.plugins_state(), fw::PluginsState::Ready);
  app.finish();
  EXPECT_EQ(app.plugins_state(), fw::PluginsState::Finished);
  app.cleanup();
  EXPECT_EQ(app.plugins_state(), fw::PluginsState::Cleaned);
  EXPECT_EQ(app.world().resource<Log>().lines,
            (std::vector<std::string>{"build A", "build B sees log", "finish A", "finish B", "cleanup A", "cleanup B"}));
  EXPECT_TRUE(app.is_plugin_added<PluginA>());
  EXPECT_FALSE(app.is_plugin_added<PluginC>());
  EXPECT_EQ(app.get_added_plugins<PluginB>().size(), 1u);
}

TEST(Plugins, fatal_texts) {
  {
    fw::App app;
    app.add_plugins(PluginA{});
    EXPECT_FATAL(app.add_plugins(PluginA{}),
                 "Error adding plugin {anonymous}::PluginA: : plugin was already added in application");
    // Still works after the refused PluginA, since that attempt left the App in its Adding state.
    app.add_plugins(NotUnique{}, NotUnique{});  // non-unique plugins may repeat
  }
  {
    fw::App app;
    app.add_plugins(PluginA{});
    app.finish();
    EXPECT_FATAL(app.add_plugins(PluginC{}),
                 "Plugins cannot be added after App::cleanup() or App::finish() has been called.");
  }
  {
    // The group is edited without ever being added, so no plugin is built here.
    fw::PluginGroupBuilder group;
    group.add(PluginA{});
    EXPECT_FATAL(group.disable<PluginC>(), "Cannot disable a plugin that does not exist.");
    EXPECT_FATAL(group.set(PluginC{}), "{anonymous}::PluginC does not exist in this group");
  }
  {
    fw::App app;
    EXPECT_FATAL(app.sub_app(fw::Label::intern("RenderApp")), "No sub-app with label 'RenderApp'");
  }
}

struct Configured : fw::Plugin {
  // Shows up in the log line, which tells a replaced instance from the default one.
  int value = 0;
  void build(fw::App& app) override { log(app, "configured " + std::to_string(value)); }
};

struct ThreeGroup : fw::PluginGroup {
  fw::PluginGroupBuilder build() override {
    fw::PluginGroupBuilder g;
    g.add(PluginA{}).add(Configured{}).add(PluginC{});
    return g;
  }
};

// The group goes from A, Configured(0), C to A, B, Configured(7), C with C disabled. set keeps the
// position of the member it replaces, and add_before finds Configured at index 1 and puts B there.
TEST(PluginGroups, disable_replace_and_order) {
  fw::App app;
  auto group = ThreeGroup{}.build();
  Configured c;
  c.value = 7;
  group.set(std::move(c));
  group.disable<PluginC>();
  group.add_before<Configured>(PluginB{});
  app.add_plugins(std::move(group));
  EXPECT_EQ(app.world().resource<Log>().lines,
            (std::vector<std::string>{"build A", "build B sees log", "configured 7"}));
  // A disabled entry is skipped by add_group, so it is neither built nor recorded by name.
  EXPECT_FALSE(app.is_plugin_added<PluginC>());
  // A duplicate inside a group stops with the duplicate message.
  fw::App again;
  // PluginA is already in this App, so the group fails on its first member.
  again.add_plugins(PluginA{});
  EXPECT_FATAL(again.add_plugins(ThreeGroup{}),
               "Error adding plugin {anonymous}::PluginA: : plugin was already added in application");
}

// ---- main schedule ----

void startup_sys(fw::ResMut<Log> l) { l.write().lines.push_back("Startup"); }
void pre_startup_sys(fw::ResMut<Log> l) { l.write().lines.push_back("PreStartup"); }
void first_sys(fw::ResMut<Log> l) { l.write().lines.push_back("First"); }
void update_sys(fw::ResMut<Log> l) { l.write().lines.push_back("Update"); }
void post_update_sys(fw::ResMut<Log> l) { l.write().lines.push_back("PostUpdate"); }
void last_sys(fw::ResMut<Log> l) { l.write().lines.push_back("Last"); }
void pre_update_sys(fw::ResMut<Log> l) { l.write().lines.push_back("PreUpdate"); }

// Systems are added out of order on purpose: the result must follow the schedule order, not the
// order of registration. Two updates give 2 startup lines plus 2 times 5 frame lines, 12 in all.
TEST(MainSchedule, startup_once_then_frame_order) {
  fw::App app;
  app.init_resource<Log>();
  app.add_systems(fw::Last{}, fw::sys<last_sys>);
  app.add_systems(fw::Update{}, fw::sys<update_sys>);
  app.add_systems(fw::Startup{}, fw::sys<startup_sys>);
  app.add_systems(fw::PostUpdate{}, fw::sys<post_update_sys>);
  app.add_systems(fw::First{}, fw::sys<first_sys>);
  app.add_systems(fw::PreUpdate{}, fw::sys<pre_update_sys>);
  app.add_systems(fw::PreStartup{}, fw::sys<pre_startup_sys>);
  app.update();
  app.update();
  const std::vector<std::string> frame = {"First", "PreUpdate", "Update", "PostUpdate", "Last"};
  std::vector<std::string> expected = {"PreStartup", "Startup"};
  expected.insert(expected.end(), frame.begin(), frame.end());
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(app.world().resource<Log>().lines, expected);
  EXPECT_EQ(app.world().resource<fw::FrameCount>().value, 2u);
}

// The spawn is a deferred command. First counting 1 entity in the same update proves that the
// command was applied between Startup and the frame.
TEST(MainSchedule, startup_commands_are_applied_before_the_first_frame) {
  struct Marker {};
  fw::App app;
  app.init_resource<Log>();
  app.add_systems(fw::Startup{}, fw::system("spawn", [](fw::Commands c) { c.spawn(Marker{}); }));
  app.add_systems(fw::First{}, fw::system("count", [](fw::Query<const Marker&> q, fw::ResMut<Log> l) {
                    l.write().lines.push_back(std::to_string(q.count()));
                  }));
  app.update();
  EXPECT_EQ(app.world().resource<Log>().lines, (std::vector<std::string>{"1"}));
}

TEST(MainSchedule, frame_count_wraps) {
  fw::App app;
  // The largest 32-bit value; adding 1 wraps to 0, as unsigned arithmetic defines.
  app.insert_resource(fw::FrameCount{0xFFFFFFFFu});
  app.update();
  EXPECT_EQ(app.world().resource<fw::FrameCount>().value, 0u);
}

// ---- runner and exit ----

TEST(Runner, frame_limit_and_app_exit) {
  struct Frames {
    int n = 0;
  };
  {
    fw::App app;
    app.init_resource<Frames>();
    app.add_systems(fw::Update{}, fw::system("count", [](fw::ResMut<Frames> f) { f.write().n++; }));
    // No exit message is written here, so the limit of 5 alone ends the loop, with Success.
    app.add_plugins(fw::ScheduleRunnerPlugin::run_loop(fw::Duration::zero(), 5));
    EXPECT_EQ(app.run(), fw::AppExit::Success);
    EXPECT_EQ(app.world().resource<Frames>().n, 5);
  }
  {
    fw::App app;
    app.init_resource<Frames>();
    // The error is written during the third update and read right after it, so the loop stops at 3
    // frames, well below the limit of 100.
    app.add_systems(fw::Update{}, fw::system("exit at 3", [](fw::ResMut<Frames> f, fw::MessageWriter<fw::AppExit> w) {
                      if (++f.write().n == 3) w.write(fw::AppExit::error(4));
                    }));
    app.add_plugins(fw::ScheduleRunnerPlugin::run_loop(fw::Duration::zero(), 100));
    EXPECT_EQ(app.run(), fw::AppExit::error(4));
    EXPECT_EQ(app.world().resource<Frames>().n, 3);
  }
}

// ---- sub-apps ----

struct Counter {
  int value = 0;
};
struct Mirror {
  // Starts at a value the counter never takes, so a skipped extract would show up as "update sees
  // -1".
  int value = -1;
};
// Serves only as a schedule label.
struct SubUpdate {};

// In each frame the main Update raises Counter, extract copies it to Mirror, and then the sub-app
// reports it. Seeing 1 and then 2 proves that extract runs after the main schedule and before the
// sub-app's own.
TEST(SubApps, extract_then_update_in_insertion_order) {
  fw::App app;
  app.insert_resource(Counter{});
  app.add_systems(fw::Update{}, fw::system("inc", [](fw::ResMut<Counter> c) { c.write().value++; }));
  auto sub = std::make_unique<fw::SubApp>();
  sub->insert_resource(Mirror{});
  sub->insert_resource(Log{});
  sub->set_update_schedule(SubUpdate{});
  sub->add_systems(SubUpdate{}, fw::system("report", [](fw::Res<Mirror> m, fw::ResMut<Log> l) {
                     l.write().lines.push_back("update sees " + std::to_string(m->value));
                   }));
  sub->set_extract([](fw::World& main, fw::World& sub_world) {
    sub_world.resource_mut<Mirror>().write().value = main.resource<Counter>().value;
  });
  app.insert_sub_app(fw::Label::intern("RenderApp"), std::move(sub));
  app.update();
  app.update();
  EXPECT_EQ(app.sub_app(fw::Label::intern("RenderApp")).world().resource<Log>().lines,
            (std::vector<std::string>{"update sees 1", "update sees 2"}));
  // Removal hands ownership to the caller, and the label no longer resolves afterwards.
  auto taken = app.remove_sub_app(fw::Label::intern("RenderApp"));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(app.get_sub_app(fw::Label::intern("RenderApp")), nullptr);
}

}  // namespace
