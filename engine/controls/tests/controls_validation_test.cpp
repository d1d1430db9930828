/*
 * Feeds action tables to Controls::make and compares the error it returns, covering size budgets,
 * value ranges and which of several errors is reported. The small builders make tables with one
 * action, so a case differs from a valid table in one respect. The last test works on a valid
 * Controls and checks how presses and axis sums are taken out of it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kelvo/engine/controls/controls.hpp"

namespace kelvo::engine::controls {
namespace {

using fw::KeyCode;

ActionBindings one(std::string name, ActionSpec spec) {
  ActionBindings b;
  b.actions[std::move(name)] = std::move(spec);
  return b;
}

// Gives "ok" for a valid table, so success and failure can be compared as plain strings.
std::string error_of(ActionBindings b) {
  auto r = Controls::make(std::move(b));
  return r ? std::string("ok") : r.error();
}

// All n bindings are the same key: repeats are allowed and each one counts towards the budget.
ActionSpec button_action(std::size_t n) {
  ActionSpec s{.bindings = {}, .kind = ActionKind::Button};
  for (std::size_t i = 0; i < n; ++i) s.bindings.push_back(ButtonBinding{KeyCode::KeyA});
  return s;
}

TEST(ControlsValidation, defaults_pass) {
  auto c = Controls::make(ActionBindings::defaults());
  ASSERT_TRUE(c.has_value());
  std::vector<std::string> names;
  for (const auto& [n, s] : c->states) names.push_back(n);
  // The states come out in name order, the order that also decides which error is reported first.
  EXPECT_EQ(names, (std::vector<std::string>{"aim", "interact", "jump", "look_delta", "look_rate", "move", "zoom"}));
  EXPECT_TRUE(c->enabled && c->keyboard_enabled && c->mouse_enabled);
  EXPECT_TRUE(std::holds_alternative<GamepadAutomatic>(c->gamepad));
  EXPECT_FALSE(c->active_gamepad.has_value());
}

TEST(ControlsValidation, budgets) {
  // The limit is 128 bytes, inclusive. Empty names and names with control characters give the same
  // error as a name that is too long.
  EXPECT_EQ(error_of(one(std::string(128, 'a'), button_action(1))), "ok");
  EXPECT_EQ(error_of(one(std::string(129, 'a'), button_action(1))), ERR_NAME_BINDING_BUDGET);
  EXPECT_EQ(error_of(one("", button_action(1))), ERR_NAME_BINDING_BUDGET);
  EXPECT_EQ(error_of(one("a\tb", button_action(1))), ERR_NAME_BINDING_BUDGET);
  // The literal is split because a hex escape takes in all hex digits that follow, and "b" is one.
  EXPECT_EQ(error_of(one("a\xC2\x85" "b", button_action(1))), ERR_NAME_BINDING_BUDGET);  // U+0085
  EXPECT_EQ(error_of(one("a\x7F", button_action(1))), ERR_NAME_BINDING_BUDGET);
  EXPECT_EQ(error_of(one("gr\xC3\xBC\xC3\x9F", button_action(1))), "ok");  // non-control UTF-8
  EXPECT_EQ(error_of(one("a", button_action(16))), "ok");
  EXPECT_EQ(error_of(one("a", button_action(17))), ERR_NAME_BINDING_BUDGET);
  EXPECT_EQ(error_of(one("a", ActionSpec{})), "ok");  // no bindings

  ActionBindings many;
  for (int i = 0; i < 128; ++i) many.actions[fmt::format("a{}", i)] = button_action(1);
  EXPECT_EQ(error_of(many), "ok");
  // The 129th action breaks the table budget, which shares its error with a wrong version, not
  // with the name and binding checks.
  many.actions["z"] = button_action(1);
  EXPECT_EQ(error_of(many), ERR_VERSION_BUDGET);

  for (std::uint32_t v : {0u, 2u}) {
    ActionBindings empty;
    empty.version = v;
    EXPECT_EQ(error_of(empty), ERR_VERSION_BUDGET);
  }
  EXPECT_EQ(error_of(ActionBindings{}), "ok");
}

TEST(ControlsValidation, binding_checks) {
  const float inf = INFINITY, nan = std::nanf("");
  auto chord = [](std::size_t n) {
    // n copies of one key: a chord's size counts entries, not distinct keys, and must be 1 to 8.
    return ActionSpec{.bindings = {ChordBinding{std::vector<ButtonSource>(n, KeyCode::KeyA)}},
                      .kind = ActionKind::Button};
  };
  EXPECT_EQ(error_of(one("a", chord(8))), "ok");
  EXPECT_EQ(error_of(one("a", chord(9))), ERR_CHORD_SIZE);
  EXPECT_EQ(error_of(one("a", chord(0))), ERR_CHORD_SIZE);

  for (float dz : {0.0f, 0.9499f})
    EXPECT_EQ(error_of(one("a", ActionSpec{{AnalogAxisBinding{{}, dz, false}}, ActionKind::Scalar})), "ok");
  // The valid range includes 0 and excludes 0.95. The same bounds hold for axis, stick and button
  // bindings.
  for (float dz : {0.95f, -0.01f, inf, nan}) {
    EXPECT_EQ(error_of(one("a", ActionSpec{{AnalogAxisBinding{{}, dz, false}}, ActionKind::Scalar})), ERR_DEAD_ZONE);
    EXPECT_EQ(error_of(one("a", ActionSpec{{AnalogStickBinding{{}, {}, dz, false}}, ActionKind::AxisPair})),
              ERR_DEAD_ZONE);
    EXPECT_EQ(error_of(one("a", ActionSpec{{AnalogButtonBinding{{}, dz}}, ActionKind::Scalar})), ERR_DEAD_ZONE);
  }
  // The limit applies to the magnitude, so -100 passes as an inverted axis and 0 is accepted too.
  for (float s : {100.0f, -100.0f, 0.0f})
    EXPECT_EQ(error_of(one("a", ActionSpec{{PointerMotionBinding{s, 1.0f}}, ActionKind::Delta})), "ok");
  for (float s : {100.5f, inf, nan}) {
    EXPECT_EQ(error_of(one("a", ActionSpec{{PointerMotionBinding{1.0f, s}}, ActionKind::Delta})),
              ERR_POINTER_SENSITIVITY);
    EXPECT_EQ(error_of(one("a", ActionSpec{{WheelBinding{s, 1.0f}}, ActionKind::Delta})), ERR_POINTER_SENSITIVITY);
  }
}

TEST(ControlsValidation, order_decides_the_message) {
  const ButtonPadBinding pad{KeyCode::KeyA, KeyCode::KeyD, KeyCode::KeyS, KeyCode::KeyW};
  EXPECT_EQ(error_of(one("a", ActionSpec{{pad}, ActionKind::Scalar})), ERR_TYPE_MISMATCH);
  // The first binding's own check wins over a later kind mismatch.
  EXPECT_EQ(error_of(one("a", ActionSpec{{AnalogAxisBinding{{}, 2.0f, false}, pad}, ActionKind::Scalar})),
            ERR_DEAD_ZONE);
  // Two invalid actions: the one whose name sorts first decides.
  ActionBindings two;
  // "b" is inserted first, to show that the name and not the order of insertion decides.
  two.actions["b"] = ActionSpec{{pad}, ActionKind::Scalar};
  two.actions["a"] = ActionSpec{{PointerMotionBinding{500.0f, 1.0f}}, ActionKind::Delta};
  EXPECT_EQ(error_of(two), ERR_POINTER_SENSITIVITY);
}

TEST(Controls, take_press_and_axis) {
  auto c = *Controls::make(ActionBindings::defaults());
  c.states["jump"].presses = 3;
  c.states["look_delta"].accumulated = fw::Vec2(0.9f, -0.45f);
  EXPECT_TRUE(c.take_press("jump"));
  EXPECT_TRUE(c.take_press("jump"));
  EXPECT_TRUE(c.take_press("jump"));
  // Each call takes one press off the count, 3, 2, 1, 0, and the fourth finds none left.
  EXPECT_FALSE(c.take_press("jump"));
  EXPECT_EQ(c.action("jump").presses, 0);
  const fw::Vec2 a = c.take_axis("look_delta");
  EXPECT_EQ(a.x, 0.9f);
  EXPECT_EQ(a.y, -0.45f);
  // The first call returned the sum and reset it, so a second read in a row gets zero.
  const fw::Vec2 b = c.take_axis("look_delta");
  EXPECT_EQ(b.x, 0.0f);
  EXPECT_EQ(b.y, 0.0f);
  EXPECT_FALSE(c.take_press("Jump"));  // no case folding
  // Unknown names are not an error: they read as zero or false.
  EXPECT_EQ(c.take_axis("nope").x, 0.0f);
  const ActionState zero = c.action("nope");
  EXPECT_FALSE(zero.active || zero.just_pressed || zero.just_released);
  EXPECT_EQ(zero.presses, 0);
}

}  // namespace
}  // namespace kelvo::engine::controls
