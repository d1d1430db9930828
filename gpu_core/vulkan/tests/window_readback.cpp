/*
 * Reads a window's pixel or size back from the X server for the tests. Each reader opens its own
 * connection, ignores X errors while it makes one request, then syncs, restores the previous
 * handler and closes, so a refusal becomes an empty result. The XCB pair instead hands the caller
 * a connection to keep and close. Builds without these features get stubs that return empty or
 * null.
 */
#include "window_readback.hpp"

#if defined(KELVO_WINDOW_TESTS)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>

#if defined(KELVO_XCB_TESTS)
#include <xcb/xcb.h>
#endif

namespace kelvo::gpu_core::vulkan::testing {

namespace {
// A refused request is an answer here, not a reason to end the process
// (Xlib's default handler exits).
int ignore_errors(Display*, XErrorEvent*) { return 0; }

int channel(unsigned long pixel, unsigned long mask) {
  // A zero mask would make the shift as wide as the type and the divisor zero.
  if (mask == 0) return 0;
  const unsigned long v = (pixel & mask) >> std::countr_zero(mask);
  const unsigned long max = mask >> std::countr_zero(mask);
  // Scales any mask width to 0..255, rounding down: mask 0xF800 with pixel 0x8000 gives v = 16,
  // max = 31 and 131.
  return static_cast<int>(v * 255 / max);
}
}  // namespace

std::optional<std::array<int, 3>> window_pixel(const std::string& display, std::uint64_t window, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  // Xlib keeps one error handler for the whole process, not one per connection, so the old one
  // must be put back.
  auto previous = XSetErrorHandler(ignore_errors);
  std::optional<std::array<int, 3>> out;
  if (XImage* img = XGetImage(d, static_cast<::Window>(window), x, y, 1, 1, AllPlanes, ZPixmap)) {
    // The image is a single texel, so (x, y) of the window is (0, 0) here.
    const unsigned long p = XGetPixel(img, 0, 0);
    out = std::array<int, 3>{channel(p, img->red_mask), channel(p, img->green_mask), channel(p, img->blue_mask)};
    XDestroyImage(img);
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return out;
}

std::optional<std::array<int, 2>> window_size(const std::string& display, std::uint64_t window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  auto previous = XSetErrorHandler(ignore_errors);
  std::optional<std::array<int, 2>> out;
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  if (XGetGeometry(d, static_cast<::Window>(window), &root, &x, &y, &w, &h, &border, &depth) != 0)
    out = std::array<int, 2>{static_cast<int>(w), static_cast<int>(h)};
  // Waits for outstanding errors while they are still ignored; the restored handler could exit on
  // them.
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return out;
}

#if defined(KELVO_XCB_TESTS)
void* open_xcb(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) {
    // xcb_connect returns an object even on failure, and it must still be freed.
    xcb_disconnect(c);
    return nullptr;
  }
  return c;
}
void close_xcb(void* connection) {
  if (connection != nullptr) xcb_disconnect(static_cast<xcb_connection_t*>(connection));
}
#else
void* open_xcb(const std::string&) { return nullptr; }
void close_xcb(void*) {}
#endif

}  // namespace kelvo::gpu_core::vulkan::testing
#else
namespace kelvo::gpu_core::vulkan::testing {
std::optional<std::array<int, 3>> window_pixel(const std::string&, std::uint64_t, int, int) { return std::nullopt; }
std::optional<std::array<int, 2>> window_size(const std::string&, std::uint64_t) { return std::nullopt; }
void* open_xcb(const std::string&) { return nullptr; }
void close_xcb(void*) {}
}  // namespace kelvo::gpu_core::vulkan::testing
#endif
