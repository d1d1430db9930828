#pragma once
// Whether the game may take input this frame, and from which devices. Held
// keys, buttons and gamepads are suppressed when capture is lost or a device
// is blocked, and stay suppressed until let go, so a key held across a focus
// change never fires an action by itself when input comes back.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>

#include "fw/ecs/entity.hpp"
#include "fw/input/button_input.hpp"
#include "fw/input/gamepad.hpp"
#include "fw/input/key_code.hpp"
#include "fw/input/mouse.hpp"
#include "fw/math/vec2.hpp"

namespace kelvo::engine::controls {

struct InputCapture {
  std::optional<fw::Entity> window;     // governs capture; none: choose one
  float wheel_pixels_per_line = 40.0f;  // not finite or not above 0 counts as 40
  bool enabled = true;
  bool block_keyboard = false;
  bool block_mouse = false;  // buttons, pointer motion and the wheel
  bool block_gamepad = false;
  bool focus_without_window = true;  // focus assumed when no window exists at all
};

struct CaptureSnapshot {
  bool active = false;
  bool block_keyboard = false;
  bool block_mouse = false;
  bool block_gamepad = false;
  std::optional<fw::Entity> window;
  bool operator==(const CaptureSnapshot&) const = default;
};

struct MouseButtonHash {
  std::size_t operator()(fw::MouseButton b) const noexcept {
    return (static_cast<std::size_t>(b.kind) << 16) ^ b.other;
  }
};

struct Suppressed {
  std::optional<CaptureSnapshot> last_state;
  std::unordered_set<fw::KeyCode> keys;
  std::unordered_set<fw::MouseButton, MouseButtonHash> mouse_buttons;
  std::unordered_set<fw::Entity> gamepads;
};

// The analog magnitude below which a gamepad counts as let go.
inline constexpr float GAMEPAD_IDLE_MAGNITUDE = 0.15f;

// No digital button pressed and every analog reading (clamped to -1..1) below
// 0.15 in magnitude; non-finite readings count as below.
bool is_gamepad_idle(const fw::Gamepad& gamepad);

// The views the capture step and the update read of the frame's world.
struct WindowView {
  fw::Entity entity;
  bool focused = true;
  bool primary = false;
};
struct GamepadView {
  fw::Entity entity;
  const fw::Gamepad* gamepad = nullptr;
};

struct CaptureInput {
  std::span<const WindowView> windows;
  const fw::ButtonInput<fw::KeyCode>* keys = nullptr;
  const fw::ButtonInput<fw::MouseButton>* mouse = nullptr;
  std::span<const GamepadView> gamepads;
  std::span<const fw::MouseWheel> wheel_events;  // arrived since the previous frame, in order
};

struct CaptureResult {
  bool active = false;
  bool stable = false;
  bool keyboard_live = false;
  bool mouse_live = false;
  bool gamepads_usable = false;
  fw::Vec2 wheel{};  // in wheel steps
};

// Runs once per frame before any Controls is evaluated.
CaptureResult run_capture_step(const InputCapture& capture, Suppressed& suppressed, const CaptureInput& input);

// Not finite to 0, then clamped to -1e6..1e6.
float clean_input_value(float v);

}  // namespace kelvo::engine::controls
