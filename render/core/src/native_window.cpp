/*
 * Turns a window's raw handles into a surface on a GPU instance. The target carries an integer
 * token for the window and, for Xlib and Wayland, the native display and window pair as well.
 */
#include "kelvo/render/core/native_window.hpp"

#include <type_traits>
#include <variant>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

// Window and display must belong to the same system: an Xlib window with a Wayland display yields
// monostate, as does a Win32 window, which is then described by its token alone.
gpu_core::NativeWindow native_window_of(const fw::RawHandles& handles) {
  if (const auto* w = std::get_if<fw::RawWindowHandleXlib>(&handles.window)) {
    if (const auto* d = std::get_if<fw::RawDisplayHandleXlib>(&handles.display)) return gpu_core::XlibWindow{d->display, w->window};
  }
  if (const auto* w = std::get_if<fw::RawWindowHandleWayland>(&handles.window)) {
    if (const auto* d = std::get_if<fw::RawDisplayHandleWayland>(&handles.display))
      return gpu_core::WaylandWindow{d->display, w->surface};
  }
  return std::monostate{};
}

namespace {
std::uint64_t window_token(const fw::RawWindowHandle& h) {
  return std::visit(
      [](const auto& w) -> std::uint64_t {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, fw::RawWindowHandleWin32>) return w.hwnd;
        if constexpr (std::is_same_v<W, fw::RawWindowHandleXlib>) return w.window;
        if constexpr (std::is_same_v<W, fw::RawWindowHandleWayland>) return reinterpret_cast<std::uintptr_t>(w.surface);
        // Reached for handle types not matched above, so such windows all share the token 1.
        return 1;  // headless: one virtual window
      },
      h);
}
}  // namespace

gpu_api::Surface create_window_surface(const gpu_api::Instance& instance, const fw::RawHandleWrapper& window) {
  if (!window.handles) fw::fatal("Failed to create webvane surface: the window has no handles");
  auto locked = window.handles->lock();
  if (locked.is_poisoned()) fw::fatal("Couldn't get the window handle in time for renderer initialization");
  // Poisoning was ruled out above, so this merely unwraps the guard. It is held until return,
  // which keeps the handles locked while the surface is made.
  auto guard = std::move(locked).ignore_poison();
  gpu_core::SurfaceTarget target;
  target.kind = gpu_core::SurfaceTarget::Kind::Window;
  target.window = window_token(guard->window);
  // A back end that presents to real windows (Vulkan) makes its surface on
  // these; the others keep the token only.
  target.native = native_window_of(*guard);
  auto surface = instance.create_surface_unsafe(target);
  if (!surface) fw::fatal("Failed to create webvane surface: " + surface.error().message);
  return std::move(*surface);
}

}  // namespace kelvo::render
