/*
 * Drives SDL2 for the window systems: settings go in through create_window, update_window and
 * close_window, and pump_events turns SDL's queue into backend events. Two maps, entity to SDL
 * window and SDL window id to entity, are changed as a pair so that an event's window id leads
 * back to its entity. A third map holds open controllers from their added event until their
 * removed event or the destructor. desktop_window_backend looks at the environment before create
 * starts SDL, so without a display variable SDL is not started at all.
 */
#include "fw/window_sdl/sdl_backend.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cmath>

#include "fw/core/env.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "sdl_keys.hpp"

// SDL's desktop-bus connection leaves one buffer in libdbus that nothing
// frees, even after SDL_Quit. Leak-checked builds (the test suite) would
// fail every run with a display on it; the suppression covers that library
// alone. Without the leak checker nothing calls this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace fw {

namespace {

SDL_Window* as_window(void* p) { return static_cast<SDL_Window*>(p); }

// SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit plus one of its own, so the
// result must be compared as a whole mask, as update_window does, and not tested bit by bit. 0
// means windowed.
Uint32 fullscreen_flags(const WindowMode& mode) {
  if (std::holds_alternative<WindowModeBorderlessFullscreen>(mode)) return SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (std::holds_alternative<WindowModeFullscreen>(mode)) return SDL_WINDOW_FULLSCREEN;
  return 0;
}

// Logical size from the physical one the record holds.
void logical_size(const Window& w, int& width, int& height) {
  // Rounds to the nearest whole number, so 1179.6 becomes 1180, and keeps at least 1: a record of
  // 0 x 0 asks SDL for a 1 x 1 window.
  width = std::max(1, static_cast<int>(std::lround(w.width())));
  height = std::max(1, static_cast<int>(std::lround(w.height())));
}

RawHandles handles_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo checks the version stored in the struct, so it has to be filled in before
  // the call.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info)) {
    switch (info.subsystem) {
      case SDL_SYSWM_X11:
        return RawHandles{RawWindowHandleXlib{static_cast<std::uint64_t>(info.info.x11.window)},
                          RawDisplayHandleXlib{info.info.x11.display, 0}};
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
      case SDL_SYSWM_WAYLAND:
        return RawHandles{RawWindowHandleWayland{info.info.wl.surface}, RawDisplayHandleWayland{info.info.wl.display}};
#endif
      default:
        break;
    }
  }
  // Reached when SDL gives no information or names a subsystem without a case above. The caller
  // gets headless handles and no error, although the native window exists.
  return RawHandles{RawWindowHandleHeadless{}, RawDisplayHandleHeadless{}};
}

}  // namespace

std::shared_ptr<SdlBackend> SdlBackend::create() {
  // The app owns Ctrl-C handling; SDL would otherwise turn it into a quit
  // event nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL counts subsystem users. The destructor quits with the same three flags to balance this
  // call, so a flag added here must be added there too.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
    FW_WARN("fw::window", "SDL could not start video: {}", SDL_GetError());
    return nullptr;
  }
  return std::shared_ptr<SdlBackend>(new SdlBackend());
}

SdlBackend::~SdlBackend() {
  // Controllers and windows belong to the subsystems and must be released before SDL_QuitSubSystem
  // ends them.
  for (auto& [id, c] : controllers_) SDL_GameControllerClose(static_cast<SDL_GameController*>(c));
  for (auto& [e, w] : windows_) SDL_DestroyWindow(as_window(w));
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
  // The last user also lets SDL release its process-wide state (the
  // desktop-bus connection), which leak checkers would report otherwise.
  if (SDL_WasInit(0) == 0) SDL_Quit();
}

