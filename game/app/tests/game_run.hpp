#pragma once
// Runs the real program in a child process on the Vulkan back end (the CPU
// device where no GPU is present), without a HUD, for a short headless run
// that writes one screenshot, and reads that PNG back. lavapipe's and LLVM's
// own allocations stay out of the leak report, as run-main.sh does; a leak
// of ours still fails the child.

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fw/image_io/decode.hpp"

namespace kelvo::game::app::testing {

// The run: enough frames for the ground under the start point and the
// character to be placed (the character stands once its ground cell is
// loaded), the picture a few frames before the end so it comes back.
inline constexpr const char* GAME_FRAMES = "40";
inline constexpr const char* GAME_SCREENSHOT_FRAME = "30";
// A window of about a quarter of the default's pixels (its aspect kept):
// lavapipe's cost goes with the pixels shaded, and the checks look at
// regions in proportion to the picture.
inline constexpr const char* GAME_WINDOW = "KELVO_HUD_WIDTH=640 KELVO_HUD_HEIGHT=434";

struct GameRun {
  int status = -1;  // as pclose returns it
  std::string log;  // stdout and stderr together
  bool exited_cleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

inline std::filesystem::path game_program() { return std::filesystem::path(KELVO_GAME_PROGRAM); }
inline std::filesystem::path game_assets() { return game_program().parent_path().parent_path() / "assets"; }
// A file beside the program in the build tree.
inline std::filesystem::path build_tree_file(const std::string& name) { return game_program().parent_path() / name; }

// A started child; `finish` reads its whole output and waits for it. Two
// may run at once: each writes into its own pipe.
class GameChild {
public:
  // `extra_env` is a shell word list of NAME=value pairs put before the
  // program (already quoted).
  GameChild(const std::filesystem::path& screenshot, const std::string& extra_env) {
    std::filesystem::remove(screenshot);
    const std::string cmd = "env -u KELVO_HUD_PORT -u KELVO_HUD_TOKEN -u KELVO_GRAPHICS_PROFILE -u KELVO_GRAPHICS_OPTIONS"
                            " LSAN_OPTIONS=suppressions=" KELVO_LSAN_MESA_SUPP ":print_suppressions=0 KELVO_GAME_ASSETS='" +
                            game_assets().string() + "' WEBVANE_BACKEND=vulkan KELVO_FRAMES=" + GAME_FRAMES +
                            " KELVO_SCREENSHOT_FRAME=" + GAME_SCREENSHOT_FRAME + " " + GAME_WINDOW + " KELVO_SCREENSHOT='" +
                            screenshot.string() + "' " + extra_env + " '" + game_program().string() + "' 2>&1";
    pipe_ = popen(cmd.c_str(), "r");
  }
  GameChild(const GameChild&) = delete;
  GameChild& operator=(const GameChild&) = delete;
  ~GameChild() {
    if (pipe_) (void)finish();
  }
  bool started() const { return pipe_ != nullptr; }
  GameRun finish() {
    GameRun run;
    if (!pipe_) return run;
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe_)) > 0) run.log.append(buf, n);
    run.status = pclose(pipe_);
    pipe_ = nullptr;
    return run;
  }

private:
  FILE* pipe_ = nullptr;
};

// The screenshot as RGBA8 (sRGB-encoded bytes), none when it cannot be read.
inline std::optional<fw::Image> read_screenshot(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = fw::decode_png(bytes, fw::ImageLoaderSettings{});
  if (!decoded.has_value()) return std::nullopt;
  if (!decoded->data || decoded->data->size() != std::size_t{decoded->width()} * decoded->height() * 4) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace kelvo::game::app::testing
