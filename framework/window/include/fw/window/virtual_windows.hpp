#pragma once
// Test driver for the headless backend: posts the events a windowing system
// would send. They are applied in the next frame's PreUpdate, in posting
// order. Fatal when the app's backend is not headless:
// "VirtualWindows needs the headless window backend".

#include <memory>

#include "fw/app/app.hpp"
#include "fw/window/window_backend.hpp"

namespace fw::testing {

class VirtualWindows {
public:
  explicit VirtualWindows(App& app);

  void resize(Entity window, std::uint32_t physical_width, std::uint32_t physical_height);
  void set_scale_factor(Entity window, float factor);
  void focus(Entity window, bool focused);
  // The user clicks the close button.
  void request_close(Entity window);
  void key(Entity window, KeyCode key, ButtonState state);
  void press_key(Entity window, KeyCode k) { key(window, k, ButtonState::Pressed); }
  void release_key(Entity window, KeyCode k) { key(window, k, ButtonState::Released); }
  void mouse_button(Entity window, MouseButton button, ButtonState state);
  void cursor_moved(Entity window, Vec2 position);
  void mouse_motion(Vec2 delta);
  void wheel(Entity window, MouseScrollUnit unit, float x, float y);
  void touch(TouchInput touch);

  HeadlessBackend& backend() noexcept { return *backend_; }

private:
  std::shared_ptr<HeadlessBackend> backend_;
};

}  // namespace fw::testing
