/*
 * Builds a private folder for one updater copy, runs that copy as a child process and turns what
 * the fake programs wrote into data a test can compare. The fakes are shell scripts that append to
 * files under the records folder; the query methods parse those files afterwards. Records pile up
 * over several runs of one sandbox, while the captured output and error files are truncated at
 * each run. Tools, game behaviour, dialog status and authority must be set before the run they
 * should affect.
 */
#include "updater_sandbox.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kelvo::updater::testing {
namespace {

namespace fs = std::filesystem;

// Closes each recorded call, so a call without arguments still leaves a trace. An argument equal
// to this text, or one holding a newline, would be split when read back.
constexpr const char* END_OF_RECORD = "<end-of-invocation>";

// Replaces any earlier content. The stream is closed before it is tested because buffered data may
// only fail to reach the disk at that point.
void write_file(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) throw std::runtime_error("sandbox: cannot write " + path);
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

// A file that doesn't exist reads as empty text, which is how a fake that never ran comes out as
// zero invocations.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A shell fake that appends its arguments, one per line, to its record.
// The search path holds only fakes, so sleeping names its program in full.
std::string linger(int seconds) { return seconds > 0 ? "/bin/sleep " + std::to_string(seconds) + "\n" : ""; }

// The record is written before the sleep, so it exists even while the tool lingers. The exit code
// is read when the script runs, so a status set after installation still counts. Paths sit in
// single quotes and must not contain one.
std::string fake_tool_script(const std::string& record, const std::string& exit_file, int linger_seconds) {
  return "#!/bin/sh\n"
         "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '%s\\n' '" + std::string(END_OF_RECORD) +
         "'; } >> '" + record + "'\n" + linger(linger_seconds) +
         (exit_file.empty() ? "exit 0\n" : "read code < '" + exit_file + "'\nexit \"$code\"\n");
}

std::string fake_game_script(const std::string& record, const std::string& dirs, int linger_seconds) {
  return "#!/bin/sh\n"
         "pwd >> '" + dirs + "'\n"
         "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '%s\\n' '" + std::string(END_OF_RECORD) +
         "'; } >> '" + record + "'\n"
         "echo game-says-on-stdout\n"
         "echo game-says-on-stderr >&2\n" +
         linger(linger_seconds);
}

bool is_dialog(const std::string& name) { return name == "zenity" || name == "kdialog"; }

}  // namespace

UpdaterSandbox::UpdaterSandbox() {
  std::string pattern = (fs::temp_directory_path() / "kelvo-updater-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("sandbox: mkdtemp");
  root_ = pattern;
  app_dir_ = root_ + "/app";
  bin_dir_ = root_ + "/bin";
  records_dir_ = root_ + "/records";
  ca_file_ = root_ + "/extra-ca.pem";
  fs::create_directories(app_dir_);
  fs::create_directories(bin_dir_);
  fs::create_directories(records_dir_);
  // A copy, not a link: the updater finds the game beside its resolved path.
  fs::copy_file(KELVO_UPDATER_EXE, app_dir_ + "/updater");
  make_game_linger(0);
  set_dialog_exit_status(0);
  // Programs the updater leaves running are handed to this process when it
  // exits, so a run can wait for all of them.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("sandbox: subreaper");
}

UpdaterSandbox::~UpdaterSandbox() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

void UpdaterSandbox::install_tool(const std::string& name, int linger_seconds) {
  const std::string exit_file = is_dialog(name) ? records_dir_ + "/dialog-exit-status" : std::string();
  write_file(bin_dir_ + "/" + name, fake_tool_script(records_dir_ + "/" + name, exit_file, linger_seconds), true);
}

void UpdaterSandbox::make_game_linger(int seconds) {
  // Rewrites the whole script, so this also brings the game back after remove_game.
  write_file(app_dir_ + "/kelvo_game",
             fake_game_script(records_dir_ + "/kelvo_game", records_dir_ + "/kelvo_game.dirs", seconds), true);
}

void UpdaterSandbox::set_dialog_exit_status(int status) {
  write_file(records_dir_ + "/dialog-exit-status", std::to_string(status) + "\n");
}

void UpdaterSandbox::remove_game() { fs::remove(app_dir_ + "/kelvo_game"); }

// The file's existence is the switch: run passes the extra authority only once this has been
// called, and a second call replaces the first.
void UpdaterSandbox::trust(const std::string& authority_pem) { write_file(ca_file_, authority_pem); }

RunResult UpdaterSandbox::run(std::uint16_t port, const std::vector<std::string>& args) {
  // The child gets this list instead of the test's own environment, so only the sanitizer options
  // below are carried over.
  std::vector<std::string> env{
      "PATH=" + bin_dir_,
      "KELVO_UPDATER_API_HOST=127.0.0.1:" + std::to_string(port),
      std::string("KELVO_UPDATER_DOWNLOAD_HOST=") + TEST_DOWNLOAD_HOST,
  };
  if (fs::exists(ca_file_)) env.push_back("KELVO_UPDATER_EXTRA_CA=" + ca_file_);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<std::string> argv_texts{app_dir_ + "/updater"};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());

  // These pointers refer into the strings above, so neither string vector may change until the
  // spawn is done.
  std::vector<char*> argv;
  for (std::string& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : env) envp.push_back(text.data());
  envp.push_back(nullptr);

  const std::string out_path = root_ + "/stdout";
  const std::string err_path = root_ + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec; resetting SIGPIPE gives the updater the default
  // action whatever the test process has set.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // posix_spawn returns its error number directly, with 0 for success.
  const int spawned = posix_spawn(&pid, argv_texts[0].c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("sandbox: cannot start the updater");

  RunResult result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Taken before the wait for leftover programs, so a game lingering 3 seconds adds nothing unless
  // the updater itself waits for it.
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  // Everything the updater started (game, opener) ends quickly; wait for it
  // so its records are complete.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    // Matches any child of the test process, so unrelated children would be reaped or waited for
    // here too. ECHILD means none are left; 0 means some are still running.
    const pid_t reaped = waitpid(-1, &status, WNOHANG);
    if (reaped < 0 && errno == ECHILD) break;
    if (reaped > 0) continue;
    // A fake that lingers beyond 20 seconds fails the test, but the result is still returned.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "a program started by the updater is still running";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// Lines "--a", "b", marker, marker give two calls: {"--a", "b"} and {}. Lines after the last
// marker are dropped.
std::vector<std::vector<std::string>> UpdaterSandbox::invocations(const std::string& name) const {
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(read_file(records_dir_ + "/" + name));
  std::vector<std::string> current;
  for (std::string line; std::getline(lines, line);) {
    if (line == END_OF_RECORD) {
      calls.push_back(std::move(current));
      // A moved-from vector has unspecified content, so it is emptied before the next call is
      // collected.
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return calls;
}

std::vector<std::string> UpdaterSandbox::game_directories() const {
  std::vector<std::string> dirs;
  std::istringstream lines(read_file(records_dir_ + "/kelvo_game.dirs"));
  for (std::string line; std::getline(lines, line);) dirs.push_back(line);
  return dirs;
}

}  // namespace kelvo::updater::testing
