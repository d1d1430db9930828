#pragma once
// Starting the desktop's helper programs. The dialog and opener commands are
// plain data so every platform's choice can be checked anywhere; a runner
// turns them into processes on the machine at hand.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::updater {

struct Command {
  // A bare name is looked up on the search path; anything with a slash (or a
  // full Windows path) is used as given.
  std::string program;
  // Arguments after the program name, each passed on its own: no shell ever
  // sees them.
  std::vector<std::string> args;
  // "NAME=value" entries added after the inherited environment; an inherited
  // entry of the same name is dropped so the added one wins.
  std::vector<std::string> added_env;

  friend bool operator==(const Command&, const Command&) = default;
};

class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;
  // Whether a program of that name is found on the search path.
  virtual bool on_search_path(std::string_view name) = 0;
  // Windows: the system folder (System32) the dialog and opener are started
  // from, so no program of the same name elsewhere can stand in. Empty on
  // other systems.
  virtual std::string system_directory() = 0;
  // Runs the command and waits for it. Its exit status, or nothing when it
  // could not be started or was ended by a signal.
  virtual std::optional<int> run_and_wait(const Command& command) = 0;
  // Starts the command and leaves it running; a failure to start is ignored.
  virtual void start_detached(const Command& command) = 0;
};

// POSIX processes through posix_spawn: standard streams on /dev/null, no
// other descriptors inherited, the environment inherited plus `added_env`.
// Detached commands get a session of their own so they outlive the updater's
// terminal.
class PosixProcessRunner final : public ProcessRunner {
public:
  bool on_search_path(std::string_view name) override;
  std::string system_directory() override { return {}; }
  std::optional<int> run_and_wait(const Command& command) override;
  void start_detached(const Command& command) override;
};

// The first absolute directory of `search_path` (colon-separated) holding an
// executable regular file `name`. Empty and relative entries are skipped: a
// dialog or browser opener must never be picked up from the current
// directory.
std::optional<std::string> find_on_search_path(std::string_view name, std::string_view search_path);

// `base` without entries named in `added`, then `added`.
std::vector<std::string> merged_environment(const std::vector<std::string>& base,
                                            const std::vector<std::string>& added);

}  // namespace kelvo::updater
