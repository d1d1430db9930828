/*
 * Runs the input plugins in a real App and checks the state that other systems would see. A test
 * writes messages into the world as a backend would, calls app.update() to advance one frame, then
 * inspects the resource or component. Several tests span more than one update, because
 * just-states, sums and deltas have to disappear again in the following frame. One gamepad check
 * also calls the analog store directly, and the last test covers plugin lookup and key names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "fw/app.hpp"
#include "fw/input.hpp"

namespace {

// Every test builds its own app, so no held button or unread message leaks from one test into
// another.
fw::App input_app() {
  fw::App app;
  app.add_plugins(fw::InputPlugin{}, fw::GamepadPlugin{});
  return app;
}

// Only queues the message; the key state does not change until the next app.update().
void key(fw::App& app, fw::KeyCode k, fw::ButtonState s) {
  app.world().write_message(fw::KeyboardInput{.key_code = k, .state = s});
}

TEST(ButtonInput, just_states_across_frames) {
  using fw::ButtonState;
  using fw::KeyCode;
  // The messages sent before one update and the state expected right after it.
  struct Frame {
    std::vector<std::pair<KeyCode, ButtonState>> events;
    bool pressed, just_pressed, just_released;
  };
  // The W key over six frames.
  const Frame frames[] = {
      {{{KeyCode::KeyW, ButtonState::Pressed}}, true, true, false},
      {{}, true, false, false},                                       // held
      {{{KeyCode::KeyW, ButtonState::Pressed}}, true, false, false},  // repeat: no new press
      {{{KeyCode::KeyW, ButtonState::Released}}, false, false, true},
      {{}, false, false, false},
      // A tap within one frame: down and up, both edges, not held.
      {{{KeyCode::KeyW, ButtonState::Pressed}, {KeyCode::KeyW, ButtonState::Released}}, false, true, true},
  };
  // One app lives through all rows, so each row builds on the state left by the rows before it and
  // their order matters.
  fw::App app = input_app();
  int i = 0;
  for (const Frame& f : frames) {
    for (auto [k, s] : f.events) key(app, k, s);
    app.update();
    const auto& keys = app.world().resource<fw::ButtonInput<KeyCode>>();
    EXPECT_EQ(keys.pressed(KeyCode::KeyW), f.pressed) << "frame " << i;
    EXPECT_EQ(keys.just_pressed(KeyCode::KeyW), f.just_pressed) << "frame " << i;
    EXPECT_EQ(keys.just_released(KeyCode::KeyW), f.just_released) << "frame " << i;
    // No row sends KeyA, so this catches a press being credited to the wrong key.
    EXPECT_FALSE(keys.pressed(KeyCode::KeyA));
    ++i;
  }
}

TEST(ButtonInput, focus_loss_releases_every_key) {
  fw::App app = input_app();
  key(app, fw::KeyCode::KeyA, fw::ButtonState::Pressed);
  key(app, fw::KeyCode::ShiftLeft, fw::ButtonState::Pressed);
  // The keys are pressed in a frame of their own, so the releases seen below can only come from
  // the focus message in the second frame.
  app.update();
  app.world().write_message(fw::KeyboardFocusLost{});
  app.update();
  const auto& keys = app.world().resource<fw::ButtonInput<fw::KeyCode>>();
  EXPECT_TRUE(keys.get_pressed().empty());
  // The keys are reported as released, not just forgotten, so code waiting for a release still
  // sees one.
  EXPECT_TRUE(keys.just_released(fw::KeyCode::KeyA));
  EXPECT_TRUE(keys.just_released(fw::KeyCode::ShiftLeft));
}

TEST(Mouse, buttons_motion_and_wheel_per_frame) {
  fw::App app = input_app();
  fw::World& w = app.world();
  // Other buttons compare by number as well as kind, so the lookup below has to use 7 too.
  w.write_message(fw::MouseButtonInput{.button = fw::MouseButton::Other(7), .state = fw::ButtonState::Pressed});
  w.write_message(fw::MouseMotion{{1.0f, 2.0f}});
  w.write_message(fw::MouseMotion{{0.5f, -1.0f}});
  w.write_message(fw::MouseWheel{.unit = fw::MouseScrollUnit::Line, .x = 0.0f, .y = 1.0f});
  app.update();
  EXPECT_TRUE(w.resource<fw::ButtonInput<fw::MouseButton>>().just_pressed(fw::MouseButton::Other(7)));
  EXPECT_FALSE(w.resource<fw::ButtonInput<fw::MouseButton>>().pressed(fw::MouseButton::Left));
  // 1 + 0.5 and 2 - 1: both motion messages of the frame are summed.
  EXPECT_EQ(w.resource<fw::AccumulatedMouseMotion>().delta, fw::Vec2(1.5f, 1.0f));
  EXPECT_EQ(w.resource<fw::AccumulatedMouseScroll>().delta, fw::Vec2(0.0f, 1.0f));
  app.update();  // nothing moved in this frame
  EXPECT_EQ(w.resource<fw::AccumulatedMouseMotion>().delta, fw::Vec2(0.0f, 0.0f));
  EXPECT_EQ(w.resource<fw::AccumulatedMouseScroll>().delta, fw::Vec2(0.0f, 0.0f));
  // No release was sent, so the button is still held although its just-pressed state has expired.
  EXPECT_TRUE(w.resource<fw::ButtonInput<fw::MouseButton>>().pressed(fw::MouseButton::Other(7)));
}

TEST(Touch, ids_and_positions_across_frames) {
  fw::App app = input_app();
  fw::World& w = app.world();
  // Two touches with different ids, so that moving one and ending the other in the next frame
  // shows they are tracked apart.
  w.write_message(fw::TouchInput{.phase = fw::TouchPhase::Started, .position = {10, 10}, .force = {}, .id = 1});
  w.write_message(fw::TouchInput{.phase = fw::TouchPhase::Started, .position = {50, 50}, .force = {}, .id = 2});
  app.update();
  const auto& t = w.resource<fw::Touches>();
  EXPECT_EQ(t.iter().size(), 2u);
  EXPECT_TRUE(t.just_pressed(1));
  w.write_message(fw::TouchInput{.phase = fw::TouchPhase::Moved, .position = {12, 15}, .force = {}, .id = 1});
  w.write_message(fw::TouchInput{.phase = fw::TouchPhase::Ended, .position = {55, 50}, .force = {}, .id = 2});
  app.update();
  const auto& t2 = w.resource<fw::Touches>();
  ASSERT_NE(t2.get_pressed(1), nullptr);
  EXPECT_EQ(t2.get_pressed(1)->start_position, fw::Vec2(10, 10));
  // From (10, 10) to (12, 15), while the start position above stays at (10, 10).
  EXPECT_EQ(t2.get_pressed(1)->delta(), fw::Vec2(2, 5));
  EXPECT_FALSE(t2.just_pressed(1));
  EXPECT_TRUE(t2.just_released(2));
  // An ended touch leaves the active list at once and is visible only through the just-released
  // one.
  EXPECT_EQ(t2.get_pressed(2), nullptr);
  app.update();
  // The touch is still down but got no message, so its previous position has caught up with (12,
  // 15).
  EXPECT_EQ(w.resource<fw::Touches>().get_pressed(1)->delta(), fw::Vec2(0, 0));
}

TEST(Gamepad, connect_buttons_axes_disconnect) {
  fw::App app = input_app();
  fw::World& w = app.world();
  // The test plays the backend's part: it spawns the entity, and the connection message then adds
  // the component.
  const fw::Entity pad = w.spawn_empty().id();
  const auto south = fw::GamepadButton::of(fw::GamepadButtonKind::South);
  const auto lt = fw::GamepadButton::of(fw::GamepadButtonKind::LeftTrigger2);
  const auto lx = fw::GamepadAxis::of(fw::GamepadAxisKind::LeftStickX);
  // Sent in the same frame as the raw changes below, which are kept only because connections are
  // applied first.
  w.write_message(fw::GamepadConnectionEvent{pad, fw::GamepadConnected{.name = "pad", .vendor_id = {}, .product_id = {}}});
  w.write_message(fw::RawGamepadButtonChangedEvent{pad, south, 1.0f});
  // 0.7 lies above the release threshold of 0.65 and below the press threshold of 0.75, so a
  // button that was up stays up.
  w.write_message(fw::RawGamepadButtonChangedEvent{pad, lt, 0.7f});  // between thresholds: not pressed
  w.write_message(fw::RawGamepadAxisChangedEvent{pad, lx, 3.0f});    // clamped
  app.update();
  const fw::Gamepad* g = w.get<fw::Gamepad>(pad);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->just_pressed(south));
  EXPECT_FALSE(g->pressed(lt));
  // The analog value is stored even though it was too low to count as a press.
  EXPECT_EQ(g->get(lt), 0.7f);
  EXPECT_EQ(g->get(lx), 1.0f);
  w.write_message(fw::RawGamepadAxisChangedEvent{pad, lx, std::numeric_limits<float>::quiet_NaN()});
  app.update();
  // Fetched again after the update instead of relying on the pointer from the previous frame.
  g = w.get<fw::Gamepad>(pad);
  // Nothing was sent for this button, so it stays held and only the just-state ends.
  EXPECT_TRUE(g->pressed(south));
  EXPECT_FALSE(g->just_pressed(south));
  EXPECT_EQ(g->get(lx), 0.0f);
  w.write_message(fw::GamepadConnectionEvent{pad, fw::GamepadDisconnected{}});
  app.update();
  EXPECT_EQ(w.get<fw::Gamepad>(pad), nullptr);
}

TEST(Gamepad, non_finite_readings_are_stored_as_zero) {
  fw::App app = input_app();
  fw::World& w = app.world();
  const fw::Entity pad = w.spawn_empty().id();
  const auto lx = fw::GamepadAxis::of(fw::GamepadAxisKind::LeftStickX);
  const auto rt = fw::GamepadButton::of(fw::GamepadButtonKind::RightTrigger2);
  w.write_message(fw::GamepadConnectionEvent{pad, fw::GamepadConnected{.name = "pad", .vendor_id = {}, .product_id = {}}});
  // Connects in a separate frame, so the loop below deals with readings alone.
  app.update();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // The raw value goes to an axis and a button alike; stored is what the axis should hold.
  struct Case {
    float raw, stored;
  };
  // Only finite readings saturate; anything else is no reading at all.
  for (const Case c : {Case{inf, 0.0f}, Case{-inf, 0.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                       Case{-2.5f, -1.0f}, Case{0.25f, 0.25f}}) {
    SCOPED_TRACE(c.raw);
    w.write_message(fw::RawGamepadAxisChangedEvent{pad, lx, c.raw});
    w.write_message(fw::RawGamepadButtonChangedEvent{pad, rt, c.raw});
    app.update();
    const fw::Gamepad* g = w.get<fw::Gamepad>(pad);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->get(lx), c.stored);
    // Buttons are clamped to 0..1, so -2.5 is stored as -1 on the axis but as 0 here.
    EXPECT_EQ(g->get(rt), std::max(c.stored, 0.0f));
    // Infinity would press the trigger if it saturated to 1; stored as 0 it does not, and 0.25 is
    // below the press threshold.
    EXPECT_FALSE(g->pressed(rt));
  }
  // Without the system in between, this shows that set() itself filters the reading.
  fw::GamepadAnalog direct;
  direct.set(lx, inf);
  EXPECT_EQ(direct.get(lx), 0.0f);
}

TEST(InputPlugin, found_by_type_path) {
  fw::App app = input_app();
  // The lookup goes by string, so renaming a plugin type or its namespace would break callers that
  // use these paths.
  EXPECT_TRUE(app.is_plugin_added("fw::InputPlugin"));
  EXPECT_TRUE(app.is_plugin_added("fw::GamepadPlugin"));
  EXPECT_EQ(fw::key_code_name(fw::KeyCode::KeyW), "KeyW");
  EXPECT_EQ(fw::key_code_name(fw::KeyCode::ArrowUp), "ArrowUp");
}

}  // namespace