RawHandles SdlBackend::create_window(Entity entity, const Window& window) {
  int width = 0, height = 0;
  logical_size(window, width, height);
  Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | fullscreen_flags(window.mode);
  if (window.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!window.decorations) flags |= SDL_WINDOW_BORDERLESS;
  flags |= window.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  if (window.skip_taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
  // The position stays undefined, which leaves the placement to the system, unless the record asks
  // for centred or for a fixed point.
  int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
  if (std::holds_alternative<WindowPositionCentered>(window.position)) {
    x = y = SDL_WINDOWPOS_CENTERED;
  } else if (const auto* at = std::get_if<WindowPositionAt>(&window.position)) {
    x = at->physical.x;
    y = at->physical.y;
  }
  SDL_Window* w = SDL_CreateWindow(window.title.c_str(), x, y, width, height, flags);
  if (!w) fatal(std::string("SDL could not create the window: ") + SDL_GetError());
  // Both directions are needed: pump_events goes from the id to the entity, the other methods from
  // the entity to the window.
  entity_of_[SDL_GetWindowID(w)] = entity;
  windows_[entity] = w;
  return handles_of(w);
}

// Brings the native window in line with the record. Title, fullscreen mode, size and visibility
// are compared first and set only when they differ; an entity without a native window is ignored.
void SdlBackend::update_window(Entity entity, const Window& window) {
  auto it = windows_.find(entity);
  if (it == windows_.end()) return;
  SDL_Window* w = as_window(it->second);
  if (window.title != SDL_GetWindowTitle(w)) SDL_SetWindowTitle(w, window.title.c_str());
  // Read once, before the changes below, so the visibility checks at the end compare against the
  // state the window had on entry.
  const Uint32 current = SDL_GetWindowFlags(w);
  const Uint32 wanted_fullscreen = fullscreen_flags(window.mode);
  if ((current & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != wanted_fullscreen)
    SDL_SetWindowFullscreen(w, wanted_fullscreen);
  // In fullscreen the mode decides the size, so the record's size is applied to a windowed window
  // only. Both sizes compared here are logical points, which keeps the comparison valid on
  // high-DPI displays.
  if (!wanted_fullscreen) {
    int width = 0, height = 0, cur_w = 0, cur_h = 0;
    logical_size(window, width, height);
    SDL_GetWindowSize(w, &cur_w, &cur_h);
    if (width != cur_w || height != cur_h) SDL_SetWindowSize(w, width, height);
  }
  SDL_SetWindowResizable(w, window.resizable ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowBordered(w, window.decorations ? SDL_TRUE : SDL_FALSE);
  if (window.visible && !(current & SDL_WINDOW_SHOWN)) SDL_ShowWindow(w);
  if (!window.visible && (current & SDL_WINDOW_SHOWN)) SDL_HideWindow(w);
}

void SdlBackend::close_window(Entity entity) {
  auto it = windows_.find(entity);
  if (it == windows_.end()) return;
  SDL_Window* w = as_window(it->second);
  // The id can be read only while the window exists, so this comes before the destroy call. Events
  // still queued for the id then find no entity, and pump_events drops them or reports them
  // without a window.
  entity_of_.erase(SDL_GetWindowID(w));
  SDL_DestroyWindow(w);
  windows_.erase(it);
}

std::uint32_t SdlBackend::sdl_window_id(Entity entity) const {
  auto it = windows_.find(entity);
  return it == windows_.end() ? 0 : SDL_GetWindowID(as_window(it->second));
}

// Empties SDL's queue without blocking and returns the events in queue order. One SDL event may
// give none, one or two backend events.
std::vector<BackendEvent> SdlBackend::pump_events() {
  std::vector<BackendEvent> out;
  auto entity = [&](Uint32 window_id) -> std::optional<Entity> {
    auto it = entity_of_.find(window_id);
    if (it == entity_of_.end()) return std::nullopt;
    return it->second;
  };
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    switch (ev.type) {
      case SDL_WINDOWEVENT: {
        const auto e = entity(ev.window.windowID);
        if (!e) break;
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_RESIZED:
          case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // The event carries logical points; the record keeps pixels.
            int pw = ev.window.data1, ph = ev.window.data2;
            // Starts from the event's own size and replaces it with the window's current pixel
            // size if the window still exists.
            if (SDL_Window* w = SDL_GetWindowFromID(ev.window.windowID)) {
              int lw = 0, lh = 0;
              SDL_GetWindowSize(w, &lw, &lh);
              SDL_GetWindowSizeInPixels(w, &pw, &ph);
              // The window may already have another size than the one the event reports. The
              // event's points are then scaled by the current pixel ratio: 800 points, with the
              // window now at 1000 points and 2000 pixels, give 800 * 2000 / 1000 = 1600.
              // Multiplying first keeps the integer division from losing the ratio.
              if (lw > 0 && ev.window.data1 > 0 && lw != ev.window.data1) pw = ev.window.data1 * pw / lw;
              if (lh > 0 && ev.window.data2 > 0 && lh != ev.window.data2) ph = ev.window.data2 * ph / lh;
            }
            out.push_back(backend_event::Resized{*e, static_cast<std::uint32_t>(std::max(pw, 1)),
                                                 static_cast<std::uint32_t>(std::max(ph, 1))});
            break;
          }
          case SDL_WINDOWEVENT_FOCUS_GAINED: out.push_back(backend_event::Focused{*e, true}); break;
          case SDL_WINDOWEVENT_FOCUS_LOST: out.push_back(backend_event::Focused{*e, false}); break;
          case SDL_WINDOWEVENT_CLOSE: out.push_back(backend_event::CloseRequested{*e}); break;
          default: break;
        }
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const auto e = entity(ev.key.windowID);
        if (!e || ev.key.repeat) break;  // held keys stay pressed without repeats
        out.push_back(backend_event::Key{*e, sdl::key_code(ev.key.keysym.scancode),
                                         ev.type == SDL_KEYDOWN ? ButtonState::Pressed : ButtonState::Released});
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (ev.button.which == SDL_TOUCH_MOUSEID) break;  // touches arrive as touches
        const auto e = entity(ev.button.windowID);
        if (!e) break;
        out.push_back(backend_event::MouseButtonEvent{
            *e, sdl::mouse_button(ev.button.button),
            ev.type == SDL_MOUSEBUTTONDOWN ? ButtonState::Pressed : ButtonState::Released});
        break;
      }
      case SDL_MOUSEMOTION: {
        if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
        // Sent before the window lookup, so relative motion is reported even when the event
        // belongs to no known window; the cursor position needs one.
        out.push_back(backend_event::DeviceMotion{Vec2{static_cast<float>(ev.motion.xrel), static_cast<float>(ev.motion.yrel)}});
        if (const auto e = entity(ev.motion.windowID))
          out.push_back(backend_event::CursorMoved{*e, Vec2{static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y)}});
        break;
      }
      case SDL_MOUSEWHEEL: {
        const auto e = entity(ev.wheel.windowID);
        if (!e) break;
        // With flipped (natural) scrolling SDL reports the opposite sign. Multiplying by -1 turns
        // it back, so a preciseY of 1.0 becomes -1.0.
        const float flip = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        out.push_back(backend_event::Wheel{*e, MouseScrollUnit::Line, ev.wheel.preciseX * flip, ev.wheel.preciseY * flip});
        break;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        TouchInput t;
        t.phase = ev.type == SDL_FINGERDOWN ? TouchPhase::Started
                  : ev.type == SDL_FINGERUP ? TouchPhase::Ended
                                            : TouchPhase::Moved;
        t.id = static_cast<std::uint64_t>(ev.tfinger.fingerId);
        t.force = ev.tfinger.pressure;
        // Finger positions are 0..1 of the window; touches are logical pixels.
        if (const auto e = entity(ev.tfinger.windowID)) {
          t.window = *e;
          int lw = 0, lh = 0;
          if (SDL_Window* w = SDL_GetWindowFromID(ev.tfinger.windowID)) SDL_GetWindowSize(w, &lw, &lh);
          // In a window 800 points wide, a finger at x = 0.25 lands at 200.
          t.position = Vec2{ev.tfinger.x * static_cast<float>(lw), ev.tfinger.y * static_cast<float>(lh)};
        }
        // Sent without a known window too; the window and position then keep the values TouchInput
        // starts with.
        out.push_back(backend_event::TouchEvent{t});
        break;
      }
      case SDL_CONTROLLERDEVICEADDED: {
        // Here `which` is a device index, valid only for opening. The removed, button and axis
        // events carry the joystick instance id instead, so that id is read from the opened
        // controller and used as the key.
        SDL_GameController* c = SDL_GameControllerOpen(ev.cdevice.which);
        if (!c) break;
        const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
        if (controllers_.count(id)) {
          // Opening an already open controller adds a reference to it. This close drops that extra
          // one, and the entry in the map stays usable.
          SDL_GameControllerClose(c);  // reported twice (startup enumeration)
          break;
        }
        controllers_[id] = c;
        const char* name = SDL_GameControllerName(c);
        backend_event::GamepadConnected g{id, name ? name : "", std::nullopt, std::nullopt};
        // SDL returns 0 for an unknown vendor or product, and the field then stays empty.
        if (const Uint16 v = SDL_GameControllerGetVendor(c)) g.vendor_id = v;
        if (const Uint16 p = SDL_GameControllerGetProduct(c)) g.product_id = p;
        out.push_back(std::move(g));
        break;
      }
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto it = controllers_.find(ev.cdevice.which);
        if (it == controllers_.end()) break;
        SDL_GameControllerClose(static_cast<SDL_GameController*>(it->second));
        controllers_.erase(it);
        out.push_back(backend_event::GamepadDisconnected{ev.cdevice.which});
        break;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        out.push_back(backend_event::GamepadButtonChanged{ev.cbutton.which, sdl::gamepad_button(ev.cbutton.button),
                                                          ev.type == SDL_CONTROLLERBUTTONDOWN ? 1.0f : 0.0f});
        break;
      case SDL_CONTROLLERAXISMOTION:
        // SDL's axis range is -32768 to 32767. Dividing by 32767 maps the top to exactly 1, while
        // -32768 gives slightly less than -1 and is clamped.
        out.push_back(backend_event::GamepadAxisChanged{
            ev.caxis.which, sdl::gamepad_axis(ev.caxis.axis),
            std::clamp(static_cast<float>(ev.caxis.value) / 32767.0f, -1.0f, 1.0f)});
        break;
      default:
        break;
    }
  }
  return out;
}

// True when an event is waiting, false on a timeout. The timeout is cut to whole milliseconds, so
// 16,666,667 ns waits 16 ms and anything below 1 ms only polls; the upper bound keeps the value
// within an int.
bool SdlBackend::wait_for_events(Duration timeout, bool) {
  // SDL cannot tell device events apart while waiting; any event wakes.
  const auto ms = std::clamp<std::int64_t>(timeout.as_nanos() / 1000000, 0, 1 << 30);
  // The null pointer leaves the event in the queue, so the next pump_events still finds it.
  return SDL_WaitEventTimeout(nullptr, static_cast<int>(ms)) == 1;
}

std::shared_ptr<WindowBackend> desktop_window_backend() {
  // A variable that is set but empty counts as not set.
  auto set = [](const char* name) {
    const EnvValue v = env_var(name);
    return v.kind() == EnvValue::Kind::Value && !v.value().empty();
  };
  const bool x11 = set("DISPLAY");
  const bool wayland = set("WAYLAND_DISPLAY");
  if (!x11 && !wayland) return nullptr;
  return SdlBackend::create();
}

}  // namespace fw
