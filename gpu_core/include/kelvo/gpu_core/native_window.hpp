#pragma once
// The native windows a surface can present to, named as their windowing
// systems name them. The window layer hands the raw values over; the core
// and its back ends never own them, so the window (and its display
// connection) must outlive every surface made on it.

#include <cstdint>
#include <string>
#include <variant>

namespace kelvo::gpu_core {

// An X11 window reached through an Xlib display connection (`Display*`).
struct XlibWindow {
  void* display = nullptr;
  std::uint64_t window = 0;
};
// An X11 window reached through an XCB connection (`xcb_connection_t*`).
struct XcbWindow {
  void* connection = nullptr;
  std::uint32_t window = 0;
};
// A Wayland surface (`wl_surface*`) of a display connection (`wl_display*`).
struct WaylandWindow {
  void* display = nullptr;
  void* surface = nullptr;
};

// None (monostate): the surface has no native window and stays virtual.
using NativeWindow = std::variant<std::monostate, XlibWindow, XcbWindow, WaylandWindow>;

// True when every handle the window needs is set.
bool is_complete(const NativeWindow& window);
// "Xlib", "XCB", "Wayland" or "none", for messages.
const char* native_window_kind(const NativeWindow& window);

}  // namespace kelvo::gpu_core
