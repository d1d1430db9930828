/*
 * Exercises the window plugin and the window loop on the headless backend, without a display.
 * Tests that post window events first update once so that the native window exists, post through
 * VirtualWindows, update again, and then check records, messages and exit state. The loop tests
 * let app.run() drive the updates instead.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fw/app.hpp"
#include "fw/input.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/window.hpp"
#include "fw/window/virtual_windows.hpp"

namespace {

// Each call starts a new cursor, so an earlier drain does not hide messages from a later one. The
// message type has to be registered, as its Messages resource is read directly.
template <class T>
std::vector<T> drain(fw::World& w) {
  std::vector<T> out;
  fw::MessageCursor<T> cursor;
  for (const T& m : cursor.read(w.resource<fw::Messages<T>>())) out.push_back(m);
  return out;
}

// Expects one primary window, as the result of single() is dereferenced; call it while that window
// is open.
fw::Entity primary(fw::App& app) {
  auto q = app.world().query<fw::Entity, fw::With<fw::PrimaryWindow>>();
  fw::Query<fw::Entity, fw::With<fw::PrimaryWindow>> query(app.world(), q, {}, app.world().change_tick());
  return *query.single();
}

// With no backend_factory set, the plugin falls back to the headless backend. No update has run
// yet, so windows have no handles until the caller updates.
fw::App window_app(fw::WindowPlugin plugin = {}) {
  fw::App app;
  app.add_plugins(fw::InputPlugin{}, std::move(plugin));
  return app;
}

TEST(Window, primary_window_is_created_on_the_headless_backend) {
  fw::App app = window_app();
  app.update();
  const fw::Entity w = primary(app);
  EXPECT_TRUE(app.world().contains<fw::RawHandleWrapper>(w));
  EXPECT_TRUE(std::holds_alternative<fw::RawWindowHandleHeadless>(
      app.world().get<fw::RawHandleWrapper>(w)->get().window));
  const auto created = drain<fw::WindowCreated>(app.world());
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].window, w);
  fw::testing::VirtualWindows vw(app);
  EXPECT_EQ(vw.backend().windows().size(), 1u);
  EXPECT_EQ(app.world().get<fw::Window>(w)->present_mode, fw::PresentMode::Fifo);
}

TEST(Window, virtual_resize_and_scale_produce_messages) {
  fw::App app = window_app();
  app.update();
  const fw::Entity w = primary(app);
  fw::testing::VirtualWindows vw(app);
  // One update handles both events in this order: the resize reports 1920x1080 at factor 1, then
  // factor 2 keeps the physical size and reports 960x540.
  vw.resize(w, 1920, 1080);
  vw.set_scale_factor(w, 2.0f);
  app.update();
  const fw::Window& win = *app.world().get<fw::Window>(w);
  EXPECT_EQ(win.physical_width(), 1920u);
  EXPECT_EQ(win.width(), 960.0f);
  const auto resized = drain<fw::WindowResized>(app.world());
  ASSERT_EQ(resized.size(), 2u);
  EXPECT_EQ(resized[0].width, 1920.0f);  // before the new factor
  EXPECT_EQ(resized[1].width, 960.0f);
  EXPECT_EQ(resized[1].height, 540.0f);
  ASSERT_EQ(drain<fw::WindowScaleFactorChanged>(app.world()).size(), 1u);

  // An override wins over the backend's factor; a bad factor is ignored.
  vw.set_scale_factor(w, 0.0f);
  app.update();
  EXPECT_EQ(app.world().get<fw::Window>(w)->scale_factor(), 2.0f);
}

TEST(Window, close_request_despawns_and_exits) {
  fw::App app = window_app();
  app.update();
  const fw::Entity w = primary(app);
  fw::testing::VirtualWindows vw(app);
  vw.request_close(w);
  // One update covers the whole close: the request is pumped in PreUpdate, the despawn follows in
  // Update, the exit in PostUpdate and the backend's close in Last.
  app.update();
  EXPECT_FALSE(app.world().is_alive(w));
  ASSERT_EQ(drain<fw::WindowClosing>(app.world()).size(), 1u);
  ASSERT_EQ(drain<fw::WindowClosed>(app.world()).size(), 1u);
  EXPECT_EQ(app.should_exit(), fw::AppExit::Success);
  EXPECT_TRUE(vw.backend().windows().empty());
}

TEST(Window, exit_conditions_table) {
  struct Case {
    fw::ExitCondition condition;
    bool close_when_requested;
    bool close_primary_only;  // a second window stays open
    bool exits;
  };
  // The two OnAllClosed rows differ in whether the second window closes too, and so in the exit.
  // In the last row nothing despawns the window, so the exit system sees no removal.
  const Case cases[] = {
      {fw::ExitCondition::OnPrimaryClosed, true, true, true},
      {fw::ExitCondition::OnAllClosed, true, true, false},
      {fw::ExitCondition::OnAllClosed, true, false, true},
      {fw::ExitCondition::DontExit, true, false, false},
      {fw::ExitCondition::OnPrimaryClosed, false, true, false},  // the app handles close itself
  };
  for (const Case& c : cases) {
    fw::WindowPlugin plugin;
    plugin.exit_condition = c.condition;
    plugin.close_when_requested = c.close_when_requested;
    fw::App app = window_app(plugin);
    // Spawned before the first update, so both windows are open on the backend when the requests
    // arrive.
    const fw::Entity second = app.world().spawn(fw::Window{.title = "second", .desired_maximum_frame_latency = {}, .cursor_position = {}}).id();
    app.update();
    const fw::Entity w = primary(app);
    fw::testing::VirtualWindows vw(app);
    vw.request_close(w);
    if (!c.close_primary_only) vw.request_close(second);
    app.update();
    EXPECT_EQ(app.should_exit().has_value(), c.exits) << static_cast<int>(c.condition);
  }
}

// The exit system acts on a removal; here no PrimaryWindow was ever present, so none is reported.
TEST(Window, no_primary_window_does_not_exit_at_once) {
  fw::WindowPlugin plugin;
  plugin.primary_window.reset();
  fw::App app = window_app(plugin);
  app.update();
  app.update();
  EXPECT_FALSE(app.should_exit().has_value());
}

TEST(Window, focus_loss_releases_keys) {
  fw::App app = window_app();
  app.update();
  const fw::Entity w = primary(app);
  fw::testing::VirtualWindows vw(app);
  vw.press_key(w, fw::KeyCode::KeyW);
  app.update();
  EXPECT_TRUE(app.world().resource<fw::ButtonInput<fw::KeyCode>>().pressed(fw::KeyCode::KeyW));
  // No key-up is posted: the release checked below comes from the focus loss alone.
  vw.focus(w, false);
  app.update();
  EXPECT_FALSE(app.world().get<fw::Window>(w)->focused);
  EXPECT_FALSE(app.world().resource<fw::ButtonInput<fw::KeyCode>>().pressed(fw::KeyCode::KeyW));
  EXPECT_TRUE(app.world().resource<fw::ButtonInput<fw::KeyCode>>().just_released(fw::KeyCode::KeyW));
}

TEST(WindowLoop, reactive_low_power_waits_and_ignores_device_events) {
  fw::App app = window_app();
  // Both modes are equal, so the window's focus does not affect the outcome.
  app.insert_resource(fw::WindowLoopSettings{
      .focused_mode = fw::UpdateMode::reactive_low_power(fw::Duration::from_millis(2)),
      .unfocused_mode = fw::UpdateMode::reactive_low_power(fw::Duration::from_millis(2))});
  fw::WindowLoopPlugin loop;
  loop.frame_limit = 3;
  app.add_plugins(loop);
  fw::testing::VirtualWindows vw(app);
  vw.mouse_motion({1.0f, 0.0f});  // a device event does not end a low-power wait early
  EXPECT_EQ(app.run(), fw::AppExit::Success);
  // Three updates give two waits, since the frame limit is checked before waiting. The list holds
  // the timeouts asked for, not the time spent.
  EXPECT_EQ(vw.backend().waits(), (std::vector<fw::Duration>{fw::Duration::from_millis(2),
                                                             fw::Duration::from_millis(2)}));
  // The backend's wait: a device event wakes only a wait that asks for it.
  fw::HeadlessBackend b;
  b.post(fw::backend_event::DeviceMotion{{1.0f, 0.0f}});
  // Waiting takes nothing from the queue, so the motion event that this call ignores wakes the
  // next one at once.
  EXPECT_FALSE(b.wait_for_events(fw::Duration::from_millis(2), false));
  EXPECT_TRUE(b.wait_for_events(fw::Duration::from_millis(2), true));
  b.post(fw::backend_event::CloseRequested{fw::Entity::PLACEHOLDER});
  EXPECT_TRUE(b.wait_for_events(fw::Duration::from_secs(5), false));
  EXPECT_TRUE(fw::UpdateMode::reactive(fw::Duration::from_secs(1)).mode.index() == 1);
  EXPECT_TRUE(std::get<fw::UpdateModeReactive>(fw::UpdateMode::reactive(fw::Duration::from_secs(1)).mode)
                  .react_to_device_events);
}

// There is no frame limit here, so a close that produced no AppExit would leave this test running
// forever.
TEST(WindowLoop, runs_until_the_primary_window_closes) {
  fw::App app = window_app();
  app.add_plugins(fw::WindowLoopPlugin{});
  app.add_systems(fw::Update{}, fw::system("close on frame 3", [](fw::Local<int> n, fw::Query<fw::Entity, fw::With<fw::PrimaryWindow>> q,
                                                               fw::MessageWriter<fw::WindowCloseRequested> w) {
                    // Equality, not >=, keeps single() from being called in a later frame, when
                    // the window may be gone.
                    if (++*n == 3) w.write(fw::WindowCloseRequested{*q.single()});
                  }));
  EXPECT_EQ(app.run(), fw::AppExit::Success);
}

TEST(Window, virtual_windows_needs_headless) {
  struct OtherBackend final : fw::WindowBackend {
    fw::RawHandles create_window(fw::Entity, const fw::Window&) override { return {}; }
    void update_window(fw::Entity, const fw::Window&) override {}
    void close_window(fw::Entity) override {}
    std::vector<fw::BackendEvent> pump_events() override { return {}; }
    bool wait_for_events(fw::Duration, bool) override { return false; }
  };
  fw::App app;
  // Inserted before the plugin, this backend is kept, so no headless one is created and the cast
  // in VirtualWindows yields null.
  app.insert_resource(fw::WindowBackendResource{std::make_shared<OtherBackend>()});
  app.add_plugins(fw::WindowPlugin{});
  EXPECT_FATAL(fw::testing::VirtualWindows{app}, "VirtualWindows needs the headless window backend");
}

}  // namespace
