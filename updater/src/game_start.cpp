/*
 * Finds the folder that holds the running executable and launches the game program from a given
 * folder. The lookup asks the platform for the executable's own path and cuts off the last part;
 * on platforms other than Linux and macOS it finds nothing. The two public functions use their
 * optionals in opposite ways: an empty result means failure for the folder lookup, but success for
 * the launch, which otherwise returns a message to show.
 */
#include "kelvo/updater/game_start.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace kelvo::updater {
namespace {

std::optional<std::string> own_executable_path() {
#if defined(__linux__)
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path silently and adds no terminator, so a result that fills the whole
  // buffer may be incomplete and is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  return path;
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  // With no room to write, this call only sets `size` to the length needed, terminator included.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return std::nullopt;
  char resolved[PATH_MAX];
  // Symbolic links are resolved, so the folder is that of the real file and not of a link to it.
  if (realpath(raw.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
#else
  return std::nullopt;
#endif
}

}  // namespace

std::optional<std::string> own_executable_folder() {
  std::optional<std::string> path = own_executable_path();
  if (!path) return std::nullopt;
  const std::size_t slash = path->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // "/opt/kelvo/updater" gives "/opt/kelvo"; for "/updater" the slash is at 0 and the root itself
  // is kept instead of an empty string.
  return slash == 0 ? std::string("/") : path->substr(0, slash);
}

// `folder` must not be empty, because its last character is read. Success means the game was
// started; its exit status is not waited for.
std::optional<std::string> start_game(const std::string& folder, const std::vector<std::string>& args) {
  std::string program = folder;
  if (program.back() != '/') program += '/';
  program += "kelvo_game";

  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `argv_texts` is complete, since a growing vector would move the
  // strings and leave them dangling.
  for (std::string& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
    return "cannot start " + program + ": " + std::strerror(error);
  }
  // Standard error stays shared so the game's complaints reach whoever
  // started the launcher; nothing else of ours is handed on.
  int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // These calls return the error number instead of setting errno. Each step runs only while
  // `error` is 0, so the first failure is the one reported.
  if (error == 0) error = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (error == 0) error = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  if (error == 0) error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return "cannot start " + program + ": " + std::strerror(error);
  return std::nullopt;
}

}  // namespace kelvo::updater
