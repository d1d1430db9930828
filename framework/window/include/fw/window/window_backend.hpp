#pragma once
// The seam between the window records and a windowing system. The backend
// owns the native windows; the window systems call it from the main thread.
// HeadlessBackend is the default: its windows are records only, and its
// events are what tests queue through VirtualWindows.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fw/core/duration.hpp"
#include "fw/core/mutex.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/input/gamepad.hpp"
#include "fw/input/keyboard.hpp"
#include "fw/input/mouse.hpp"
#include "fw/input/touch.hpp"
#include "fw/window/window.hpp"

namespace fw {

// Events a backend reports, in arrival order.
namespace backend_event {
struct Resized {
  Entity window;
  std::uint32_t physical_width = 0, physical_height = 0;
};
struct ScaleFactorChanged {
  Entity window;
  float scale_factor = 1.0f;
};
struct Focused {
  Entity window;
  bool focused = false;
};
struct CloseRequested {
  Entity window;
};
struct Key {
  Entity window;
  KeyCode key = KeyCode::Unidentified;
  ButtonState state = ButtonState::Pressed;
};
struct MouseButtonEvent {
  Entity window;
  MouseButton button;
  ButtonState state = ButtonState::Pressed;
};
struct CursorMoved {
  Entity window;
  Vec2 position;  // logical pixels
};
// Device motion: not tied to a window.
struct DeviceMotion {
  Vec2 delta;
};
struct Wheel {
  Entity window;
  MouseScrollUnit unit = MouseScrollUnit::Line;
  float x = 0.0f, y = 0.0f;
};
struct TouchEvent {
  TouchInput touch;
};
// Game controllers, by the backend's own device id; the window systems keep
// one gamepad entity per connected device.
struct GamepadConnected {
  std::int32_t device = 0;
  std::string name;
  std::optional<std::uint16_t> vendor_id, product_id;
};
struct GamepadDisconnected {
  std::int32_t device = 0;
};
struct GamepadButtonChanged {
  std::int32_t device = 0;
  GamepadButton button;
  float value = 0.0f;  // 0..1
};
struct GamepadAxisChanged {
  std::int32_t device = 0;
  GamepadAxis axis;
  float value = 0.0f;  // -1..1
};
}  // namespace backend_event

using BackendEvent =
    std::variant<backend_event::Resized, backend_event::ScaleFactorChanged, backend_event::Focused,
                 backend_event::CloseRequested, backend_event::Key, backend_event::MouseButtonEvent,
                 backend_event::CursorMoved, backend_event::DeviceMotion, backend_event::Wheel,
                 backend_event::TouchEvent, backend_event::GamepadConnected, backend_event::GamepadDisconnected,
                 backend_event::GamepadButtonChanged, backend_event::GamepadAxisChanged>;

// Device events are the only kind reactive_low_power ignores.
inline bool is_device_event(const BackendEvent& e) noexcept {
  return std::holds_alternative<backend_event::DeviceMotion>(e) ||
         std::holds_alternative<backend_event::GamepadAxisChanged>(e);
}

class WindowBackend {
public:
  virtual ~WindowBackend() = default;
  // Creates the native window for `entity`; returns its handles.
  virtual RawHandles create_window(Entity entity, const Window& window) = 0;
  // Applies an edited record (title, size, mode...).
  virtual void update_window(Entity entity, const Window& window) = 0;
  virtual void close_window(Entity entity) = 0;
  // Takes every event that arrived since the last call.
  virtual std::vector<BackendEvent> pump_events() = 0;
  // Blocks until an event arrives (true) or `timeout` passes (false).
  // `wake_on_device` false ignores device events while waiting.
  virtual bool wait_for_events(Duration timeout, bool wake_on_device) = 0;
};

class HeadlessBackend final : public WindowBackend {
public:
  struct Record {
    Entity entity;
    Window window;
  };

  RawHandles create_window(Entity entity, const Window& window) override;
  void update_window(Entity entity, const Window& window) override;
  void close_window(Entity entity) override;
  std::vector<BackendEvent> pump_events() override;
  bool wait_for_events(Duration timeout, bool wake_on_device) override;

  // Queues an event as if the windowing system had sent it (thread-safe).
  void post(BackendEvent e);
  // Open windows, in creation order.
  std::vector<Record> windows() const;
  // Every wait the loop asked for, for tests of the loop settings.
  std::vector<Duration> waits() const;

private:
  struct State {
    std::deque<BackendEvent> queue;
    std::vector<Record> windows;
    std::vector<Duration> waits;
  };
  std::shared_ptr<Mutex<State>> state_ = std::make_shared<Mutex<State>>();
};

// The backend in use, as a world resource.
struct WindowBackendResource {
  std::shared_ptr<WindowBackend> backend;
};

}  // namespace fw
