#pragma once
// The updater's duties as the game's launcher on macOS and Linux.

#include <optional>
#include <string>
#include <vector>

namespace kelvo::updater {

// The folder of the running executable, symbolic links resolved. Nothing when
// the system cannot tell.
std::optional<std::string> own_executable_folder();

// Starts `<folder>/kelvo_game` with `args`, `folder` as working directory,
// standard input and output on /dev/null and the updater's standard error.
// The game is not waited for. The error as one line of text when it cannot be
// started.
std::optional<std::string> start_game(const std::string& folder, const std::vector<std::string>& args);

}  // namespace kelvo::updater
