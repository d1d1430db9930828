#pragma once
// Touches, in logical pixels of the window they happen in.

#include <cstdint>
#include <optional>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec2.hpp"

namespace fw {

enum class TouchPhase : std::uint8_t { Started, Moved, Ended, Canceled };

struct TouchInput {
  TouchPhase phase = TouchPhase::Started;
  Vec2 position;
  Entity window = Entity::PLACEHOLDER;
  // Pressure in 0..1 where the device reports it.
  std::optional<float> force;
  std::uint64_t id = 0;
};

struct Touch {
  std::uint64_t id = 0;
  Vec2 start_position;
  std::optional<float> start_force;
  Vec2 previous_position;
  std::optional<float> previous_force;
  Vec2 position;
  std::optional<float> force;

  Vec2 delta() const noexcept { return position - previous_position; }
  Vec2 distance() const noexcept { return position - start_position; }
};

// Active touches plus this frame's starts, ends and cancellations, each
// in the order the backend reported them.
class Touches {
public:
  const std::vector<Touch>& iter() const noexcept { return pressed_; }
  const std::vector<Touch>& iter_just_pressed() const noexcept { return just_pressed_; }
  const std::vector<Touch>& iter_just_released() const noexcept { return just_released_; }
  const std::vector<Touch>& iter_just_canceled() const noexcept { return just_canceled_; }
  const Touch* get_pressed(std::uint64_t id) const noexcept { return find(pressed_, id); }
  bool just_pressed(std::uint64_t id) const noexcept { return find(just_pressed_, id) != nullptr; }
  bool just_released(std::uint64_t id) const noexcept { return find(just_released_, id) != nullptr; }
  bool just_canceled(std::uint64_t id) const noexcept { return find(just_canceled_, id) != nullptr; }
  bool any_just_pressed() const noexcept { return !just_pressed_.empty(); }
  std::optional<Vec2> first_pressed_position() const noexcept {
    if (pressed_.empty()) return std::nullopt;
    return pressed_.front().position;
  }

  void process_touch_event(const TouchInput& event);
  // Clears the just-states and moves every previous position up to the
  // current one (once per frame, before the frame's messages).
  void update();

private:
  static const Touch* find(const std::vector<Touch>& v, std::uint64_t id) noexcept {
    for (const Touch& t : v)
      if (t.id == id) return &t;
    return nullptr;
  }
  std::vector<Touch> pressed_, just_pressed_, just_released_, just_canceled_;
};

void touch_screen_input_system(ResMut<Touches> touches, MessageReader<TouchInput> input);

}  // namespace fw
