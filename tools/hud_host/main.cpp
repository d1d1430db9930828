// hud_host: a development stand-in for the HUD host process.
//
//   hud_host --game PATH --script FILE [--width W] [--height H] [--timeout S] [--full]
//
// Listens on 127.0.0.1 (a port the system chooses), starts the game with
// KELVO_HUD_PORT, KELVO_HUD_TOKEN (32 hex digits from the system's random
// source), KELVO_HUD_WIDTH and KELVO_HUD_HEIGHT added to its environment,
// checks the game's token line, sends the script's commands one line each,
// prints every line the game sends, and exits with the game's status when
// the game exits. The token is never printed. Status reports ("state") are
// printed whole the first time and then as one digest line each (phase,
// start-up stage, cells, districts, weather, vehicle, frame time, map
// placed and shown); --full
// prints every one whole. Other long lines are cut at 600 bytes.
//
// Script lines: one JSON command each; "sleep MS" pauses; "await-state
// MS TEXT|TEXT..." waits until a status report sent after it began holds
// one of the texts, and "await-reports N MS" until N more status reports
// have come (the game posts at most one a frame), either at most MS long.
// Commands that need an earlier one to have taken effect (fire after the
// weapon is drawn, again after its cool-down) then reach the game in order
// however slow its frames are.

#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvo/platform/net/tcp_stream.hpp"

extern char** environ;

