#pragma once
// Mouse buttons, motion and wheel.

#include <compare>
#include <cstdint>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/input/button_input.hpp"
#include "fw/math/vec2.hpp"

namespace fw {

enum class MouseButtonKind : std::uint8_t { Left, Right, Middle, Back, Forward, Other };

// Left, Right, Middle, Back, Forward or Other(u16) with the backend's number.
struct MouseButton {
  MouseButtonKind kind = MouseButtonKind::Left;
  std::uint16_t other = 0;  // only for Other

  static constexpr MouseButton Other(std::uint16_t n) noexcept { return {MouseButtonKind::Other, n}; }
  static const MouseButton Left, Right, Middle, Back, Forward;
  friend constexpr bool operator==(MouseButton, MouseButton) noexcept = default;
  friend constexpr auto operator<=>(MouseButton, MouseButton) noexcept = default;
};
inline constexpr MouseButton MouseButton::Left{MouseButtonKind::Left, 0};
inline constexpr MouseButton MouseButton::Right{MouseButtonKind::Right, 0};
inline constexpr MouseButton MouseButton::Middle{MouseButtonKind::Middle, 0};
inline constexpr MouseButton MouseButton::Back{MouseButtonKind::Back, 0};
inline constexpr MouseButton MouseButton::Forward{MouseButtonKind::Forward, 0};

struct MouseButtonInput {
  MouseButton button;
  ButtonState state = ButtonState::Pressed;
  Entity window = Entity::PLACEHOLDER;
};

// Raw device motion, not tied to a window or the cursor; units are the
// device's (not pixels), so it keeps working with a locked cursor.
struct MouseMotion {
  Vec2 delta;
};

enum class MouseScrollUnit : std::uint8_t {
  Line,   // wheel notches
  Pixel,  // touch pads and smooth scrolling
};

struct MouseWheel {
  MouseScrollUnit unit = MouseScrollUnit::Line;
  float x = 0.0f;
  float y = 0.0f;
  Entity window = Entity::PLACEHOLDER;
};

// Sum of this frame's MouseMotion deltas; zero in a frame without motion.
struct AccumulatedMouseMotion {
  Vec2 delta;
  friend bool operator==(const AccumulatedMouseMotion&, const AccumulatedMouseMotion&) = default;
};

// Sum of this frame's wheel movement. Mixed units in one frame are summed as
// they come and reported in the unit of the last message.
struct AccumulatedMouseScroll {
  MouseScrollUnit unit = MouseScrollUnit::Line;
  Vec2 delta;
  friend bool operator==(const AccumulatedMouseScroll&, const AccumulatedMouseScroll&) = default;
};

void mouse_button_input_system(ResMut<ButtonInput<MouseButton>> buttons, MessageReader<MouseButtonInput> input);
void accumulate_mouse_motion_system(MessageReader<MouseMotion> motion, ResMut<AccumulatedMouseMotion> acc);
void accumulate_mouse_scroll_system(MessageReader<MouseWheel> wheel, ResMut<AccumulatedMouseScroll> acc);

}  // namespace fw
