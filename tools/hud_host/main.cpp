// hud_host: a development stand-in for the HUD host process.
//
//   hud_host --game PATH --script FILE [--width W] [--height H] [--timeout S] [--full]
//            [--end-after-script]
//
// Listens on 127.0.0.1 (a port the system chooses), starts the game with
// KELVO_HUD_PORT, KELVO_HUD_TOKEN (32 hex digits from the system's random
// source), KELVO_HUD_WIDTH and KELVO_HUD_HEIGHT added to its environment,
// checks the game's token line, plays the script (script.hpp: commands sent
// one line each, awaits on the game's status reports, named screenshots)
// and prints every line the game sends. The token is never printed. Status
// reports ("state") are printed whole the first time and then as one
// digest line each; --full prints every one whole. Other long lines are cut
// at 600 bytes. The game's own output (stdout and stderr) is relayed line by
// line.
//
// The run fails, and the host exits non-zero, when an await runs out (the
// host names it and stops the game), when the game does not connect or
// closes the link while the script still waits, when the game prints a
// fatal line, outlives --timeout, or exits with a status other than 0. The
// last line says which, or "run passed".
//
// With --end-after-script the host sends the game SIGTERM once the script
// has played out (kelvo_game then ends its run at the end of the frame,
// with its exit summary and status 0), so a run lasts as long as its script
// and the game's frame limit is only a bound; without it the game runs to
// its own end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvo/platform/net/tcp_stream.hpp"
#include "script.hpp"

extern char** environ;

namespace {

namespace hh = kelvo::tools::hud_host;
using kelvo::platform::NetError;
using kelvo::platform::TcpListener;
using kelvo::platform::TcpStream;

std::mutex g_print;

void say(const std::string& text) {
  std::lock_guard lock(g_print);
  std::fputs(("hud_host: " + text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A line of the game's own output, as it printed it.
void relay(const std::string& text) {
  std::lock_guard lock(g_print);
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct Options {
  std::string game;
  std::string script;
  std::string width = "1180";
  std::string height = "800";
  int timeout_s = 60;
  bool full = false;  // print every status report whole
  bool end_after_script = false;
};

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--full") {
      o.full = true;
      continue;
    }
    if (a == "--end-after-script") {
      o.end_after_script = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--game") {
      o.game = v;
    } else if (a == "--script") {
      o.script = v;
    } else if (a == "--width") {
      o.width = v;
    } else if (a == "--height") {
      o.height = v;
    } else if (a == "--timeout") {
      o.timeout_s = std::atoi(v.c_str());
    } else {
      return false;
    }
  }
  return !o.game.empty() && !o.script.empty() && o.timeout_s > 0;
}

// 16 bytes of the system's random source as 32 lower-case hex digits.
bool make_token(std::string& token) {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  token.clear();
  for (unsigned char b : bytes) {
    token.push_back(HEX[b >> 4]);
    token.push_back(HEX[b & 15]);
  }
  return true;
}

// Compares without stopping at the first difference.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Starts the game with its stdout and stderr on `output` (the write end of
// a pipe the host reads).
pid_t start_game(const Options& o, std::uint16_t port, const std::string& token, int output) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (kv.rfind("KELVO_HUD_", 0) == 0) continue;
    env.push_back(kv);
  }
  env.push_back("KELVO_HUD_PORT=" + std::to_string(port));
  env.push_back("KELVO_HUD_TOKEN=" + token);
  env.push_back("KELVO_HUD_WIDTH=" + o.width);
  env.push_back("KELVO_HUD_HEIGHT=" + o.height);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string path = o.game;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  for (std::string& s : env) std::fill(s.begin(), s.end(), '\0');
  if (rc != 0) {
    say("cannot start " + o.game + ": " + std::strerror(rc));
    return -1;
  }
  return pid;
}

