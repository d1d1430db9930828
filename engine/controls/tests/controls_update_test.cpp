/*
 * Drives the capture step and the controls update frame by frame without an app, using a Rig that
 * holds the devices, windows and settings. A test changes the devices, calls frame() and reads the
 * action states; the Rig keeps Suppressed and Controls between frames, so focus loss, held keys
 * and press counts carry over. The InputCapture tests call run_capture_step or is_gamepad_idle
 * directly. Many tests begin with an empty frame, because a frame without an earlier snapshot is
 * not stable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "kelvo/engine/controls/controls_update.hpp"

namespace kelvo::engine::controls {
namespace {

using fw::Entity;
using fw::GamepadAxis;
using fw::GamepadAxisKind;
using fw::GamepadButton;
using fw::GamepadButtonKind;
using fw::KeyCode;

// A small stand-in for the frame's input world.
struct Rig {
  InputCapture settings;
  Suppressed suppressed;
  fw::ButtonInput<KeyCode> keys;
  fw::ButtonInput<fw::MouseButton> mouse;
  // pads keeps pointers into this store. A deque leaves its elements in place when it grows at the
  // end, where a vector could move them and leave those pointers dangling.
  std::deque<fw::Gamepad> pad_store;
  std::vector<GamepadView> pads;
  // One window, focused and primary, so it governs by default and focus() only has to change this
  // entry.
  std::vector<WindowView> windows{{Entity::from_raw(1, 1), true, true}};
  std::vector<fw::MouseWheel> wheel;
  fw::Vec2 motion{};
  Controls controls = *Controls::make(ActionBindings::defaults());
  CaptureResult last;

  fw::Gamepad& add_pad(std::uint32_t index) {
    pad_store.emplace_back();
    pads.push_back({Entity::from_raw(index, 1), &pad_store.back()});
    return pad_store.back();
  }

  // One frame: update, then the framework's end-of-frame clearing of edges.
  void frame() {
    const CaptureInput in{windows, &keys, &mouse, pads, wheel};
    Controls* list[] = {&controls};
    // Has to run before the controls update, which reads both the result and the freshly updated
    // suppressed sets.
    last = run_capture_step(settings, suppressed, in);
    const ControlsFrame f{&last, &settings, &suppressed, &keys, &mouse, pads,
                          fw::Vec2(clean_input_value(motion.x), clean_input_value(motion.y))};
    for (Controls* c : list) update_one_controls(*c, f);
    // Only the press and release edges go; a held key stays pressed until a test releases it.
    keys.clear();
    mouse.clear();
    for (auto& p : pad_store) p.digital.clear();
    wheel.clear();
    motion = {};
  }
  void focus(bool f) { windows[0].focused = f; }
  ActionState act(std::string_view n) const { return controls.action(n); }
};

TEST(ControlsUpdate, move_combine_rules) {
  Rig r;
  r.frame();
  r.keys.press(KeyCode::KeyW);
  r.frame();
  EXPECT_EQ(r.act("move").value.x, 0.0f);
  EXPECT_EQ(r.act("move").value.y, 1.0f);
  r.keys.press(KeyCode::KeyD);
  r.frame();
  // W and D together point to (1, 1), which is scaled to length 1, giving 1 / sqrt(2) = 0.7071 per
  // axis.
  EXPECT_NEAR(r.act("move").value.x, 0.70710677f, 1e-6f);
  EXPECT_NEAR(r.act("move").value.y, 0.70710677f, 1e-6f);
  r.keys.release(KeyCode::KeyW);
  r.keys.press(KeyCode::KeyA);
  r.keys.press(KeyCode::ArrowUp);
  r.frame();  // A and D cancel in the first pad, the arrow pad wins
  EXPECT_EQ(r.act("move").value.x, 0.0f);
  EXPECT_EQ(r.act("move").value.y, 1.0f);
}

TEST(ControlsUpdate, stick_dead_zone_and_precedence) {
  Rig r;
  fw::Gamepad& pad = r.add_pad(7);
  const GamepadAxis lx = GamepadAxis::of(GamepadAxisKind::LeftStickX);
  const GamepadAxis ly = GamepadAxis::of(GamepadAxisKind::LeftStickY);
  r.frame();
  // The length of (0.1, 0.1) is about 0.141, still inside the 0.15 dead zone.
  pad.analog.set(lx, 0.1f);
  pad.analog.set(ly, 0.1f);
  r.frame();
  EXPECT_EQ(r.act("move").value.y, 0.0f);
  pad.analog.set(lx, 0.0f);
  // Half of the range left above the dead zone: (0.575 - 0.15) / 0.85 = 0.5.
  pad.analog.set(ly, 0.575f);
  r.frame();
  EXPECT_NEAR(r.act("move").value.y, 0.5f, 1e-6f);
  r.keys.press(KeyCode::KeyW);
  // After the dead zone this is about 0.53, shorter than the key's full 1, so W decides.
  pad.analog.set(ly, 0.6f);
  r.frame();
  EXPECT_EQ(r.act("move").value.y, 1.0f);
  pad.analog.set(ly, -1.0f);  // full deflection, equal length, listed later: W stays
  r.frame();
  EXPECT_EQ(r.act("move").value.y, 1.0f);
  EXPECT_EQ(r.controls.active_gamepad, Entity::from_raw(7, 1));
}

TEST(ControlsUpdate, look_rate_inverts_y) {
  Rig r;
  fw::Gamepad& pad = r.add_pad(3);
  pad.analog.set(GamepadAxis::of(GamepadAxisKind::RightStickX), 0.8f);
  pad.analog.set(GamepadAxis::of(GamepadAxisKind::RightStickY), 0.5f);
  // There is no warm-up frame, so this one is not stable, yet the stick is read: a held deflection
  // does not depend on stability.
  r.frame();
  EXPECT_GT(r.act("look_rate").value.x, 0.0f);
  EXPECT_LT(r.act("look_rate").value.y, 0.0f);
}

TEST(ControlsUpdate, look_delta_accumulates_and_zoom_is_never_on) {
  Rig r;
  r.frame();
  for (int i = 0; i < 3; ++i) {
    r.motion = fw::Vec2(100.0f, -50.0f);
    r.frame();
    // 100 counts give 0.3, a factor of 0.003. value covers one frame only, so it is the same in
    // each pass of the loop.
    EXPECT_NEAR(r.act("look_delta").value.x, 0.3f, 1e-6f);
    EXPECT_NEAR(r.act("look_delta").value.y, -0.15f, 1e-6f);
    EXPECT_FALSE(r.act("look_delta").active);
  }
  // Nothing calls take_axis here, so the three frames add up: 3 * 0.3 = 0.9 and 3 * -0.15 = -0.45.
  EXPECT_NEAR(r.act("look_delta").accumulated.x, 0.9f, 1e-5f);
  EXPECT_NEAR(r.act("look_delta").accumulated.y, -0.45f, 1e-5f);
  r.wheel.push_back(fw::MouseWheel{fw::MouseScrollUnit::Line, 0.0f, 1.0f, r.windows[0].entity});
  r.frame();
  EXPECT_EQ(r.act("zoom").value.y, 1.0f);
  EXPECT_FALSE(r.act("zoom").active);
  EXPECT_EQ(r.act("zoom").presses, 0);
}

TEST(ControlsUpdate, tap_counts_one_press_and_one_release) {
  Rig r;
  r.frame();
  r.keys.press(KeyCode::Space);
  // Down and up fall within one frame. The key is no longer held when the frame runs, so the press
  // can only be seen through its edge.
  r.keys.release(KeyCode::Space);
  r.frame();
  const ActionState j = r.act("jump");
  EXPECT_EQ(j.presses, 1);
  EXPECT_EQ(j.releases, 1);
  EXPECT_TRUE(j.just_pressed);
  EXPECT_TRUE(j.just_released);
  EXPECT_FALSE(j.active);
}

TEST(ControlsUpdate, held_button_counts_once_and_presses_saturate) {
  Rig r;
  r.frame();
  r.keys.press(KeyCode::KeyE);
  // The edge is cleared after the first pass, and the other four see a held key without a new
  // press.
  for (int i = 0; i < 5; ++i) r.frame();
  EXPECT_EQ(r.act("interact").presses, 1);
  r.keys.release(KeyCode::KeyE);
  r.frame();
  EXPECT_EQ(r.act("interact").releases, 1);
  EXPECT_TRUE(r.act("interact").just_released);
  // With the press from above this makes 301 presses; the count stops at 255 instead of wrapping
  // to 45.
  for (int i = 0; i < 300; ++i) {
    r.keys.press(KeyCode::KeyE);
    r.frame();
    r.keys.release(KeyCode::KeyE);
    r.frame();
  }
  EXPECT_EQ(r.act("interact").presses, 255);
}

TEST(ControlsUpdate, focus_loss_suppresses_held_keys_until_released) {
  Rig r;
  r.frame();
  r.keys.press(KeyCode::KeyE);
  r.frame();
  EXPECT_EQ(r.act("interact").presses, 1);
  r.keys.press(KeyCode::KeyW);
  // W goes down in the same frame that focus is lost. The capture step adds held keys to the set,
  // so W is caught although no live frame ever saw it.
  r.focus(false);
  r.frame();  // unfocused: pending presses dropped, W suppressed
  EXPECT_EQ(r.act("interact").presses, 0);
  EXPECT_TRUE(r.suppressed.keys.contains(KeyCode::KeyW));
  EXPECT_FALSE(r.last.active);
  r.focus(true);
  // active goes from false to true, so the snapshot differs from the last one and this frame is
  // live but not stable.
  r.frame();
  EXPECT_FALSE(r.last.stable);  // capture changed
  EXPECT_EQ(r.act("move").value.y, 0.0f);
  r.frame();
  EXPECT_TRUE(r.last.stable);
  EXPECT_EQ(r.act("move").value.y, 0.0f);  // still held: still suppressed
  r.keys.release(KeyCode::KeyW);
  // Release tracking finds W up and drops it from the set, which is what lets the next press
  // count.
  r.frame();
  EXPECT_FALSE(r.suppressed.keys.contains(KeyCode::KeyW));
  r.keys.press(KeyCode::KeyW);
  r.frame();
  EXPECT_EQ(r.act("move").value.y, 1.0f);
  EXPECT_EQ(r.act("move").presses, 1);
}

TEST(ControlsUpdate, key_pressed_while_unfocused_is_ignored) {
  Rig r;
  r.focus(false);
  r.frame();
  r.keys.press(KeyCode::KeyE);
  r.frame();
  EXPECT_EQ(r.act("interact").presses, 0);
  r.focus(true);
  // Two frames, so that the second is stable and only the suppression of the held E can keep the
  // action off.
  r.frame();
  r.frame();
  EXPECT_FALSE(r.act("interact").active);
}

TEST(ControlsUpdate, block_keyboard_keeps_mouse) {
  Rig r;
  r.frame();
  // The first frame stores the snapshot and the second matches it, which is the earliest a frame
  // can be stable.
  r.frame();
  EXPECT_TRUE(r.last.stable);
  // The block flags belong to the snapshot, so changing one breaks stability for a frame even
  // though capture stays active. The mouse stays live, and a held button is read in that frame.
  r.settings.block_keyboard = true;
  r.keys.press(KeyCode::KeyW);
  r.mouse.press(fw::MouseButton::Right);
  r.frame();
  EXPECT_FALSE(r.last.stable);
  EXPECT_TRUE(r.act("aim").active);
  EXPECT_EQ(r.act("move").value.y, 0.0f);
  r.frame();
  EXPECT_TRUE(r.last.stable);
}

TEST(ControlsUpdate, gamepad_suppressed_until_idle) {
  Rig r;
  fw::Gamepad& pad = r.add_pad(2);
  const GamepadAxis ly = GamepadAxis::of(GamepadAxisKind::LeftStickY);
  r.frame();
  pad.analog.set(ly, 0.5f);
  r.focus(false);
  r.frame();
  // The set holds whole gamepads, not single axes: one deflected stick mutes the entire pad until
  // all of its inputs are idle.
  EXPECT_TRUE(r.suppressed.gamepads.contains(Entity::from_raw(2, 1)));
  r.focus(true);
  r.frame();
  EXPECT_EQ(r.act("move").value.y, 0.0f);
  pad.analog.set(ly, 0.1f);  // idle below 0.15
  r.frame();
  EXPECT_TRUE(r.suppressed.gamepads.empty());
  pad.analog.set(ly, 0.5f);
  r.frame();
  EXPECT_GT(r.act("move").value.y, 0.0f);
}

TEST(ControlsUpdate, disabled_reads_nothing_and_releases_once) {
  Rig r;
  r.frame();
  r.keys.press(KeyCode::Space);
  r.frame();
  EXPECT_TRUE(r.act("jump").active);
  // Space stays down and capture stays active, so the release comes from switching the controls
  // off. It is reported once, since in the next frame the action is already inactive.
  r.controls.enabled = false;
  r.frame();
  EXPECT_TRUE(r.act("jump").just_released);
  EXPECT_EQ(r.act("jump").presses, 0);
  EXPECT_EQ(r.act("jump").releases, 1);  // counted after the clear
  r.frame();
  EXPECT_FALSE(r.act("jump").just_released);
  EXPECT_EQ(r.act("jump").releases, 0);
}

TEST(ControlsUpdate, gamepad_choice) {
  Rig r;
  r.add_pad(5);
  // Gamepad 9 is not connected. The connected 5 is not used in its place, so nothing is bound.
  r.controls.gamepad = GamepadGiven{Entity::from_raw(9, 1)};
  r.frame();
  EXPECT_FALSE(r.controls.active_gamepad.has_value());
  r.controls.gamepad = GamepadAutomatic{};
  r.add_pad(8);
  r.frame();
  EXPECT_EQ(r.controls.active_gamepad, Entity::from_raw(5, 1));
  r.add_pad(1);  // smaller id connected later: the bound one stays
  r.frame();
  EXPECT_EQ(r.controls.active_gamepad, Entity::from_raw(5, 1));
  r.controls.gamepad = NoGamepad{};
  r.frame();
  EXPECT_FALSE(r.controls.active_gamepad.has_value());
}

TEST(ControlsUpdate, dead_zone_rescale) {
  EXPECT_EQ(rescale_dead_zone(0.15f, 0.15f), 0.0f);
  EXPECT_EQ(rescale_dead_zone(1.0f, 0.15f), 1.0f);
  EXPECT_EQ(rescale_dead_zone(2.0f, 0.15f), 1.0f);
  // 0.575 lies halfway between 0.15 and 1. Input beyond 1 is held at 1, and input at the edge of
  // the dead zone gives 0, so there is no jump there.
  EXPECT_NEAR(rescale_dead_zone(0.575f, 0.15f), 0.5f, 1e-6f);
}

TEST(InputCapture, wheel_steps) {
  struct Case {
    fw::MouseScrollUnit unit;
    float y;
    float ppl;
    float expected;
  };
  // Pixel events are divided by ppl, so 120 / 60 = 2. A zero, negative or NaN ppl falls back to 40
  // and gives 3. Line events ignore ppl, and an infinite amount counts as 0.
  const Case cases[] = {
      {fw::MouseScrollUnit::Pixel, 120.0f, 40.0f, 3.0f}, {fw::MouseScrollUnit::Line, 2.0f, 40.0f, 2.0f},
      {fw::MouseScrollUnit::Pixel, 120.0f, 0.0f, 3.0f},  {fw::MouseScrollUnit::Pixel, 120.0f, -5.0f, 3.0f},
      {fw::MouseScrollUnit::Pixel, 120.0f, std::nanf(""), 3.0f}, {fw::MouseScrollUnit::Pixel, 120.0f, 60.0f, 2.0f},
      {fw::MouseScrollUnit::Line, INFINITY, 40.0f, 0.0f},
  };
  for (const Case& k : cases) {
    InputCapture cap;
    cap.wheel_pixels_per_line = k.ppl;
    Suppressed sup;
    const WindowView w{Entity::from_raw(1, 1), true, true};
    const fw::MouseWheel ev{k.unit, 1.0f, k.y, w.entity};
    // Null keys and mouse are allowed and count as nothing held.
    const CaptureInput in{{&w, 1}, nullptr, nullptr, {}, {&ev, 1}};
    EXPECT_EQ(run_capture_step(cap, sup, in).wheel.y, k.expected);
  }
}

TEST(InputCapture, governing_window) {
  // The flags are focused, then primary. Window 1 has the smallest id but is not primary, so it
  // loses to 2.
  const WindowView ws[] = {{Entity::from_raw(4, 1), true, true},
                           {Entity::from_raw(2, 1), false, true},
                           {Entity::from_raw(1, 1), true, false}};
  InputCapture cap;
  Suppressed sup;
  const fw::MouseWheel evs[] = {{fw::MouseScrollUnit::Line, 0.0f, 1.0f, Entity::from_raw(2, 1)},
                                {fw::MouseScrollUnit::Line, 0.0f, 5.0f, Entity::from_raw(4, 1)}};
  CaptureResult r = run_capture_step(cap, sup, CaptureInput{ws, nullptr, nullptr, {}, evs});
  EXPECT_FALSE(r.active);  // primary 2 (smaller id) governs and is unfocused
  EXPECT_EQ(r.wheel.y, 1.0f);  // the other window's event is skipped
  EXPECT_EQ(sup.last_state->window, Entity::from_raw(2, 1));

  Suppressed none;
  // Without a governing window no event is filtered out, so the wheel adds up to 1 + 5 = 6.
  r = run_capture_step(cap, none, CaptureInput{{}, nullptr, nullptr, {}, evs});
  EXPECT_TRUE(r.active);  // no window at all: focus_without_window
  EXPECT_FALSE(r.stable);  // first frame is never stable
  EXPECT_EQ(r.wheel.y, 6.0f);

  // A set window that is not in the list gives no focus. There is no fallback to the focused
  // primary 4.
  InputCapture gone{.window = Entity::from_raw(77, 1)};
  Suppressed s3;
  EXPECT_FALSE(run_capture_step(gone, s3, CaptureInput{ws, nullptr, nullptr, {}, {}}).active);
}

TEST(InputCapture, gamepad_idle) {
  fw::Gamepad g;
  EXPECT_TRUE(is_gamepad_idle(g));
  g.analog.set(GamepadAxis::of(GamepadAxisKind::LeftStickX), 0.1f);
  // NaN reads as 0 and does not keep the pad busy.
  g.analog.set(GamepadAxis::of(GamepadAxisKind::RightZ), std::nanf(""));
  EXPECT_TRUE(is_gamepad_idle(g));
  // The sign is dropped and the limit itself already counts as in use.
  g.analog.set(GamepadAxis::of(GamepadAxisKind::LeftStickX), -0.15f);
  EXPECT_FALSE(is_gamepad_idle(g));
  fw::Gamepad b;
  b.digital.press(GamepadButton::of(GamepadButtonKind::South));
  EXPECT_FALSE(is_gamepad_idle(b));
}

TEST(ControlsUpdate, infinite_stick_reads_as_centred_and_idle) {
  for (const float raw : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(raw);
    Rig r;
    fw::Gamepad& pad = r.add_pad(7);
    r.frame();
    pad.analog.set(GamepadAxis::of(GamepadAxisKind::LeftStickY), raw);
    r.frame();
    // Clamping alone would read infinity as a full push; it has to give no movement and must not
    // keep the pad suppressed.
    EXPECT_EQ(r.act("move").value.y, 0.0f);
    EXPECT_TRUE(is_gamepad_idle(pad));
  }
}

}  // namespace
}  // namespace kelvo::engine::controls
