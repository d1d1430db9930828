#pragma once
// Window records. A window is an entity with a Window component; the backend
// creates the native window when the component appears, applies later edits
// and closes it when the entity goes. With the headless backend the record is
// all there is.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "fw/core/mutex.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/vec2.hpp"

namespace fw {

// Size in physical pixels plus the factor from logical to physical pixels.
// Logical sizes are physical / scale factor, so UI laid out in logical
// pixels keeps its size on a high-density screen.
class WindowResolution {
public:
  WindowResolution() = default;
  WindowResolution(std::uint32_t physical_width, std::uint32_t physical_height)
      : physical_width_(physical_width), physical_height_(physical_height) {}
  WindowResolution with_scale_factor_override(float f) const {
    WindowResolution r = *this;
    r.scale_factor_override_ = f;
    return r;
  }

  std::uint32_t physical_width() const noexcept { return physical_width_; }
  std::uint32_t physical_height() const noexcept { return physical_height_; }
  // The override when set, else the backend's factor.
  float scale_factor() const noexcept { return scale_factor_override_.value_or(base_scale_factor_); }
  float base_scale_factor() const noexcept { return base_scale_factor_; }
  std::optional<float> scale_factor_override() const noexcept { return scale_factor_override_; }
  float width() const noexcept { return static_cast<float>(physical_width_) / scale_factor(); }
  float height() const noexcept { return static_cast<float>(physical_height_) / scale_factor(); }
  Vec2 size() const noexcept { return {width(), height()}; }
  UVec2 physical_size() const noexcept { return {physical_width_, physical_height_}; }

  void set_physical_resolution(std::uint32_t w, std::uint32_t h) noexcept {
    physical_width_ = w;
    physical_height_ = h;
  }
  // Sets the logical size; the physical size is rounded to whole pixels.
  void set(float width, float height) noexcept {
    physical_width_ = static_cast<std::uint32_t>(std::lround(width * scale_factor()));
    physical_height_ = static_cast<std::uint32_t>(std::lround(height * scale_factor()));
  }
  // Called by the backend. A factor that is not finite or not above 0 would
  // make every logical size meaningless; it is ignored.
  void set_scale_factor(float f) noexcept {
    if (std::isfinite(f) && f > 0.0f) base_scale_factor_ = f;
  }
  void set_scale_factor_override(std::optional<float> f) noexcept { scale_factor_override_ = f; }

  friend bool operator==(const WindowResolution&, const WindowResolution&) = default;

private:
  std::uint32_t physical_width_ = 1280;
  std::uint32_t physical_height_ = 720;
  float base_scale_factor_ = 1.0f;
  std::optional<float> scale_factor_override_;
};

enum class MonitorSelection : std::uint8_t { Current, Primary };

struct WindowModeWindowed {};
struct WindowModeBorderlessFullscreen {
  MonitorSelection monitor = MonitorSelection::Current;
};
struct WindowModeFullscreen {
  MonitorSelection monitor = MonitorSelection::Current;
};
using WindowMode = std::variant<WindowModeWindowed, WindowModeBorderlessFullscreen, WindowModeFullscreen>;

struct WindowPositionAutomatic {};
struct WindowPositionCentered {
  MonitorSelection monitor = MonitorSelection::Current;
};
struct WindowPositionAt {
  IVec2 physical;
};
using WindowPosition = std::variant<WindowPositionAutomatic, WindowPositionCentered, WindowPositionAt>;

// How frames reach the screen. Fifo (vsync) is always supported; the others
// fall back to Fifo where the surface lacks them.
enum class PresentMode : std::uint8_t {
  AutoVsync,    // FifoRelaxed, else Fifo
  AutoNoVsync,  // Immediate, else Mailbox, else Fifo
  Fifo,
  FifoRelaxed,
  Immediate,  // may tear
  Mailbox,
};

enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

struct Window {
  std::string title = "App";
  WindowResolution resolution{};
  WindowPosition position = WindowPositionAutomatic{};
  WindowMode mode = WindowModeWindowed{};
  PresentMode present_mode = PresentMode::Fifo;
  CompositeAlphaMode composite_alpha_mode = CompositeAlphaMode::Auto;
  bool decorations = true;
  bool focused = true;
  bool skip_taskbar = false;
  bool visible = true;
  bool resizable = true;
  // Frames the GPU may queue ahead; none leaves the driver's default.
  std::optional<std::uint32_t> desired_maximum_frame_latency;
  // Where the cursor is, in logical pixels; none when it is outside. Written
  // by the backend.
  std::optional<Vec2> cursor_position;

  float width() const noexcept { return resolution.width(); }
  float height() const noexcept { return resolution.height(); }
  std::uint32_t physical_width() const noexcept { return resolution.physical_width(); }
  std::uint32_t physical_height() const noexcept { return resolution.physical_height(); }
  float scale_factor() const noexcept { return resolution.scale_factor(); }

  friend bool operator==(const Window&, const Window&) = default;
};

// Marks the one window that closes the app (with the default exit condition)
// and that cameras target when they name no window.
struct PrimaryWindow {};

// Which window a camera or an event means: the primary one or a given entity.
struct WindowRef {
  std::optional<Entity> entity;  // none: the primary window
  static WindowRef primary() noexcept { return {}; }
  static WindowRef of(Entity e) noexcept { return {e}; }
  friend bool operator==(const WindowRef&, const WindowRef&) = default;
};

// Native handles for GPU surfaces.
struct RawWindowHandleWin32 {
  std::uintptr_t hwnd = 0;
  std::uintptr_t hinstance = 0;
};
struct RawWindowHandleXlib {
  std::uint64_t window = 0;
};
struct RawWindowHandleWayland {
  void* surface = nullptr;
};
struct RawWindowHandleHeadless {};
using RawWindowHandle =
    std::variant<RawWindowHandleHeadless, RawWindowHandleWin32, RawWindowHandleXlib, RawWindowHandleWayland>;

struct RawDisplayHandleWindows {};
struct RawDisplayHandleXlib {
  void* display = nullptr;
  int screen = 0;
};
struct RawDisplayHandleWayland {
  void* display = nullptr;
};
struct RawDisplayHandleHeadless {};
using RawDisplayHandle =
    std::variant<RawDisplayHandleHeadless, RawDisplayHandleWindows, RawDisplayHandleXlib, RawDisplayHandleWayland>;

struct RawHandles {
  RawWindowHandle window;
  RawDisplayHandle display;
};

// On window entities once the backend created the window. Shared and
// lockable, because the render thread creates its surface from it while the
// main thread may be closing the window; the backend clears nothing, so a
// holder must check the window still exists (WindowClosed) before use.
struct RawHandleWrapper {
  std::shared_ptr<Mutex<RawHandles>> handles;
  RawHandles get() const {
    auto guard = handles->lock().unwrap();
    return *guard;
  }
};

}  // namespace fw
