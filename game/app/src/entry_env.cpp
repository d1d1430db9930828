/*
 * Turns the process environment, the program's location and a few text settings into start-up
 * values: graphics choices, the asset folder, the clock and the main window. EntryEnv::process
 * reads the variables once, and the functions that use them take that copy, so they can be called
 * with made-up values. Bad input does not stop the start: each function falls back to a default,
 * clamps, or reports a refusal.
 */
#include "kelvo/game/app/entry_env.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "fw/core/log.hpp"
#include "fw/window/window_backend.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/handlers.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::app {
namespace {

// Copies the text, since a later change to the environment may invalidate the pointer getenv
// returns. A variable that is set but empty still gives a value, unlike an unset one.
std::optional<std::string> variable(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

// Length of the valid UTF-8 sequence at `s[i]`, 0 when none starts there.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // The cast matters where char is signed: byte 0xC3 would otherwise compare as a negative number
  // and pass for ASCII.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms. The
  // narrowed second-byte ranges below do the same for 0xE0 and 0xF0, and for 0xF4 they stop at
  // U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, or a sequence cut off at the end would be
  // read past the view.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

EntryEnv EntryEnv::process() {
  return EntryEnv{.game_assets = variable("KELVO_GAME_ASSETS"),
                  .hud_width = variable("KELVO_HUD_WIDTH"),
                  .hud_height = variable("KELVO_HUD_HEIGHT"),
                  .hud_port_present = std::getenv("KELVO_HUD_PORT") != nullptr,
                  .graphics_profile = variable("KELVO_GRAPHICS_PROFILE"),
                  .graphics_options = variable("KELVO_GRAPHICS_OPTIONS")};
}

// Returns one line for the log, empty when neither variable is set. A refused profile does not
// keep the options from being tried.
std::string queue_start_graphics(const EntryEnv& env) {
  std::string line;
  if (env.graphics_profile) {
    const std::string name = lossy_utf8(*env.graphics_profile);
    line += queue_graphics_profile(name) ? "profile " + name : "profile '" + name + "' refused (not a profile name)";
  }
  if (env.graphics_options) {
    const std::string text = lossy_utf8(*env.graphics_options);
    if (!line.empty()) line += "; ";
    if (std::optional<graphics::GraphicsOverrides> o = graphics::parse_graphics_options(text, false)) {
      GRAPHICS_OPTIONS.set(std::move(*o));
      line += "options " + text;
    } else {
      line += "options '" + text + "' refused (not one options object)";
    }
  }
  return line;
}

// Replaces each byte that starts no valid sequence with U+FFFD and moves on by one byte. The bytes
// E2 82 41 thus give two replacement characters and then "A".
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Relies on Linux's /proc. On failure the path is empty, which asset_root takes as a cue to skip
// the folders near the program.
std::filesystem::path program_file() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : exe;
}

// The variable wins without a check that the folder exists. Otherwise, for /opt/game/bin/run, it
// tries /opt/game/bin/assets, then /opt/game/assets, and finally "assets" relative to the working
// directory.
std::string asset_root(const std::optional<std::string>& game_assets, const std::filesystem::path& program) {
  if (game_assets) return lossy_utf8(*game_assets);
  if (!program.empty() && program.has_parent_path()) {
    const std::filesystem::path folder = program.parent_path();
    std::error_code error;
    const std::filesystem::path beside = folder / "assets";
    if (std::filesystem::is_directory(beside, error)) return lossy_utf8(beside.string());
    // The parent of "/" is "/" itself, so the comparison avoids testing the same folder twice.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
      const std::filesystem::path above = folder.parent_path() / "assets";
      if (std::filesystem::is_directory(above, error)) return lossy_utf8(above.string());
    }
  }
  return "assets";
}

// Without a desktop window every update advances time by the same step however long it really
// took: a rate of 50 gives 0.02 seconds. Zero selects the default, which also keeps it out of the
// division.
fw::TimeUpdateStrategy game_clock(bool desktop_window, std::uint32_t headless_rate) {
  if (desktop_window) return fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::Automatic{}};
  const std::uint32_t rate = headless_rate == 0 ? HEADLESS_FRAME_RATE : headless_rate;
  return fw::TimeUpdateStrategy{
      fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_secs_f64(1.0 / static_cast<double>(rate))}};
}

// Accepts 10 to 240 in at most three plain digits, so n cannot overflow: "060" gives 60, while
// "+60" and "0060" are refused. A null text gives the default without counting as refused.
std::uint32_t headless_frame_rate(const char* text, bool& refused) {
  refused = false;
  if (!text) return HEADLESS_FRAME_RATE;
  const std::string_view t = text;
  std::uint32_t n = 0;
  const bool digits = !t.empty() && t.size() <= 3 && t.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits)
    for (const char c : t) n = n * 10 + static_cast<std::uint32_t>(c - '0');
  if (!digits || n < 10 || n > 240) {
    refused = true;
    return HEADLESS_FRAME_RATE;
  }
  return n;
}

bool has_desktop_window(const fw::World& world) {
  const auto* res = world.get_resource<fw::WindowBackendResource>();
  return res && res->backend && !std::dynamic_pointer_cast<fw::HeadlessBackend>(res->backend);
}

// Text that is no 32-bit number gives the fallback with clamped false, whereas a number outside
// the limits gives the nearest limit with clamped true. So 4294967296 falls back, but 4294967295
// is clamped.
SurfaceDimension parse_surface_dimension(const std::optional<std::string>& text, std::uint32_t fallback) {
  if (!text) return {fallback, false};
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return {fallback, false};
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return {fallback, false};
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFF'FFFFull) return {fallback, false};  // not a 32-bit number
  }
  if (n < MIN_SURFACE_SIZE) return {MIN_SURFACE_SIZE, true};
  if (n > MAX_SURFACE_SIZE) return {MAX_SURFACE_SIZE, true};
  return {static_cast<std::uint32_t>(n), false};
}

// With a HUD port present the window opens without decorations, focus or a taskbar entry. Only
// clamped sizes are warned about; unreadable ones take the default silently.
fw::Window primary_window(const EntryEnv& env) {
  const SurfaceDimension width = parse_surface_dimension(env.hud_width, DEFAULT_SURFACE_WIDTH);
  const SurfaceDimension height = parse_surface_dimension(env.hud_height, DEFAULT_SURFACE_HEIGHT);
  if (width.clamped || height.clamped) {
    FW_WARN("kelvo::app", "window size {}x{} clamped to {}x{} (each side {}..{} pixels)",
            env.hud_width.value_or("-"), env.hud_height.value_or("-"), width.value, height.value, MIN_SURFACE_SIZE,
            MAX_SURFACE_SIZE);
  }
  fw::Window w;
  w.title = std::string(WINDOW_TITLE);
  w.resolution.set_physical_resolution(width.value, height.value);
  w.resolution.set_scale_factor(1.0f);
  w.resolution.set_scale_factor_override(std::nullopt);
  w.decorations = !env.hud_port_present;
  w.focused = !env.hud_port_present;
  w.skip_taskbar = env.hud_port_present;
  w.desired_maximum_frame_latency = 1;
  return w;
}

}  // namespace kelvo::game::app
