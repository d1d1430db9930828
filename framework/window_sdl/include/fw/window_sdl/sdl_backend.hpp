#pragma once
// The desktop window back end on SDL2: native windows with the framework's
// window settings, and SDL's events turned into backend events (resize,
// focus, close, keyboard, mouse, wheel, touch, game controllers).
//
//   fw::WindowPlugin wp;
//   wp.backend_factory = fw::desktop_window_backend;
//
// Threads: SDL's video functions must run on the thread that initialised
// it; the window systems call the back end from the main thread only.
// Failure: creating a native window that SDL refuses is fatal ("SDL could
// not create the window: {reason}"): the app asked for a window and has none.

#include <map>
#include <memory>

#include "fw/window/window_backend.hpp"

namespace fw {

class SdlBackend final : public WindowBackend {
public:
  // Initialises SDL's video and game-controller parts; none when there is
  // no display SDL can use (its reason goes to the log).
  static std::shared_ptr<SdlBackend> create();
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  RawHandles create_window(Entity entity, const Window& window) override;
  void update_window(Entity entity, const Window& window) override;
  void close_window(Entity entity) override;
  std::vector<BackendEvent> pump_events() override;
  bool wait_for_events(Duration timeout, bool wake_on_device) override;

  // The SDL window id of an entity's window; 0 when it has none (tests push
  // SDL events at it).
  std::uint32_t sdl_window_id(Entity entity) const;

private:
  SdlBackend() = default;
  struct Native;
  std::map<std::uint32_t, Entity> entity_of_;  // SDL window id -> entity
  std::map<Entity, void*> windows_;            // entity -> SDL_Window*
  std::map<std::int32_t, void*> controllers_;  // joystick instance id -> SDL_GameController*
};

// The SDL back end when a display is set (DISPLAY or WAYLAND_DISPLAY) and
// SDL starts on it; none otherwise, and the window plugin stays headless.
std::shared_ptr<WindowBackend> desktop_window_backend();

}  // namespace fw
