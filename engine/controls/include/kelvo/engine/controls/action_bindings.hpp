#pragma once
// Binding sets: action names mapped to an action kind and the bindings to
// keyboard keys, mouse buttons, pointer motion, the wheel and gamepad buttons,
// sticks and triggers that drive them.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "fw/input/gamepad.hpp"
#include "fw/input/key_code.hpp"
#include "fw/input/mouse.hpp"

namespace kelvo::engine::controls {

// What kind of value an action carries.
enum class ActionKind : std::uint8_t {
  Button = 0,    // x is 1.0 while held; y 0
  Scalar = 1,    // signed x, normally -1..1
  AxisPair = 2,  // direction, magnitude at most 1
  Delta = 3,     // this frame's movement; also accumulates until taken
};

// A physical key, a mouse button, or a digital button of the bound gamepad.
using ButtonSource = std::variant<fw::KeyCode, fw::MouseButton, fw::GamepadButton>;

struct ButtonBinding {
  ButtonSource source;
};
struct ChordBinding {
  std::vector<ButtonSource> sources;  // 1..8
};
struct ButtonAxisBinding {
  ButtonSource negative;
  ButtonSource positive;
};
struct ButtonPadBinding {
  ButtonSource left, right, down, up;
};
struct AnalogAxisBinding {
  fw::GamepadAxis axis;
  float dead_zone = 0.0f;  // 0 <= dead_zone < 0.95
  bool invert = false;
};
struct AnalogStickBinding {
  fw::GamepadAxis x_axis;
  fw::GamepadAxis y_axis;
  float dead_zone = 0.0f;
  bool invert_y = false;
};
// A gamepad button read as an analog value, for example trigger pressure.
struct AnalogButtonBinding {
  fw::GamepadButton button;
  float dead_zone = 0.0f;
};
struct PointerMotionBinding {
  float scale_x = 1.0f;  // magnitude at most 100
  float scale_y = 1.0f;
};
struct WheelBinding {
  float scale_x = 1.0f;
  float scale_y = 1.0f;
};

using InputBinding = std::variant<ButtonBinding, ChordBinding, ButtonAxisBinding, ButtonPadBinding, AnalogAxisBinding,
                                  AnalogStickBinding, AnalogButtonBinding, PointerMotionBinding, WheelBinding>;

// The only action kind an action using this binding may have.
ActionKind binding_kind(const InputBinding& binding);

struct ActionSpec {
  std::vector<InputBinding> bindings;  // evaluated in list order
  ActionKind kind = ActionKind::Button;
};

struct ActionBindings {
  static constexpr std::uint32_t VERSION = 1;
  static constexpr std::size_t MAX_ACTIONS = 128;
  static constexpr std::size_t MAX_NAME_BYTES = 128;
  static constexpr std::size_t MAX_BINDINGS = 16;
  static constexpr std::size_t MAX_CHORD_SOURCES = 8;

  // Ordered by the bytes of the name (std::string compares like memcmp).
  std::map<std::string, ActionSpec> actions;
  std::uint32_t version = VERSION;

  // The built-in set: "aim", "interact", "jump", "look_delta", "look_rate",
  // "move", "zoom".
  static ActionBindings defaults();
};

}  // namespace kelvo::engine::controls
