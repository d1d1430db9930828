#pragma once
// KELVO_SCREENSHOT=path.png: one screenshot of the primary window at frame
// KELVO_SCREENSHOT_FRAME (default 60; malformed or past the run's last frame:
// clamped, with one warning), written as PNG; the outcome is printed at exit.
//
// KELVO_SCREENSHOT_DIR=folder: named screenshots taken when asked, for a
// host that paces its script by the game's reports (the HUD protocol has
// no capture command). Each frame the game looks in the folder for
// NAME.wanted files; for each, once the render world has found the frames
// drawable (no queued mesh waiting for its pipeline; at most 90 frames, a
// picture taken without is marked in the summary), it captures the
// primary window, writes
// NAME.png (an atomic write) and then removes NAME.wanted, so a file that
// is there without its request is whole. At exit it writes one contact
// sheet of the pictures, "contact-sheet.png" (half size, three a row, in the
// order they were taken), and prints "screenshots: ..." with each name,
// frame and size.

#include <cstdint>
#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/scene/image.hpp"

namespace kelvo::game_main {

inline constexpr std::uint32_t DEFAULT_SCREENSHOT_FRAME = 60;

// The frame to take the screenshot at, from the variable's text (null: the
// default), clamped to 1..last_frame; `clamped` tells whether it had to be.
std::uint32_t screenshot_frame(const char* text, std::uint32_t last_frame, bool& clamped);

// Adds the request system and the observers when KELVO_SCREENSHOT is set,
// and the folder's when KELVO_SCREENSHOT_DIR is.
void add_screenshot_request(fw::App& app, std::uint32_t last_frame);
// "screenshot: ..." when a screenshot was asked for; "screenshots: ..."
// and the contact sheet when the folder is set.
void print_screenshot_summary(fw::App& app);

// The contact sheet of same-sized 8-bit four-channel pictures: each at half
// size (2 x 2 box average), `columns` a row with a 4-pixel dark gap, in the
// first picture's format; pictures of another size or format are left out.
// Without a usable picture the image has no data.
fw::Image contact_sheet(const std::vector<const fw::Image*>& pictures, std::uint32_t columns);

}  // namespace kelvo::game_main
