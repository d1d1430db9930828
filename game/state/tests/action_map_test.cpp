#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "kelvo/game/state/action_map.hpp"
#include "kelvo/game/state/handlers.hpp"
#include "kelvo/game/state/look_control.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {
namespace {

TEST(ActionMap, arrow_keys_move_from_walking_to_looking_and_22_buttons_join) {
  const ActionBindings map = build_game_action_map(default_action_bindings());
  EXPECT_EQ(map.size(), 7u + 22u);
  EXPECT_EQ(map.at("move").bindings,
            (std::vector<Binding>{FourKeys{{"KeyA", "KeyD", "KeyS", "KeyW"}}, StickBinding{GamepadStick::Left, 0.15f}}));
  EXPECT_EQ(map.at("look_rate").bindings,
            (std::vector<Binding>{StickBinding{GamepadStick::Right, 0.15f},
                                  FourKeys{{"ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"}}}));
  EXPECT_EQ(map.at("weapon_aim").bindings,
            (std::vector<Binding>{ButtonSource{KeySource{"KeyZ"}}, ButtonSource{MouseButton::Right}}));
  EXPECT_EQ(map.at("sit").bindings.size(), 3u);
  EXPECT_EQ(map.at("aim").kind, ActionKind::Button);
  EXPECT_EQ(map.at("quality_ultra").bindings, (std::vector<Binding>{ButtonSource{KeySource{"Digit6"}}}));
  // A game button of an existing name replaces it.
  ActionBindings base = default_action_bindings();
  base["drag"] = ActionDef{ActionKind::Delta, {}};
  EXPECT_EQ(build_game_action_map(base).at("drag").kind, ActionKind::Button);
}

TEST(ActionMap, the_installed_map_passes_the_check_and_a_broken_one_stops) {
  EXPECT_EQ(check_action_bindings(install_action_map()), std::nullopt);
  ActionBindings broken = build_game_action_map(default_action_bindings());
  broken["drag"].bindings.clear();
  EXPECT_EQ(check_action_bindings(broken), std::optional<std::string>("action `drag` has no bindings"));
  broken["drag"].bindings.push_back(FourKeys{{"KeyA", "KeyB", "KeyC", "KeyD"}});
  EXPECT_TRUE(check_action_bindings(broken).has_value());
}

// Evaluates a four-key binding of the map for the keys held (the controls
// layer's job; enough here to drive look control from synthetic keys).
fw::Vec2 rate_from_keys(const ActionBindings& map, const std::set<std::string>& held) {
  fw::Vec2 v{0.0f, 0.0f};
  for (const Binding& b : map.at("look_rate").bindings) {
    if (const FourKeys* k = std::get_if<FourKeys>(&b)) {
      v.x += (held.contains(k->keys[1]) ? 1.0f : 0.0f) - (held.contains(k->keys[0]) ? 1.0f : 0.0f);
      v.y += (held.contains(k->keys[3]) ? 1.0f : 0.0f) - (held.contains(k->keys[2]) ? 1.0f : 0.0f);
    }
  }
  return v;
}

struct LookFixture {
  LookControls controls;
  LookDrive drive{.camera_yaw = 1.0f};
  TouchDrive touch;
  LookMemory memory;
  LookInput input{.dt = 1.0f / 60.0f, .physical_width = 1000.0f};
  std::vector<TouchPoint> began;
  std::vector<TouchPoint> pressed;

