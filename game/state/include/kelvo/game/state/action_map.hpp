#pragma once
// The game's action map: the controls layer's built-in actions with two
// rebinds, plus 22 game buttons. Other systems read the actions by name.
//
// STAND-IN: the binding-set records below (ActionBindings and its sources)
// stand for the controls layer's own types until that layer exists; they
// carry exactly what the action map edits. When the controls layer lands,
// `build_game_action_map` keeps its steps and these records go away.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo::game {

// ---- stand-in binding-set records -------------------------------------

enum class ActionKind : std::uint8_t { Button, AxisPair, Delta };
enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class GamepadButton : std::uint8_t { South, West };
enum class GamepadStick : std::uint8_t { Left, Right };

// A physical key by its W3C code value ("KeyA", "Digit1", "ShiftLeft", ...).
struct KeySource {
  std::string code;
  friend bool operator==(const KeySource&, const KeySource&) = default;
};
using ButtonSource = std::variant<KeySource, MouseButton, GamepadButton>;

// Keys for negative x, positive x, negative y, positive y.
struct FourKeys {
  std::array<std::string, 4> keys;
  friend bool operator==(const FourKeys&, const FourKeys&) = default;
};
struct StickBinding {
  GamepadStick stick = GamepadStick::Left;
  float dead_zone = 0.15f;
  friend bool operator==(const StickBinding&, const StickBinding&) = default;
};
struct MouseMotionBinding {
  float scale_x = 0.003f;
  float scale_y = 0.003f;
  friend bool operator==(const MouseMotionBinding&, const MouseMotionBinding&) = default;
};
struct MouseWheelBinding {
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  friend bool operator==(const MouseWheelBinding&, const MouseWheelBinding&) = default;
};
using Binding = std::variant<FourKeys, StickBinding, MouseMotionBinding, MouseWheelBinding, ButtonSource>;

struct ActionDef {
  ActionKind kind = ActionKind::Button;
  std::vector<Binding> bindings;
  friend bool operator==(const ActionDef&, const ActionDef&) = default;
};
// Ordered by action name (exact byte comparison).
using ActionBindings = std::map<std::string, ActionDef, std::less<>>;

// STAND-IN for the controls layer's check of a binding set: an error text
// for a set it would refuse (an action without bindings, or a binding that
// does not fit its action's kind), none for a sound one.
std::optional<std::string> check_action_bindings(const ActionBindings& set);

// The controls layer's built-in set: move, look_rate, look_delta, zoom,
// jump, interact, aim.
ActionBindings default_action_bindings();

// ---- the game's map ------------------------------------------------------

// One game button: its name and its sources in order.
struct GameButton {
  std::string_view name;
  std::vector<ButtonSource> sources;
};
// The 22 game buttons, in the order they are inserted.
const std::vector<GameButton>& game_buttons();

// The built-in set with the arrow keys moved from `move` to `look_rate`
// (ArrowLeft, ArrowRight, ArrowUp, ArrowDown: ArrowUp gives negative y) and
// the 22 game buttons inserted (a button of an existing name replaces it).
ActionBindings build_game_action_map(ActionBindings base);

// The start-up step: the game's map from the built-in set, checked; a
// refused set stops the program with "Invalid Kelvo action map" and the
// layer's error.
ActionBindings install_action_map();

}  // namespace kelvo::game
