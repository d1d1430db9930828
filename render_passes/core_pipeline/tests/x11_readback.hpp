#pragma once
// Reads a window's pixels back from its X server after presentation
// (XGetImage), kept in a file of its own: Xlib's macros (None, Status, Bool)
// collide with names of the render code.

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo::render_passes::testing {

// The window's pixels as 0xRRGGBB, row by row; none when the server gives
// no image or the visual is not 24-bit true colour.
std::optional<std::vector<std::uint32_t>> read_x11_window(void* display, std::uint64_t window, std::uint32_t width,
                                                          std::uint32_t height);

}  // namespace kelvo::render_passes::testing