  LookFixture() {
    MOUSE_LOOK.take();
    HUD_VIEW.set(HudView{});
    SURVIVAL_MODE.set(false);
  }
  void frame() {
    input.touches_began = began;
    input.touches_pressed = pressed;
    look_control(input, controls, drive, touch, memory);
    began.clear();
  }
};

constexpr float STEP = 1.7f * 0.06f;

TEST(LookControl, scenario_table_with_keys) {
  const ActionBindings map = build_game_action_map(default_action_bindings());
  struct Case {
    const char* name;
    std::set<std::string> keys;
    float dt;
    bool driving;
    float want_yaw_change;
    float want_pitch_change;
  };
  const Case cases[] = {
      {"ArrowUp raises the pitch", {"ArrowUp"}, 0.1f, false, 0.0f, STEP},
      {"ArrowDown lowers it", {"ArrowDown"}, 0.06f, false, 0.0f, -STEP},
      {"ArrowLeft raises the yaw", {"ArrowLeft"}, 0.06f, false, STEP, 0.0f},
      {"a long frame turns as 0.06 s does", {"ArrowRight"}, 0.5f, false, -STEP, 0.0f},
      {"KeyW does not look", {"KeyW"}, 0.06f, false, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    LookFixture f;
    f.drive.camera_pitch = 0.2f;
    f.controls.look_rate = rate_from_keys(map, c.keys);
    f.input.dt = c.dt;
    f.frame();
    EXPECT_NEAR(f.drive.camera_yaw - 1.0f, c.want_yaw_change, 1e-6f) << c.name;
    EXPECT_NEAR(f.drive.camera_pitch - 0.2f, c.want_pitch_change, 1e-6f) << c.name;
    EXPECT_EQ(f.drive.look_rate, f.controls.look_rate) << c.name;
  }
}

TEST(LookControl, mouse_turns_only_while_dragging_and_is_not_saved) {
  LookFixture f;
  f.controls.look_delta = fw::Vec2{0.1f, 0.05f};
  f.frame();
  EXPECT_EQ(f.drive.camera_yaw, 1.0f);
  f.controls.drag_pressed = true;
  f.frame();
  EXPECT_EQ(f.drive.camera_yaw, 1.0f);
  f.controls.look_delta = fw::Vec2{0.1f, 0.05f};
  f.frame();
  EXPECT_FLOAT_EQ(f.drive.camera_yaw, 0.9f);
  EXPECT_FLOAT_EQ(f.drive.camera_pitch, -0.05f);
}

TEST(LookControl, touches_become_stick_then_look_then_are_ignored) {
  LookFixture f;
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
  narrow.pressed = {{7, {29, 10}}};
  narrow.frame();
  EXPECT_FLOAT_EQ(narrow.touch.stick.x, 0.5f);
}

TEST(LookControl, touch_look_mode_takes_every_touch_for_looking_and_keys_for_rate) {
  LookFixture f;
  HUD_VIEW.update([](HudView& v) { v.walk_ui[4] = true; });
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
  f.drive.driving = true;
  f.frame();
  EXPECT_EQ(f.drive.look_rate, (fw::Vec2{0.0f, 0.0f}));
}

TEST(LookControl, angles_stay_within_their_ranges) {
  LookFixture f;
  f.controls.drag_pressed = true;
  for (int i = 0; i < 100; ++i) {
    f.controls.look_delta = fw::Vec2{0.7f, -0.3f};
    f.frame();
    EXPECT_GE(f.drive.camera_yaw, 0.0f);
    EXPECT_LT(f.drive.camera_yaw, 2.0f * std::numbers::pi_v<float>);
  }
  EXPECT_EQ(f.drive.camera_pitch, 1.48f);
  f.controls.look_delta = fw::Vec2{0.0f, 5.0f};
  f.frame();
  EXPECT_EQ(f.drive.camera_pitch, -0.75f);

  f.drive.driving = true;
  f.controls.look_delta = fw::Vec2{-3.0f, -3.0f};
  f.frame();
  EXPECT_EQ(f.drive.camera_pitch, 0.6f);
  EXPECT_EQ(f.drive.look_offset, 1.35f);
  for (int i = 0; i < 200; ++i) f.frame();
  EXPECT_LT(std::fabs(f.drive.look_offset), 0.01f);
}

TEST(LookControl, headlamps_press_waits_while_walking_is_suspended) {
  LookFixture f;
  HUD_VIEW.update([](HudView& v) { v.walk_ui[0] = true; });
  f.touch.move_present = true;
  f.controls.headlamps_presses = 1;
  f.drive.after_headlamps = 9;
  f.frame();
  EXPECT_FALSE(f.drive.headlamps);
  EXPECT_EQ(f.touch, TouchDrive{});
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
  EXPECT_EQ(f.touch.heading, 0.0f);
  // e = 0 - π/2 - 0: the yaw steps by at most 2.8 × 0.06 toward -π/2.
  EXPECT_NEAR(f.drive.camera_yaw, 2.0f * std::numbers::pi_v<float> - 2.8f * 0.06f, 1e-5f);
  SURVIVAL_MODE.set(true);
  f.frame();
  EXPECT_FALSE(f.touch.heading_latched);
}

}  // namespace
}  // namespace kelvo::game
