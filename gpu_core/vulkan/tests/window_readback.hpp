#pragma once
// What an X window shows, read through a connection of the test's own
// (Xlib's headers stay in window_readback.cpp: their macros clash with the
// core's names).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::gpu_core::vulkan::testing {

// The 8-bit red, green and blue of one pixel of `window` on `display`
// (":N"); none when the server refuses (an unmapped window).
std::optional<std::array<int, 3>> window_pixel(const std::string& display, std::uint64_t window, int x, int y);

// The width and height the X server gives `window` now; none when it
// refuses. The server handles each client's requests in its own order, so
// this is how a test knows a resize another connection asked for is done.
std::optional<std::array<int, 2>> window_size(const std::string& display, std::uint64_t window);

// A connection of the test's own to `display` through XCB
// (`xcb_connection_t*`); null where none opens or XCB is not built in.
void* open_xcb(const std::string& display);
void close_xcb(void* connection);

}  // namespace kelvo::gpu_core::vulkan::testing
