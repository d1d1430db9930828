/*
 * Turns a native window into a VkSurfaceKHR by testing for Xlib, XCB and Wayland in turn; each
 * matching branch returns, so at most one create call is made. A branch works only if its header
 * was found at build time and the instance has its extension at run time. A miss on either count
 * is marked unsupported, while a create call that fails reports its result code, and
 * WindowSurfaces treats the two cases differently.
 */
#include "window_surface.hpp"

// The windowing systems' headers come last: Xlib defines macros (None,
// Bool, Status) that would rewrite the core's own names.
#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>
#define KELVO_HAS_XLIB 1
#endif
#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#include <vulkan/vulkan_xcb.h>
#define KELVO_HAS_XCB 1
#endif
#if __has_include(<wayland-client.h>)
#include <wayland-client.h>
#include <vulkan/vulkan_wayland.h>
#define KELVO_HAS_WAYLAND 1
#endif

namespace kelvo::gpu_core::vulkan {

namespace {

// Sets the flag that makes WindowSurfaces::create_surface go on off-screen instead of returning an
// error.
WindowSurface unsupported(const char* extension) {
  return WindowSurface{VK_NULL_HANDLE, true, std::string("the Vulkan instance has no ") + extension};
}

template <class Fn>
Fn instance_function(const Instance& instance, const char* name) {
  // Extension functions are looked up by name for this instance. The lookup can give null for an
  // extension that is not enabled, so the callers test has_extension first.
  return reinterpret_cast<Fn>(instance.loader().functions().vkGetInstanceProcAddr(instance.handle(), name));
}

// Keeps the number in the message, so a result of -1 reads "vkCreateXcbSurfaceKHR failed with
// VkResult -1". The unsupported flag stays false, which makes it an error for the caller.
WindowSurface made(VkResult r, VkSurfaceKHR surface, const char* call) {
  if (r == VK_SUCCESS) return WindowSurface{surface, false, {}};
  return WindowSurface{VK_NULL_HANDLE, false, std::string(call) + " failed with VkResult " + std::to_string(static_cast<int>(r))};
}

}  // namespace

WindowSurface create_window_surface(const Instance& instance, const NativeWindow& window) {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (const auto* x = std::get_if<XlibWindow>(&window)) {
#if defined(KELVO_HAS_XLIB)
    if (!instance.has_extension("VK_KHR_xlib_surface")) return unsupported("VK_KHR_xlib_surface");
    VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    // Vulkan only borrows the display and the window, here and in the branches below: both must
    // outlive the surface.
    info.dpy = static_cast<Display*>(x->display);
    info.window = static_cast<::Window>(x->window);
    auto create = instance_function<PFN_vkCreateXlibSurfaceKHR>(instance, "vkCreateXlibSurfaceKHR");
    const VkResult r = create(instance.handle(), &info, nullptr, &surface);
    return made(r, surface, "vkCreateXlibSurfaceKHR");
#else
    (void)x;
    return unsupported("Xlib support in this build");
#endif
  }
  if (const auto* x = std::get_if<XcbWindow>(&window)) {
#if defined(KELVO_HAS_XCB)
    if (!instance.has_extension("VK_KHR_xcb_surface")) return unsupported("VK_KHR_xcb_surface");
    VkXcbSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR};
    info.connection = static_cast<xcb_connection_t*>(x->connection);
    info.window = x->window;
    auto create = instance_function<PFN_vkCreateXcbSurfaceKHR>(instance, "vkCreateXcbSurfaceKHR");
    const VkResult r = create(instance.handle(), &info, nullptr, &surface);
    return made(r, surface, "vkCreateXcbSurfaceKHR");
#else
    (void)x;
    return unsupported("XCB support in this build");
#endif
  }
  if (const auto* w = std::get_if<WaylandWindow>(&window)) {
#if defined(KELVO_HAS_WAYLAND)
    if (!instance.has_extension("VK_KHR_wayland_surface")) return unsupported("VK_KHR_wayland_surface");
    VkWaylandSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR};
    info.display = static_cast<wl_display*>(w->display);
    info.surface = static_cast<wl_surface*>(w->surface);
    auto create = instance_function<PFN_vkCreateWaylandSurfaceKHR>(instance, "vkCreateWaylandSurfaceKHR");
    const VkResult r = create(instance.handle(), &info, nullptr, &surface);
    return made(r, surface, "vkCreateWaylandSurfaceKHR");
#else
    (void)w;
    return unsupported("Wayland support in this build");
#endif
  }
  // Reached when the variant holds none of the three kinds; it counts as unsupported too, so such
  // a target also renders off-screen.
  return WindowSurface{VK_NULL_HANDLE, true, "the target names no native window"};
}

}  // namespace kelvo::gpu_core::vulkan
