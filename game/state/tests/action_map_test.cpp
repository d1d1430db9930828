/*
 * Tests the game's action map and the camera look that runs on it. The ActionMap tests compare
 * built bindings with exact lists and check that a broken map is refused. The LookControl tests
 * call look_control through LookFixture, which first passes held keys, buttons and pointer motion
 * through the controls layer. The HUD, mouse look and survival slots are shared between tests, so
 * the fixture resets them when built, and a test must set them after that point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <array>

#include "fw/testing/fatal.hpp"
#include "kelvo/engine/controls/controls_update.hpp"
#include "kelvo/game/state/action_map.hpp"
#include "kelvo/game/state/handlers.hpp"
#include "kelvo/game/state/look_control.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {
namespace {

namespace ec = engine::controls;
using fw::KeyCode;

// The sources of a binding list that are single buttons, in order.
std::vector<ec::ButtonSource> button_sources(const std::vector<ec::InputBinding>& bindings) {
  std::vector<ec::ButtonSource> out;
  for (const ec::InputBinding& b : bindings)
    if (const auto* button = std::get_if<ec::ButtonBinding>(&b)) out.push_back(button->source);
  return out;
}

// The four-key bindings of a list, each as (left, right, down, up).
std::vector<std::array<ec::ButtonSource, 4>> pads(const std::vector<ec::InputBinding>& bindings) {
  std::vector<std::array<ec::ButtonSource, 4>> out;
  for (const ec::InputBinding& b : bindings)
    if (const auto* pad = std::get_if<ec::ButtonPadBinding>(&b)) out.push_back({pad->left, pad->right, pad->down, pad->up});
  return out;
}

TEST(ActionMap, arrow_keys_move_from_walking_to_looking_and_22_buttons_join) {
  const ActionBindings map = build_game_action_map(ActionBindings::defaults());
  EXPECT_EQ(map.actions.size(), 7u + 22u);
  using Pad = std::array<ec::ButtonSource, 4>;
  const auto& move = map.actions.at("move").bindings;
  // pads skips bindings of other kinds, so the size check is what catches an extra one.
  ASSERT_EQ(move.size(), 2u);
  EXPECT_EQ(pads(move), (std::vector<Pad>{{KeyCode::KeyA, KeyCode::KeyD, KeyCode::KeyS, KeyCode::KeyW}}));
  EXPECT_TRUE(std::holds_alternative<ec::AnalogStickBinding>(move[1]));
  const auto& look_rate = map.actions.at("look_rate").bindings;
  ASSERT_EQ(look_rate.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ec::AnalogStickBinding>(look_rate[0]));
  // ArrowUp sits in the down place of the pad, which makes its rate negative. look_control
  // subtracts that from the pitch, so the arrow still looks up.
  EXPECT_EQ(pads(look_rate),
            (std::vector<Pad>{{KeyCode::ArrowLeft, KeyCode::ArrowRight, KeyCode::ArrowUp, KeyCode::ArrowDown}}));
  EXPECT_EQ(button_sources(map.actions.at("weapon_aim").bindings),
            (std::vector<ec::ButtonSource>{KeyCode::KeyZ, fw::MouseButton::Right}));
  EXPECT_EQ(map.actions.at("sit").bindings.size(), 3u);
  EXPECT_EQ(map.actions.at("aim").kind, ec::ActionKind::Button);
  EXPECT_EQ(button_sources(map.actions.at("quality_ultra").bindings), (std::vector<ec::ButtonSource>{KeyCode::Digit6}));
  for (const GameButton& b : game_buttons()) EXPECT_EQ(map.actions.at(std::string(b.name)).kind, ec::ActionKind::Button);
  // A game button of an existing name replaces it.
  ActionBindings base = ActionBindings::defaults();
  base.actions["drag"] = ec::ActionSpec{.bindings = {ec::PointerMotionBinding{}}, .kind = ec::ActionKind::Delta};
  EXPECT_EQ(build_game_action_map(base).actions.at("drag").kind, ec::ActionKind::Button);
}

TEST(ActionMap, the_installed_map_passes_the_layer_and_a_broken_one_stops) {
  EXPECT_EQ(ec::validate_bindings(build_game_action_map(ActionBindings::defaults())), std::nullopt);
  const ec::Controls installed = install_action_map();
  EXPECT_EQ(installed.bindings.actions.size(), 29u);
  EXPECT_EQ(installed.states.size(), 29u);
  ActionBindings broken = build_game_action_map(ActionBindings::defaults());
  // Pointer motion cannot feed a button action, so this one extra binding makes the whole map
  // invalid.
  broken.actions["drag"].bindings.push_back(ec::PointerMotionBinding{});
  EXPECT_EQ(ec::validate_bindings(broken), std::optional<std::string_view>(ec::ERR_TYPE_MISMATCH));
  EXPECT_FATAL((void)make_player_controls(broken), "Invalid Kelvo action map");
  // The check above covers the message; this second call catches the exception to read its detail.
  // If it did not throw, the body below would be skipped, so the two belong together.
  try {
    (void)make_player_controls(broken);
  } catch (const fw::Fatal& f) {
    EXPECT_EQ(f.detail(), ec::ERR_TYPE_MISMATCH);
  }
}

// Look control on the installed map, fed each frame through the controls
// layer from held keys and mouse buttons and the pointer motion of the frame.
struct LookFixture {
  ec::Controls controls = install_action_map();
  fw::ButtonInput<KeyCode> keys;
  fw::ButtonInput<fw::MouseButton> mouse;
  fw::Vec2 motion{0.0f, 0.0f};
  ec::InputCapture capture;
  ec::Suppressed suppressed;
  // Starting at 1 leaves room on both sides, so small turns can be compared without the yaw
  // wrapping at zero.
  LookDrive drive{.camera_yaw = 1.0f};
  TouchDrive touch;
  LookMemory memory;
  LookInput input{.dt = 1.0f / 60.0f, .touches_began = {}, .touches_pressed = {}, .keys = {}, .physical_width = 1000.0f, .scale_factor_override = {}};
  // These vectors own the touches that the spans in input view. frame sets the spans again before
  // each call, because filling a vector may move its storage. New touches last one frame, while
  // pressed ones stay until a test replaces them.
  std::vector<TouchPoint> began;
  std::vector<TouchPoint> pressed;

  // Clears what an earlier test may have left in the slots, such as a survival mode still switched
  // on.
  LookFixture() {
    MOUSE_LOOK.take();
    HUD_VIEW.set(HudView{});
    SURVIVAL_MODE.set(false);
  }
  void hold(std::initializer_list<KeyCode> held) {
    for (KeyCode k : held) keys.press(k);
  }
  // Runs one frame in the order look_control depends on: the controls layer updates the actions
  // first, then the look reads them. Motion is zeroed afterwards, so it counts for a single frame.
  void frame() {
    ec::Controls* list[] = {&controls};
    ec::update_controls_step(capture, suppressed, ec::CaptureInput{.windows = {}, .keys = &keys, .mouse = &mouse, .gamepads = {}, .wheel_events = {}}, motion, list);
    // Clearing leaves held buttons held: the drag test presses the mouse button once and still
    // drags a frame later.
    keys.clear();
    mouse.clear();
    motion = fw::Vec2{0.0f, 0.0f};
    input.touches_began = began;
    input.touches_pressed = pressed;
    look_control(input, controls, drive, touch, memory);
    began.clear();
  }
};

// The turn at full deflection over the longest frame that counts, 0.102 radians.
constexpr float STEP = 1.7f * 0.06f;

TEST(LookControl, scenario_table_with_keys) {
  struct Case {
    const char* name;
    std::initializer_list<KeyCode> keys;
    float dt;
    bool driving;
    float want_yaw_change;
    float want_pitch_change;
  };
  const Case cases[] = {
      {"ArrowUp raises the pitch", {KeyCode::ArrowUp}, 0.1f, false, 0.0f, STEP},
      {"ArrowDown lowers it", {KeyCode::ArrowDown}, 0.06f, false, 0.0f, -STEP},
      {"ArrowLeft raises the yaw", {KeyCode::ArrowLeft}, 0.06f, false, STEP, 0.0f},
      {"a long frame turns as 0.06 s does", {KeyCode::ArrowRight}, 0.5f, false, -STEP, 0.0f},
      {"KeyW does not look", {KeyCode::KeyW}, 0.06f, false, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    LookFixture f;
    // From 0.2 the pitch can move by STEP either way without meeting a limit.
    f.drive.camera_pitch = 0.2f;
    f.hold(c.keys);
    f.input.dt = c.dt;
    f.frame();
    EXPECT_NEAR(f.drive.camera_yaw - 1.0f, c.want_yaw_change, 1e-6f) << c.name;
    EXPECT_NEAR(f.drive.camera_pitch - 0.2f, c.want_pitch_change, 1e-6f) << c.name;
    // The stored rate is the plain deflection, before turning speed and frame time are applied.
    EXPECT_EQ(f.drive.look_rate, f.controls.action("look_rate").value) << c.name;
  }
}

TEST(LookControl, mouse_turns_only_while_dragging_and_is_not_saved) {
  // 100 by 50 pixels of pointer motion: (0.3, 0.15) at the map's 0.003.
  LookFixture f;
  f.motion = fw::Vec2{100.0f, 50.0f};
  f.frame();
  EXPECT_EQ(f.drive.camera_yaw, 1.0f);
  // Pressing without new motion must not move the camera: the motion of the frame before was taken
  // and dropped, not kept for the drag.
  f.mouse.press(fw::MouseButton::Left);
  f.frame();
  EXPECT_EQ(f.drive.camera_yaw, 1.0f);
  f.motion = fw::Vec2{100.0f, 50.0f};
  f.frame();
  EXPECT_FLOAT_EQ(f.drive.camera_yaw, 0.7f);
  EXPECT_FLOAT_EQ(f.drive.camera_pitch, -0.15f);
}

TEST(LookControl, touches_become_stick_then_look_then_are_ignored) {
  LookFixture f;
  // The first two touches are both on the left half. The first takes the stick, so the second
  // falls to looking, and the third finds both roles taken.
  f.began = {{1, {400, 300}}, {2, {100, 300}}, {3, {900, 300}}};
  f.pressed = f.began;
  f.frame();
  EXPECT_TRUE(f.touch.move_present);
  EXPECT_EQ(f.touch.move_id, 1u);
  EXPECT_TRUE(f.touch.look_present);
  EXPECT_EQ(f.touch.look_id, 2u);
  EXPECT_EQ(f.touch.stick, (fw::Vec2{0.0f, 0.0f}));

  // Drag the stick 200 px right (radius 84: clamped to length 1) and the
  // look touch 50 px up.
  f.pressed = {{1, {600, 300}}, {2, {100, 250}}, {3, {900, 300}}};
  f.frame();
  EXPECT_EQ(f.touch.stick, (fw::Vec2{1.0f, 0.0f}));
  EXPECT_FLOAT_EQ(f.drive.camera_pitch, 50 * 0.004f);

  // The stick touch lifts: the stick returns to zero.
  f.pressed = {{2, {100, 250}}};
  f.frame();
  EXPECT_FALSE(f.touch.move_present);
  EXPECT_EQ(f.touch.stick, (fw::Vec2{0.0f, 0.0f}));

  // On a 200-pixel-wide window the radius is 38.
  LookFixture narrow;
  narrow.input.physical_width = 400.0f;
  narrow.input.scale_factor = 2.0f;
  narrow.began = {{7, {10, 10}}};
  narrow.pressed = narrow.began;
  narrow.frame();
  // 0.16 × 200 is 32, which is raised to 38, so a drag of 19 pixels gives half deflection.
  narrow.pressed = {{7, {29, 10}}};
  narrow.frame();
  EXPECT_FLOAT_EQ(narrow.touch.stick.x, 0.5f);
}

TEST(LookControl, touch_look_mode_takes_every_touch_for_looking_and_keys_for_rate) {
  LookFixture f;
  HUD_VIEW.update([](HudView& v) { v.walk_ui[4] = true; });
  // This touch is on the left half, where it would become the stick outside this mode.
  f.began = {{1, {10, 10}}};
  f.pressed = f.began;
  f.input.keys.key_x = true;
  f.input.keys.key_f = true;
  f.input.dt = 0.06f;
  f.frame();
  EXPECT_FALSE(f.touch.move_present);
  EXPECT_TRUE(f.touch.look_present);
  EXPECT_EQ(f.drive.look_rate, (fw::Vec2{1.0f, -1.0f}));
  EXPECT_NEAR(f.drive.camera_yaw, 1.0f - STEP, 1e-6f);
  // The keys stay set, so the zero rate in the next frame comes from driving alone.
  f.drive.driving = true;
  f.frame();
  EXPECT_EQ(f.drive.look_rate, (fw::Vec2{0.0f, 0.0f}));
}

TEST(LookControl, angles_stay_within_their_ranges) {
  LookFixture f;
  f.mouse.press(fw::MouseButton::Left);
  // 700/3 pixels at 0.003 is 0.7 radians a frame, so 100 frames wrap the yaw about eleven times.
  // The pitch rises by 0.3 a frame until it meets its limit.
  for (int i = 0; i < 100; ++i) {
    f.motion = fw::Vec2{700.0f / 3.0f, -100.0f};
    f.frame();
    EXPECT_GE(f.drive.camera_yaw, 0.0f);
    EXPECT_LT(f.drive.camera_yaw, 2.0f * std::numbers::pi_v<float>);
  }
  EXPECT_EQ(f.drive.camera_pitch, 1.48f);
  f.motion = fw::Vec2{0.0f, 5000.0f / 3.0f};
  f.frame();
  EXPECT_EQ(f.drive.camera_pitch, -0.75f);

  f.drive.driving = true;
  // Moves both angles by 3 radians, far past the driving limits of 1.35 for the offset and 0.6 for
  // the pitch.
  f.motion = fw::Vec2{-1000.0f, -1000.0f};
  f.frame();
  EXPECT_EQ(f.drive.camera_pitch, 0.6f);
  EXPECT_EQ(f.drive.look_offset, 1.35f);
  // 200 frames are 3.3 seconds, which shrinks the offset by a factor of about 80,000.
  for (int i = 0; i < 200; ++i) f.frame();
  EXPECT_LT(std::fabs(f.drive.look_offset), 0.01f);
}

TEST(LookControl, headlamps_press_waits_while_walking_is_suspended) {
  LookFixture f;
  HUD_VIEW.update([](HudView& v) { v.walk_ui[0] = true; });
  // Set beforehand, as is the 9 below, so that a reset can be told from a value that was zero
  // already.
  f.touch.move_present = true;
  f.hold({KeyCode::KeyL});
  f.drive.after_headlamps = 9;
  f.frame();
  EXPECT_FALSE(f.drive.headlamps);
  EXPECT_EQ(f.touch, TouchDrive{});
  EXPECT_EQ(f.controls.action("headlamps").presses, 1u);
  // With the key up, the toggle in the next frame can come just from the press that was kept.
  f.keys.release(KeyCode::KeyL);
  HUD_VIEW.update([](HudView& v) { v.walk_ui[0] = false; });
  f.frame();
  EXPECT_TRUE(f.drive.headlamps);
  EXPECT_EQ(f.drive.after_headlamps, 0);
}

TEST(LookControl, forwarded_hud_look_is_eased_in_and_never_lost) {
  LookFixture f;
  HUD_VIEW.update([](HudView& v) { v.walk_ui[3] = true; });
  f.drive.camera_pitch = 0.0f;
  MOUSE_LOOK.set(MouseLook{0.0f, -0.5f});
  f.frame();
  // One frame lets through about 88% of the 0.5, so roughly 0.44; the remainder follows in later
  // frames.
  const float first = f.drive.camera_pitch;
  EXPECT_GT(first, 0.0f);
  EXPECT_LT(first, 0.5f);
  for (int i = 0; i < 60; ++i) f.frame();
  EXPECT_NEAR(f.drive.camera_pitch, 0.5f, 1e-4f);
  // The HUD stops forwarding: what was pending is dropped.
  MOUSE_LOOK.set(MouseLook{0.0f, -0.5f});
  HUD_VIEW.update([](HudView& v) { v.walk_ui[3] = false; });
  f.frame();
  EXPECT_NEAR(f.drive.camera_pitch, 0.5f, 1e-4f);
}

TEST(LookControl, camera_turns_toward_the_walk_direction) {
  LookFixture f;
  f.drive.camera_yaw = 0.0f;
  set_walk_ui(1.0f, 0.0f, 0);  // a = atan2(1, 0) = π/2
  f.input.dt = 0.06f;
  f.frame();
  EXPECT_TRUE(f.touch.heading_latched);
  // The heading keeps the yaw from before the turn, as there was no look input to shift it. The
  // eased step would be about 0.35, so the cap decides here, and the negative yaw wraps to just
  // below 2π.
  EXPECT_EQ(f.touch.heading, 0.0f);
  // e = 0 - π/2 - 0: the yaw steps by at most 2.8 × 0.06 toward -π/2.
  EXPECT_NEAR(f.drive.camera_yaw, 2.0f * std::numbers::pi_v<float> - 2.8f * 0.06f, 1e-5f);
  SURVIVAL_MODE.set(true);
  f.frame();
  EXPECT_FALSE(f.touch.heading_latched);
}

}  // namespace
}  // namespace kelvo::game