// Reads one line (without its line feed) from the connection; false at
// end of stream or on an error.
bool read_line(TcpStream& s, std::string& pending, std::string& line) {
  for (;;) {
    const std::size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return true;
    }
    char buf[8192];
    const long n = s.read_some(buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// What the reader thread, the output relay, the watchdog and the script
// share: every status report so far, whether the link has closed, and the
// first reason the run failed.
class Run {
public:
  void report(std::string line) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // Keeps the first reason only: later ones follow from it.
  void fail(const std::string& why) {
    {
      std::lock_guard lock(mutex_);
      if (failure_.empty()) failure_ = why;
    }
    changed_.notify_all();
  }
  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  std::uint64_t count() {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }

  // Waits for report number `next` (1-based) and hands it out; false when
  // the link closed first or `until` passed. A time-point of max() waits
  // for the report or the close only.
  bool next_report(std::uint64_t next, std::string& line, std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return reports_.size() >= next || closed_; };
    if (until == std::chrono::steady_clock::time_point::max()) {
      changed_.wait(lock, ready);
    } else if (!changed_.wait_until(lock, until, ready)) {
      return false;
    }
    if (reports_.size() < next) return false;
    line = reports_[next - 1];
    return true;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
  bool closed_ = false;
  std::string failure_;
};

nlohmann::json report_object(const std::string& line) {
  nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_array() || message.size() != 2 || !message[1].is_object()) return nlohmann::json::object();
  return std::move(message[1]);
}

std::string where(const hh::Step& step) { return "'" + step.text + "' (script line " + std::to_string(step.line) + ")"; }

// Plays one await; an empty string when it held, else why not.
std::string play_await(const hh::Step& step, Run& run) {
  using Clock = std::chrono::steady_clock;
  const std::uint64_t since = run.count();
  const bool timed = step.kind == hh::Step::Kind::AwaitText ||
                     (step.kind == hh::Step::Kind::AwaitReports && step.milliseconds > 0);
  const Clock::time_point until =
      timed ? Clock::now() + std::chrono::milliseconds(step.milliseconds) : Clock::time_point::max();
  std::string line;
  for (std::uint64_t n = since + 1;; ++n) {
    if (step.kind == hh::Step::Kind::Await && n > since + step.reports)
      return "await " + where(step) + " timed out: " + std::to_string(step.reports) + " status reports without it";
    if (!run.next_report(n, line, until)) {
      if (run.closed()) return "the game closed the link during " + where(step);
      return "await " + where(step) + " timed out after " + std::to_string(step.milliseconds) + " ms";
    }
    bool held = false;
    switch (step.kind) {
      case hh::Step::Kind::Await: held = hh::holds_all(report_object(line), step.conditions); break;
      case hh::Step::Kind::AwaitText:
        held = std::any_of(step.texts.begin(), step.texts.end(),
                           [&](const std::string& t) { return line.find(t) != std::string::npos; });
        break;
      case hh::Step::Kind::AwaitReports: held = n >= since + step.reports; break;
      default: break;
    }
    if (held) {
      say("awaited " + step.text + " in " + hh::state_digest(line, n));
      return {};
    }
  }
}

// Asks the game for the screenshot NAME through its screenshot folder: the
// game answers a NAME.wanted file with NAME.png and removes the request.
std::string play_capture(const hh::Step& step, Run& run) {
  const char* dir = std::getenv("KELVO_SCREENSHOT_DIR");
  if (!dir || !*dir) return "capture " + where(step) + " needs KELVO_SCREENSHOT_DIR";
  namespace fs = std::filesystem;
  const fs::path png = fs::path(dir) / (step.command + ".png");
  const fs::path wanted = fs::path(dir) / (step.command + ".wanted");
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::remove(png, ec);
  { std::ofstream(wanted).put('\n'); }
  if (!fs::exists(wanted)) return "capture " + where(step) + ": cannot write " + wanted.string();
  const std::uint64_t since = run.count();
  std::string line;
  for (std::uint64_t n = since + 1;; ++n) {
    // The picture is written between reports; each report is a chance to
    // look, and a short wait between them catches it sooner.
    while (!run.next_report(n, line, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
      if (fs::exists(png) && !fs::exists(wanted)) break;
      if (run.closed()) return "the game closed the link during " + where(step);
    }
    if (fs::exists(png) && !fs::exists(wanted)) {
      say("captured " + png.string() + " by report #" + std::to_string(run.count()));
      return {};
    }
    if (n >= since + step.reports)
      return "capture " + where(step) + " timed out: " + std::to_string(step.reports) + " status reports without it";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    std::fputs("usage: hud_host --game PATH --script FILE [--width W] [--height H] [--timeout S] [--full] "
               "[--end-after-script]\n",
               stderr);
    return 2;
  }
  std::ifstream script_file(o.script);
  if (!script_file) {
    say("cannot read script " + o.script);
    return 2;
  }
  std::stringstream script_text;
  script_text << script_file.rdbuf();
  const hh::Script script = hh::parse_script(script_text.str());
  if (!script.error.empty()) {
    say(o.script + ": " + script.error);
    return 2;
  }

  NetError error;
  TcpListener listener = TcpListener::bind_loopback(0, &error);
  if (!listener.is_open()) {
    say("cannot listen: " + error.to_string());
    return 1;
  }
  std::string token;
  if (!make_token(token)) {
    say("no random source for the token");
    return 1;
  }
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    say(std::string("no pipe for the game's output: ") + std::strerror(errno));
    return 1;
  }
  const std::uint16_t port = listener.local_port();
  const pid_t game = start_game(o, port, token, output[1]);
  ::close(output[1]);
  if (game < 0) {
    ::close(output[0]);
    return 1;
  }
  say("started " + o.game + " (pid " + std::to_string(game) + "), listening on 127.0.0.1:" + std::to_string(port));
  Run run;

  // The game's output, line by line; a fatal line fails the run.
  std::thread relay_thread([fd = output[0], &run] {
    std::string pending;
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        relay(line);
        if (hh::is_fatal_line(line)) run.fail("the game printed '" + line + "'");
      }
    }
    if (!pending.empty()) {
      relay(pending);
      if (hh::is_fatal_line(pending)) run.fail("the game printed '" + pending + "'");
    }
    ::close(fd);
  });

  // A watchdog ends a game that outlives the time-out, and one that does not
  // go after the script has stopped it.
  std::atomic<bool> game_done{false};
  std::atomic<bool> stop_requested{false};
  const auto stop_game = [&](const std::string& why) {
    run.fail(why);
    say("run failed: " + why + "; stopping the game");
    stop_requested.store(true);
    ::kill(game, SIGTERM);
  };
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_s);
    std::chrono::steady_clock::time_point kill_at = std::chrono::steady_clock::time_point::max();
    while (!game_done.load()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline && !stop_requested.load())
        stop_game("the game was still running after " + std::to_string(o.timeout_s) + " s");
      if (stop_requested.load() && kill_at == std::chrono::steady_clock::time_point::max())
        kill_at = now + std::chrono::seconds(20);
      if (now >= kill_at) {
        say("the game did not stop within 20 s; killing it");
        ::kill(game, SIGKILL);
        kill_at = std::chrono::steady_clock::time_point::max() - std::chrono::hours(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  TcpStream conn = listener.accept(o.timeout_s * 1000, &error);
  std::thread reader;
  if (!conn.is_open()) {
    stop_game("the game did not connect: " + error.to_string());
  } else {
    std::string pending;
    std::string first;
    if (!read_line(conn, pending, first) || !same_secret(first, token)) {
      conn.close();
      stop_game("the game's first line is not the token");
    } else {
      say("token accepted");
      TcpStream in = conn.try_clone();
      reader = std::thread([s = std::move(in), p = std::move(pending), full = o.full, &run]() mutable {
        std::string line;
        std::uint64_t reports = 0;
        while (read_line(s, p, line)) {
          if (line.rfind("[\"state\",", 0) == 0) {
            ++reports;
            run.report(line);
            if (full || reports == 1) {
              say("game -> " + line);
              continue;
            }
            const std::string digest = hh::state_digest(line, reports);
            if (!digest.empty()) {
              say("game -> " + digest);
              continue;
            }
          }
          if (line.size() > 600) line = line.substr(0, 600) + "... (" + std::to_string(line.size()) + " bytes)";
          say("game -> " + line);
        }
        say("the game closed the connection");
        run.close();
      });
      for (const hh::Step& step : script.steps) {
        if (!run.failure().empty()) break;
        std::string failed;
        if (step.kind == hh::Step::Kind::Send) {
          const std::string line = hh::expand_signs(step.command) + "\n";
          if (conn.write_all(line.data(), line.size())) {
            failed = "cannot send " + where(step) + "; the game has gone";
          } else {
            say("hud -> " + step.command);
          }
        } else if (step.kind == hh::Step::Kind::Capture) {
          failed = play_capture(step, run);
        } else {
          failed = play_await(step, run);
        }
        if (!failed.empty()) {
          stop_game(failed);
          break;
        }
      }
      if (run.failure().empty()) {
        say("script played out (" + std::to_string(script.steps.size()) + " steps)");
        if (o.end_after_script) {
          say("ending the game");
          ::kill(game, SIGTERM);
        }
      }
    }
  }

  int status = 0;
  while (::waitpid(game, &status, 0) < 0 && errno == EINTR) {
  }
  game_done.store(true);
  watchdog.join();
  conn.shutdown_both();
  if (reader.joinable()) reader.join();
  relay_thread.join();
  const int code = exit_status(status);
  say("game exited with status " + std::to_string(code));
  if (code != 0) run.fail("the game exited with status " + std::to_string(code));
  const std::string failure = run.failure();
  if (!failure.empty()) {
    say("run failed: " + failure);
    return code != 0 ? code : 1;
  }
  say("run passed");
  return 0;
}
