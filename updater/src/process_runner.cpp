/*
 * Runs other programs through posix_spawn, either waiting for their exit status or leaving them on
 * their own. Both ways go through one helper, which resolves the program, merges the environment
 * and sets up the child's descriptors. Program names without a slash are looked up in PATH, where
 * only absolute folders count. Failures come back as empty optionals without a reason, and a
 * detached start drops even that.
 */
#include "kelvo/updater/process_runner.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvo::updater {
namespace {

// An entry without '=' is its own name: find then gives npos, and substr takes the whole text.
std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> inherited_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged while they are used.
// The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointer_array(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The program's path: as given when it holds a slash, else looked up.
std::optional<std::string> resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::nullopt;
  return find_on_search_path(program, search_path);
}

// Starts the command with its standard streams on /dev/null and no other
// descriptor inherited. The child's id, or nothing.
std::optional<pid_t> spawn(const Command& command, bool own_session) {
  const std::optional<std::string> path = resolve_program(command.program);
  if (!path) return std::nullopt;

  // The child sees the resolved path as its argv[0], not the bare name from the command.
  std::vector<std::string> argv_texts{*path};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = merged_environment(inherited_environment(), command.added_env);
  std::vector<char*> argv = pointer_array(argv_texts);
  std::vector<char*> envp = pointer_array(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  // The chain stops at the first failure and the child is then not started, so it can never run
  // with only part of this setup.
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  // In a session of its own the child has no controlling terminal, so a Ctrl-C or hangup at the
  // updater's terminal does not reach it.
  if (own_session) ok = ok && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;

  pid_t pid = -1;
  if (ok) ok = posix_spawn(&pid, path->c_str(), &actions, &attributes, argv.data(), envp.data()) == 0;
  // Both objects are released whether or not the spawn worked; the child no longer needs them.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return std::nullopt;
  return pid;
}

}  // namespace

bool PosixProcessRunner::on_search_path(std::string_view name) {
  const char* search_path = std::getenv("PATH");
  return search_path != nullptr && find_on_search_path(name, search_path).has_value();
}

// Empty when the program could not be started, could not be waited for, or was ended by a signal.
// Callers can therefore compare with 0 and treat everything else as not successful.
std::optional<int> PosixProcessRunner::run_and_wait(const Command& command) {
  const std::optional<pid_t> pid = spawn(command, /*own_session=*/false);
  if (!pid) return std::nullopt;
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0) {
    // A signal handled by the updater can interrupt the wait while the child still runs, so only
    // that error leads to another try.
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void PosixProcessRunner::start_detached(const Command& command) {
  // Not waited for: when the updater exits right after, the child is handed
  // to the system and reaped there.
  (void)spawn(command, /*own_session=*/true);
}

std::optional<std::string> find_on_search_path(std::string_view name, std::string_view search_path) {
  // A name with a slash would reach outside the listed folders, for example "sub/tool".
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // `<=` lets a trailing colon yield one last empty entry: for "/a:" the start goes 0, 3, 4, and 4
  // is past the size of 3. Without a further colon, `end` becomes the size and the next start ends
  // the loop.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view dir = search_path.substr(start, end - start);
    // Empty and relative entries would depend on the current folder, so a program lying there
    // could be picked up by accident.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat info {};
      // Folders commonly pass the X_OK test too, which is why the file type is checked as well.
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> merged_environment(const std::vector<std::string>& base,
                                            const std::vector<std::string>& added) {
  std::vector<std::string> merged;
  merged.reserve(base.size() + added.size());
  for (const std::string& entry : base) {
    bool replaced = false;
    // Whole names are compared, so "A=2" replaces "A=1" but leaves "AB=1" alone. Entries within
    // `added` are not compared with each other.
    for (const std::string& extra : added) replaced = replaced || entry_name(extra) == entry_name(entry);
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), added.begin(), added.end());
  return merged;
}

}  // namespace kelvo::updater
