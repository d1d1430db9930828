/*
 * Fetches the window's contents through Xlib as one XImage and repacks it into a vector. Without
 * KELVO_WINDOW_TESTS the function is a stub that returns nullopt, so callers build without Xlib.
 */
#include "x11_readback.hpp"

#if defined(KELVO_WINDOW_TESTS)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace kelvo::render_passes::testing {

std::optional<std::vector<std::uint32_t>> read_x11_window(void* display, std::uint64_t window, std::uint32_t width,
                                                          std::uint32_t height) {
#if defined(KELVO_WINDOW_TESTS)
  Display* d = static_cast<Display*>(display);
  // Waits until the server has handled the requests already sent on this connection; False keeps
  // queued events.
  XSync(d, False);
  XImage* image = XGetImage(d, static_cast<Window>(window), 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  std::optional<std::vector<std::uint32_t>> out;
  // Depth 24 in 32 bits leaves a padding byte, which the mask below drops: 0xFF102030 becomes
  // 0x102030.
  if (image->bits_per_pixel == 32 && image->depth == 24) {
    out.emplace();
    out->reserve(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        out->push_back(static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFFu));
  }
  // The image belongs to the caller of XGetImage, so it is freed for a rejected format too.
  XDestroyImage(image);
  return out;
#else
  (void)display, (void)window, (void)width, (void)height;
  return std::nullopt;
#endif
}

}  // namespace kelvo::render_passes::testing
