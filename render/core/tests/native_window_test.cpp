/*
 * Checks how native_window_of sorts raw handle pairs: a window and a display of the same supported
 * system give that system's GPU core window with the handle values carried over, and the headless,
 * Win32 and mixed records give std::monostate.
 */
#include <gtest/gtest.h>

#include "kelvo/render/core/native_window.hpp"

namespace kelvo::render {
namespace {

TEST(NativeWindow, x11_and_wayland_handles_become_the_gpu_cores_windows_and_the_rest_stay_virtual) {
  // These ints only lend two distinct addresses, so a swapped surface and display would show in
  // the pointer comparisons.
  int display = 0, surface = 0;
  const auto xlib = native_window_of(fw::RawHandles{fw::RawWindowHandleXlib{0x400001}, fw::RawDisplayHandleXlib{&display, 0}});
  // Must stop the test on failure, since std::get on another alternative throws.
  ASSERT_TRUE(std::holds_alternative<gpu_core::XlibWindow>(xlib));
  EXPECT_EQ(std::get<gpu_core::XlibWindow>(xlib).display, &display);
  EXPECT_EQ(std::get<gpu_core::XlibWindow>(xlib).window, 0x400001u);
  const auto wayland = native_window_of(fw::RawHandles{fw::RawWindowHandleWayland{&surface}, fw::RawDisplayHandleWayland{&display}});
  ASSERT_TRUE(std::holds_alternative<gpu_core::WaylandWindow>(wayland));
  EXPECT_EQ(std::get<gpu_core::WaylandWindow>(wayland).surface, &surface);
  EXPECT_EQ(std::get<gpu_core::WaylandWindow>(wayland).display, &display);

  const fw::RawHandles virtual_ones[] = {
      {},                                                                          // headless record
      {fw::RawWindowHandleWin32{1, 2}, fw::RawDisplayHandleWindows{}},             // no Win32 presentation here
      {fw::RawWindowHandleXlib{0x400001}, fw::RawDisplayHandleWayland{&display}},  // handles of two systems
  };
  for (const auto& h : virtual_ones) EXPECT_TRUE(std::holds_alternative<std::monostate>(native_window_of(h)));
}

}  // namespace
}  // namespace kelvo::render