namespace {

using kelvo::platform::NetError;
using kelvo::platform::TcpListener;
using kelvo::platform::TcpStream;

std::mutex g_print;

void say(const std::string& text) {
  std::lock_guard lock(g_print);
  std::fputs(("hud_host: " + text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct Options {
  std::string game;
  std::string script;
  std::string width = "1180";
  std::string height = "800";
  int timeout_s = 60;
  bool full = false;  // print every status report whole
};

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--full") {
      o.full = true;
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

pid_t start_game(const Options& o, std::uint16_t port, const std::string& token) {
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
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data());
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

// The newest status report line and how many have arrived, shared by the
// reader thread and the script's awaits.
class LatestReport {
public:
  void put(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    line_ = line;
    ++count_;
  }
  std::uint64_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // A report newer than `since` holds one of the texts.
  bool holds_any(std::uint64_t since, const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ <= since) return false;
    for (const std::string& t : texts)
      if (line_.find(t) != std::string::npos) return true;
    return false;
  }

private:
  std::mutex mutex_;
  std::string line_;
  std::uint64_t count_ = 0;
};

}  // namespace

// One line for a status report: "state #N phase/stage cells a/b/c ...",
// ending with the sky's key light, the exposure and the rain strength;
// empty when the line is no status report the digest can read.
std::string state_digest(const std::string& line, std::uint64_t number) {
  const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_array() || message.size() != 2 || message[0] != "state" || !message[1].is_object()) return {};
  const nlohmann::json& s = message[1];
  const auto text = [&](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  const auto field = [&](const char* key) { return s.contains(key) ? text(s[key]) : std::string("?"); };
  const auto member = [&](const char* object, const char* key) {
    return s.contains(object) && s[object].is_object() && s[object].contains(key) ? text(s[object][key])
                                                                                  : std::string("?");
  };
  std::string vehicle = "?";
  if (s.contains("vehicle") && s["vehicle"].is_object() && s["vehicle"].contains("id")) vehicle = text(s["vehicle"]["id"]);
  return "state #" + std::to_string(number) + ": phase " + field("phase") + ", stage " + field("startupStage") +
         ", cells " + field("cells") + "/" + field("loading") + "/" + field("totalCells") + ", districts " +
         field("districts") + ", weather " + field("weather") + ", vehicle " + vehicle + ", frameMs " +
         field("frameMs") + ", map " + field("mapOverviewReady") + " " + field("mapOverview") + ", key light " +
         member("celestial", "keyLightLux") + " lux at EV " + member("celestial", "exposureEv") + ", rain " +
         member("rain", "strength");
}

// A script's "@sign WxH" string stands for a generated sign picture: W x H
// RGBA pixels, rows in order, as a JSON list of byte values (a warm
// gradient inside a light two-pixel frame). Lines without it pass as they
// are.
std::string expand_signs(const std::string& command) {
  const std::string tag = "\"@sign ";
  const auto at = command.find(tag);
  if (at == std::string::npos) return command;
  const auto end = command.find('"', at + 1);
  unsigned w = 0, h = 0;
  if (end == std::string::npos || std::sscanf(command.c_str() + at + tag.size(), "%ux%u", &w, &h) != 2) return command;
  std::string bytes = "[";
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const bool frame = x < 2 || y < 2 || x + 2 >= w || y + 2 >= h;
      const unsigned r = frame ? 246 : 60 + 160 * x / w, g = frame ? 232 : 40 + 120 * y / h, b = frame ? 200 : 52;
      if (x || y) bytes += ',';
      bytes += std::to_string(r) + ',' + std::to_string(g) + ',' + std::to_string(b) + ",255";
    }
  bytes += "]";
  return command.substr(0, at) + bytes + command.substr(end + 1);
}

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    std::fputs("usage: hud_host --game PATH --script FILE [--width W] [--height H] [--timeout S] [--full]\n", stderr);
    return 2;
  }
  std::ifstream script_file(o.script);
  if (!script_file) {
    say("cannot read script " + o.script);
    return 2;
  }
  std::vector<std::string> script;
  for (std::string line; std::getline(script_file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    script.push_back(line);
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
  const std::uint16_t port = listener.local_port();
  const pid_t game = start_game(o, port, token);
  if (game < 0) return 1;
  say("started " + o.game + " (pid " + std::to_string(game) + "), listening on 127.0.0.1:" + std::to_string(port));

  // A watchdog ends a game that outlives the time-out.
  std::atomic<bool> game_done{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_s);
    while (!game_done.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!game_done.load()) {
      say("game still running after " + std::to_string(o.timeout_s) + " s; stopping it");
      ::kill(game, SIGTERM);
    }
  });

  TcpStream conn = listener.accept(o.timeout_s * 1000, &error);
  LatestReport latest;
  std::thread reader;
  if (!conn.is_open()) {
    say("the game did not connect: " + error.to_string());
  } else {
    std::string pending;
    std::string first;
    if (!read_line(conn, pending, first) || !same_secret(first, token)) {
      say("the game's first line is not the token; closing the connection");
      conn.close();
    } else {
      say("token accepted");
      TcpStream in = conn.try_clone();
      reader = std::thread([s = std::move(in), p = std::move(pending), full = o.full, &latest]() mutable {
        std::string line;
        std::uint64_t reports = 0;
        while (read_line(s, p, line)) {
          if (line.rfind("[\"state\",", 0) == 0) {
            ++reports;
            latest.put(line);
            if (full || reports == 1) {
              say("game -> " + line);
              continue;
            }
            const std::string digest = state_digest(line, reports);
            if (!digest.empty()) {
              say("game -> " + digest);
              continue;
            }
          }
          if (line.size() > 600) line = line.substr(0, 600) + "... (" + std::to_string(line.size()) + " bytes)";
          say("game -> " + line);
        }
        say("the game closed the connection");
      });
      for (const std::string& command : script) {
        if (command.rfind("sleep ", 0) == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(command.c_str() + 6)));
          continue;
        }
        if (command.rfind("await-reports ", 0) == 0) {
          const char* rest = command.c_str() + 14;
          char* after = nullptr;
          const std::uint64_t wanted = std::strtoull(rest, &after, 10);
          const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(after));
          const std::uint64_t since = latest.count();
          while (latest.count() < since + wanted && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          say(latest.count() >= since + wanted ? "awaited " + command.substr(14)
                                                : "fewer status reports than " + command.substr(14) + "; going on");
          continue;
        }
        if (command.rfind("await-state ", 0) == 0) {
          const std::string rest = command.substr(12);
          const std::size_t blank = rest.find(' ');
          const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(rest.c_str()));
          std::vector<std::string> texts;
          for (std::size_t at = blank == std::string::npos ? rest.size() : blank + 1; at < rest.size();) {
            const std::size_t bar = std::min(rest.find('|', at), rest.size());
            texts.push_back(rest.substr(at, bar - at));
            at = bar + 1;
          }
          const std::uint64_t since = latest.count();
          bool found = false;
          while (!found && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            found = latest.holds_any(since, texts);
          }
          say(found ? "awaited " + rest : "no status report with " + rest + "; going on");
          continue;
        }
        const std::string line = expand_signs(command) + "\n";
        if (conn.write_all(line.data(), line.size())) {
          say("cannot send; the game has gone");
          break;
        }
        say("hud -> " + command);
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
  const int code = exit_status(status);
  say("game exited with status " + std::to_string(code));
  return code;
}
