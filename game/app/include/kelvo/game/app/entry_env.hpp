#pragma once
// What the program's environment decides at start-up: the asset root, the
// primary window and the graphics a run starts with. Missing or malformed values never stop start-up; they
// fall back to the defaults below.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fw/ecs/world.hpp"
#include "fw/time/time.hpp"
#include "fw/window/window.hpp"

namespace kelvo::game::app {

inline constexpr std::uint32_t DEFAULT_SURFACE_WIDTH = 1180;
inline constexpr std::uint32_t DEFAULT_SURFACE_HEIGHT = 800;
// The surface sizes a window may have, the same bounds the HUD's
// resizeSurface command accepts.
inline constexpr std::uint32_t MIN_SURFACE_SIZE = 64;
inline constexpr std::uint32_t MAX_SURFACE_SIZE = 16384;

inline constexpr std::string_view WINDOW_TITLE = "Kelvo on Drovan Engine";

// The variables read here, as raw bytes (none when unset).
struct EntryEnv {
  std::optional<std::string> game_assets;  // KELVO_GAME_ASSETS
  std::optional<std::string> hud_width;    // KELVO_HUD_WIDTH
  std::optional<std::string> hud_height;   // KELVO_HUD_HEIGHT
  bool hud_port_present = false;           // KELVO_HUD_PORT, any value
  std::optional<std::string> graphics_profile;  // KELVO_GRAPHICS_PROFILE
  std::optional<std::string> graphics_options;  // KELVO_GRAPHICS_OPTIONS

  static EntryEnv process();
};

// The graphics a run starts with, queued as if the HUD had sent them before
// the first frame: KELVO_GRAPHICS_PROFILE names a quality profile as
// "queueGraphicsProfile" does ("Eco", "Balanced", "Power", "Ultra",
// "Auto"), KELVO_GRAPHICS_OPTIONS is one options object as
// "setGraphicsOptions" takes it (e.g. {"ambientOcclusion":false}). A value
// the HUD's handler would refuse queues nothing and is named in the line;
// a later HUD request replaces either. The profile, like the HUD's, takes
// effect once the start-up gate opens (Eco until then). Returns the line
// the program prints, empty when neither variable is set.
std::string queue_start_graphics(const EntryEnv& env);

// Bytes as text: every byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// KELVO_GAME_ASSETS as text when set (used whether or not it exists); else
// the folder "assets" beside `program_file` when it is a directory; else the
// one in the folder above it when that is a directory (a build tree keeps
// the program in "game/" and writes the assets at its top); else the
// relative "assets".
std::string asset_root(const std::optional<std::string>& game_assets, const std::filesystem::path& program_file);
// The running program's own file (empty when it cannot be found).
std::filesystem::path program_file();

// How the main clock advances. With a desktop window it follows the real
// clock, so every timer runs in seconds whatever the frame rate; a headless
// run (the one KELVO_FRAMES bounds) steps a fixed 1/60 s a frame, so N
// frames cover N/60 s of game time on any machine, however loaded. A
// headless run may step another fixed rate (`headless_rate` frames a game
// second, from KELVO_FRAME_RATE): the fixed update stays at 60 Hz, so a
// 30-frame run steps it twice a frame and draws half the frames for the
// same game time.
inline constexpr std::uint32_t HEADLESS_FRAME_RATE = 60;
fw::TimeUpdateStrategy game_clock(bool desktop_window, std::uint32_t headless_rate = HEADLESS_FRAME_RATE);
// KELVO_FRAME_RATE's text: a whole number of frames a game second from 10
// to 240; anything else (and no text) is 60, and `refused` says whether
// the text was refused.
std::uint32_t headless_frame_rate(const char* text, bool& refused);
// The world's window backend is a desktop one (not the headless record
// machines without a display get, and not missing).
bool has_desktop_window(const fw::World& world);

// A surface size from the environment: an unsigned 32-bit decimal number
// with an optional leading "+"; `fallback` when missing or malformed. A
// number outside MIN..MAX_SURFACE_SIZE is clamped into it (`clamped` set):
// a window of 0 or 4294967295 pixels cannot be created.
struct SurfaceDimension {
  std::uint32_t value = 0;
  bool clamped = false;
};
SurfaceDimension parse_surface_dimension(const std::optional<std::string>& text, std::uint32_t fallback);

// The primary window: the title above, the size from the environment (one
// warning when a value was clamped), scale factor 1 without override, a
// frame latency of 1, and, with a HUD host (KELVO_HUD_PORT present),
// undecorated, unfocused and off the taskbar so that the host can embed it.
fw::Window primary_window(const EntryEnv& env);

}  // namespace kelvo::game::app
