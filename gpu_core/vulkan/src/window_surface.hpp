#pragma once
// A VkSurfaceKHR on a native window, through the instance extension of the
// window's kind (VK_KHR_xlib_surface, VK_KHR_xcb_surface or
// VK_KHR_wayland_surface). Only this file's source sees the windowing
// systems' headers.

#include <string>

#include "instance.hpp"
#include "kelvo/gpu_core/native_window.hpp"

namespace kelvo::gpu_core::vulkan {

struct WindowSurface {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  // No surface: `unsupported` when the instance has no extension for the
  // window's kind (or the program was built without its headers), else
  // the driver refused; `why` says which.
  bool unsupported = false;
  std::string why;
};
WindowSurface create_window_surface(const Instance& instance, const NativeWindow& window);

}  // namespace kelvo::gpu_core::vulkan
