#pragma once
// WindowPlugin: window messages, the backend resource (one inserted before
// wins; else backend_factory's, e.g. the SDL back end when a display is
// present; else HeadlessBackend), the primary window, and the systems that keep
// records, backend and messages in step:
//  - PreUpdate, WindowSystems (before InputSystems): create native windows
//    for new records (WindowCreated, RawHandleWrapper), then pump the
//    backend's events into records and messages (resize, scale, focus, close
//    requests, keyboard, mouse, touch);
//  - Update: close_when_requested despawns windows whose close was requested;
//  - PostUpdate: the exit condition writes AppExit;
//  - Last: edited records go to the backend; removed ones are closed there
//    (WindowClosed).
// WindowLoopPlugin installs the window loop as the app's runner.

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/window/window.hpp"
#include "fw/window/window_backend.hpp"
#include "fw/window/window_events.hpp"
#include "fw/window/window_loop_settings.hpp"

namespace fw {

struct WindowSystems {};

// The gamepad entity of each connected backend device (a resource kept by
// the window systems).
struct GamepadDevices {
  std::map<std::int32_t, Entity> entities;
};

enum class ExitCondition : std::uint8_t {
  OnPrimaryClosed,  // closing the primary window ends the app
  OnAllClosed,      // the last window closing ends the app
  DontExit,         // the app decides (e.g. a tray app)
};

class WindowPlugin : public Plugin {
public:
  std::optional<Window> primary_window = Window{};
  ExitCondition exit_condition = ExitCondition::OnPrimaryClosed;
  bool close_when_requested = true;
  // Asked once at build for the backend; none (or a null result) keeps the
  // headless backend, which is what CI and machines without a display get.
  std::function<std::shared_ptr<WindowBackend>()> backend_factory;

  void build(App& app) override;
};

// Runs the app until an AppExit: update, then, in a reactive mode, wait for
// the next event or the mode's wait. The mode follows the focus of the
// primary window (of any window when there is no primary one).
AppExit run_window_loop(App& app);
// The same, stopping with Success after `frame_limit` updates when given.
AppExit run_window_loop_limited(App& app, std::optional<std::uint32_t> frame_limit);

class WindowLoopPlugin : public Plugin {
public:
  // Stops after this many updates (tests); none runs until AppExit.
  std::optional<std::uint32_t> frame_limit;
  void build(App& app) override;
};

}  // namespace fw
