#pragma once
// How often the window loop runs the app: every frame as fast as presenting
// allows, or only when something happens, with a wait as the upper bound.

#include <variant>

#include "fw/core/duration.hpp"

namespace fw {

struct UpdateModeContinuous {
  friend bool operator==(const UpdateModeContinuous&, const UpdateModeContinuous&) = default;
};

struct UpdateModeReactive {
  // Longest time between two updates when nothing happens.
  Duration wait = Duration::from_secs(5);
  // Raw device input (mouse motion outside any window). Leaving it off saves
  // power: a moving mouse over another app does not wake this one.
  bool react_to_device_events = true;
  bool react_to_user_events = true;
  bool react_to_window_events = true;
  friend bool operator==(const UpdateModeReactive&, const UpdateModeReactive&) = default;
};

struct UpdateMode {
  std::variant<UpdateModeContinuous, UpdateModeReactive> mode = UpdateModeContinuous{};

  static UpdateMode continuous() noexcept { return {}; }
  static UpdateMode reactive(Duration wait) noexcept { return {UpdateModeReactive{.wait = wait}}; }
  // Wakes on window and user events and on the wait, not on device events.
  static UpdateMode reactive_low_power(Duration wait) noexcept {
    return {UpdateModeReactive{.wait = wait, .react_to_device_events = false}};
  }
  bool is_continuous() const noexcept { return std::holds_alternative<UpdateModeContinuous>(mode); }
  friend bool operator==(const UpdateMode&, const UpdateMode&) = default;
};

struct WindowLoopSettings {
  UpdateMode focused_mode = UpdateMode::continuous();
  UpdateMode unfocused_mode = UpdateMode::reactive_low_power(Duration::from_secs_f64(1.0 / 60.0));

  // A game: continuous while focused, about 60 Hz in the background.
  static WindowLoopSettings game() { return {}; }
  // A tool: wakes on input, else every 5 s focused and every 60 s in the
  // background.
  static WindowLoopSettings desktop_app() {
    return {UpdateMode::reactive(Duration::from_secs(5)), UpdateMode::reactive_low_power(Duration::from_secs(60))};
  }
  const UpdateMode& update_mode(bool focused) const noexcept { return focused ? focused_mode : unfocused_mode; }
};

}  // namespace fw
