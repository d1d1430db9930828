#pragma once
// Runs the real updater program in a throw-away folder: a copy of the binary
// beside a fake `kelvo_game`, fake desktop tools on a search path of their
// own, and every process they start reaped before the run counts as over.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::updater::testing {

inline constexpr const char* TEST_DOWNLOAD_HOST = "dl.kelvo.test";

struct RunResult {
  int exit_status = -1;  // -1: ended by a signal
  std::chrono::milliseconds elapsed{0};
  std::string out;  // the updater's standard output (shared with nothing)
  std::string err;  // the updater's standard error, which the game shares
};

class UpdaterSandbox {
public:
  UpdaterSandbox();
  ~UpdaterSandbox();
  UpdaterSandbox(const UpdaterSandbox&) = delete;
  UpdaterSandbox& operator=(const UpdaterSandbox&) = delete;

  // Puts a fake program of that name on the updater's search path. It records
  // its arguments, stays `linger_seconds` and ends with the status set below
  // (dialogs) or 0.
  void install_tool(const std::string& name, int linger_seconds = 0);
  void set_dialog_exit_status(int status);
  void remove_game();
  // Makes the fake game stay alive after recording, to show the updater does
  // not wait for it.
  void make_game_linger(int seconds);
  // Makes the updater trust this authority in addition to the system's.
  void trust(const std::string& authority_pem);

  // Runs the updater against https://127.0.0.1:<port> and waits for it and
  // for everything it started.
  RunResult run(std::uint16_t port, const std::vector<std::string>& args = {});

  // Each recorded start of a fake program: its arguments in order.
  std::vector<std::vector<std::string>> invocations(const std::string& name) const;
  // The working directories the fake game was started in.
  std::vector<std::string> game_directories() const;
  const std::string& app_dir() const { return app_dir_; }

private:
  std::string root_;
  std::string app_dir_;
  std::string bin_dir_;
  std::string records_dir_;
  std::string ca_file_;
};

}  // namespace kelvo::updater::testing
