#pragma once
// An X server of the test's own (Debian's xvfb package) on a free display,
// for tests of real windows; stopped (by its pid) when the test ends.
//
//   fw::testing::Xvfb x;
//   if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
//   x.make_current();  // DISPLAY points at it until it stops

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace fw::testing {

class Xvfb {
public:
  explicit Xvfb(const char* screen = "1024x768x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
                    const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>(screen),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
      close(fds[0]);
      close(fds[1]);
      return;
    }
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (made_current_) {
      restore("DISPLAY", saved_display_);
      restore("WAYLAND_DISPLAY", saved_wayland_);
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  // Windowing clients of this process use this server (and no Wayland
  // compositor) until it stops; the environment is then as before.
  void make_current() {
    if (!made_current_) {
      saved_display_ = env_value("DISPLAY");
      saved_wayland_ = env_value("WAYLAND_DISPLAY");
      made_current_ = true;
    }
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }

private:
  static std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  bool made_current_ = false;
  std::optional<std::string> saved_display_, saved_wayland_;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace fw::testing
