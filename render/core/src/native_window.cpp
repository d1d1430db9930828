#include "kelvo/render/core/native_window.hpp"

namespace kelvo::render {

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

}  // namespace kelvo::render
