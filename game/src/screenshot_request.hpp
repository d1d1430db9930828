#pragma once
// KELVO_SCREENSHOT=path.png: one screenshot of the primary window at frame
// KELVO_SCREENSHOT_FRAME (default 60; malformed or past the run's last frame:
// clamped, with one warning), written as PNG; the outcome is printed at exit.

#include <cstdint>

#include "fw/app/app.hpp"

namespace kelvo::game_main {

inline constexpr std::uint32_t DEFAULT_SCREENSHOT_FRAME = 60;

// The frame to take the screenshot at, from the variable's text (null: the
// default), clamped to 1..last_frame; `clamped` tells whether it had to be.
std::uint32_t screenshot_frame(const char* text, std::uint32_t last_frame, bool& clamped);

// Adds the request system and the observers when KELVO_SCREENSHOT is set.
void add_screenshot_request(fw::App& app, std::uint32_t last_frame);
// "screenshot: ..." when a screenshot was asked for.
void print_screenshot_summary(fw::App& app);

}  // namespace kelvo::game_main
