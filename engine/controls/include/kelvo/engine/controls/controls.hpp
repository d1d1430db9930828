#pragma once
// The component through which game code reads named input actions.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fw/core/expected.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/vec2.hpp"
#include "kelvo/engine/controls/action_bindings.hpp"

namespace kelvo::engine::controls {

struct ActionState {
  fw::Vec2 value{};        // finite, within -1e6..1e6
  fw::Vec2 accumulated{};  // Delta actions only: sum since the last take_axis
  std::uint8_t presses = 0;   // not yet taken; saturates at 255
  std::uint8_t releases = 0;  // saturates at 255; cleared with presses
  bool active = false;
  bool just_pressed = false;
  bool just_released = false;
};

struct GamepadAutomatic {};
struct GamepadGiven {
  fw::Entity gamepad;
};
struct NoGamepad {};
using GamepadChoice = std::variant<GamepadAutomatic, GamepadGiven, NoGamepad>;

// Validation messages, exactly as returned by Controls::make.
inline constexpr std::string_view ERR_VERSION_BUDGET = "input map version/action budget";
inline constexpr std::string_view ERR_NAME_BINDING_BUDGET = "input action name/binding budget";
inline constexpr std::string_view ERR_CHORD_SIZE = "input chord size";
inline constexpr std::string_view ERR_DEAD_ZONE = "input dead zone";
inline constexpr std::string_view ERR_POINTER_SENSITIVITY = "pointer sensitivity";
inline constexpr std::string_view ERR_TYPE_MISMATCH = "input action/binding type mismatch";

// The first failing check's message, or nothing when the set is valid.
std::optional<std::string_view> validate_bindings(const ActionBindings& bindings);

struct Controls {
  GamepadChoice gamepad = GamepadAutomatic{};
  ActionBindings bindings;
  std::map<std::string, ActionState, std::less<>> states;
  std::optional<fw::Entity> active_gamepad;
  bool keyboard_enabled = true;
  bool mouse_enabled = true;  // buttons, pointer motion and the wheel
  bool enabled = true;        // false: no input at all

  // Validates the set; on failure the set is discarded and the message returned.
  static fw::Expected<Controls, std::string> make(ActionBindings bindings);

  // Copy of the named state; the zero state for an unknown name.
  ActionState action(std::string_view name) const;
  // Consumes one pending press; false when none (or the name is unknown).
  bool take_press(std::string_view name);
  // Returns the accumulated movement and resets it to (0, 0).
  fw::Vec2 take_axis(std::string_view name);
  // Drops pending presses, releases and movement; values and flags stay.
  void clear_pending();
};

}  // namespace kelvo::engine::controls
