// The updater program: on macOS and Linux it first launches the game from its
// own folder; then it looks once for a newer release and offers it. Apart
// from a failed game start it never reports anything and always ends with
// status 0, so a broken network or server cannot disturb the player.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "kelvo/updater/find_update.hpp"
#include "kelvo/updater/game_start.hpp"
#include "kelvo/updater/platform.hpp"
#include "kelvo/updater/prompt.hpp"
#include "kelvo/updater/settings.hpp"

#if defined(_WIN32)
#error "the updater's Windows process runner is not written yet"
#endif

namespace {

// Exit status of a fatal stop, as everywhere in Kelvo.
constexpr int FATAL_EXIT_STATUS = 101;

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvo::updater;
  constexpr std::string_view platform_key = build_platform_key();

  const std::optional<std::string> folder = own_executable_folder();
  if (!folder) {
    std::fprintf(stderr, "updater: fatal: cannot determine the program's own path\n");
    return FATAL_EXIT_STATUS;
  }

  if constexpr (launches_game(platform_key)) {
    const std::vector<std::string> game_args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const std::optional<std::string> error = start_game(*folder, game_args)) {
      std::fprintf(stderr, "%s\n", error->c_str());
      return 1;
    }
  }

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 0;
  const std::optional<Release> release = find_update(platform_key, settings_from_environment());
  curl_global_cleanup();
  if (release) {
    PosixProcessRunner runner;
    prompt(platform_key, *release, runner);
  }
  return 0;
}
