#pragma once
// Gamepads are entities with a Gamepad component. The backend spawns the
// entity, then writes GamepadConnectionEvent and raw button/axis messages;
// gamepad_event_processing_system turns them into the component's state.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/world.hpp"
#include "fw/input/button_input.hpp"
#include "fw/math/vec2.hpp"

namespace fw {

enum class GamepadButtonKind : std::uint8_t {
  South, East, North, West, C, Z,
  LeftTrigger, LeftTrigger2, RightTrigger, RightTrigger2,
  Select, Start, Mode, LeftThumb, RightThumb,
  DPadUp, DPadDown, DPadLeft, DPadRight,
  Other,
};

struct GamepadButton {
  GamepadButtonKind kind = GamepadButtonKind::South;
  std::uint8_t other = 0;  // only for Other
  static constexpr GamepadButton of(GamepadButtonKind k) noexcept { return {k, 0}; }
  static constexpr GamepadButton Other(std::uint8_t n) noexcept { return {GamepadButtonKind::Other, n}; }
  friend constexpr bool operator==(GamepadButton, GamepadButton) noexcept = default;
  friend constexpr auto operator<=>(GamepadButton, GamepadButton) noexcept = default;
};

enum class GamepadAxisKind : std::uint8_t { LeftStickX, LeftStickY, LeftZ, RightStickX, RightStickY, RightZ, Other };

struct GamepadAxis {
  GamepadAxisKind kind = GamepadAxisKind::LeftStickX;
  std::uint8_t other = 0;
  static constexpr GamepadAxis of(GamepadAxisKind k) noexcept { return {k, 0}; }
  static constexpr GamepadAxis Other(std::uint8_t n) noexcept { return {GamepadAxisKind::Other, n}; }
  friend constexpr bool operator==(GamepadAxis, GamepadAxis) noexcept = default;
  friend constexpr auto operator<=>(GamepadAxis, GamepadAxis) noexcept = default;
};

// An analog reading is keyed by an axis or by a button (trigger pressure).
using GamepadInput = std::variant<GamepadAxis, GamepadButton>;

// Analog readings in insertion order. Values are clamped to -1..1 on the way
// in; a reading that is not finite (NaN or infinite) is stored as 0, so a
// faulty driver's infinity never reads as full deflection.
class GamepadAnalog {
public:
  void set(GamepadInput input, float value);
  std::optional<float> get(GamepadInput input) const;
  void remove(GamepadInput input);
  const std::vector<std::pair<GamepadInput, float>>& all() const noexcept { return values_; }

private:
  std::vector<std::pair<GamepadInput, float>> values_;
};

struct Gamepad {
  std::string name;
  std::optional<std::uint16_t> vendor_id, product_id;
  ButtonInput<GamepadButton> digital;
  GamepadAnalog analog;

  bool pressed(GamepadButton b) const { return digital.pressed(b); }
  bool just_pressed(GamepadButton b) const { return digital.just_pressed(b); }
  bool just_released(GamepadButton b) const { return digital.just_released(b); }
  std::optional<float> get(GamepadInput i) const { return analog.get(i); }
  Vec2 left_stick() const;
  Vec2 right_stick() const;
};

// When a button's analog value counts as pressed and released again; the
// gap between the two keeps a trigger at the threshold from chattering.
struct GamepadButtonSettings {
  float press_threshold = 0.75f;
  float release_threshold = 0.65f;
};

struct GamepadConnected {
  std::string name;
  std::optional<std::uint16_t> vendor_id, product_id;
};
struct GamepadDisconnected {};

struct GamepadConnectionEvent {
  Entity gamepad;
  std::variant<GamepadConnected, GamepadDisconnected> connection;
  bool connected() const noexcept { return std::holds_alternative<GamepadConnected>(connection); }
};

struct RawGamepadButtonChangedEvent {
  Entity gamepad;
  GamepadButton button;
  float value = 0.0f;  // 0..1
};

struct RawGamepadAxisChangedEvent {
  Entity gamepad;
  GamepadAxis axis;
  float value = 0.0f;  // -1..1
};

// Clears each gamepad's just-states, then applies connections (adds or
// removes Gamepad) and raw changes in message order. Messages for an entity
// that is dead or not a connected gamepad are dropped.
void gamepad_event_processing_system(World& world);

}  // namespace fw
