// A stand-in game for the HUD host's tests. It connects to KELVO_HUD_PORT,
// sends KELVO_HUD_TOKEN, then one status report every 10 ms whose "speed"
// counts up from 0 (report N has speed N-1) and whose "mode" is "walk".
// Each report it first answers the screenshot requests in
// KELVO_SCREENSHOT_DIR (NAME.wanted becomes NAME.png). FAKE_GAME says how
// it ends:
//   reports:N   after N reports, exit 0 (the default, N = 20)
//   forever     never by itself (the host must stop it; SIGTERM kills it)
//   until-term  never by itself, but ends with 0 at a SIGTERM, as
//               kelvo_game ends its run
//   fatal       after 3 reports print "fatal: stand-in stop" and exit 0
//   status:K    after 3 reports exit with K
//   blind       as reports:N but never answers a screenshot request
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kelvo/platform/net/tcp_stream.hpp"

namespace {

std::atomic<bool> terminated{false};
extern "C" void on_terminate(int) { terminated.store(true); }

void answer_requests(const char* dir) {
  namespace fs = std::filesystem;
  if (!dir || !*dir) return;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".wanted") continue;
    fs::path png = e.path();
    png.replace_extension(".png");
    std::ofstream(png) << "not really a picture";
    fs::remove(e.path(), ec);
  }
}

}  // namespace

int main() {
  const char* port = std::getenv("KELVO_HUD_PORT");
  const char* token = std::getenv("KELVO_HUD_TOKEN");
  if (!port || !token) return 9;
  const std::string mode = std::getenv("FAKE_GAME") ? std::getenv("FAKE_GAME") : "reports:20";
  long limit = 20;
  if (mode.rfind("reports:", 0) == 0) limit = std::atol(mode.c_str() + 8);
  if (mode.rfind("blind:", 0) == 0) limit = std::atol(mode.c_str() + 6);
  if (mode == "forever" || mode == "until-term") limit = -1;
  if (mode == "until-term") std::signal(SIGTERM, &on_terminate);
  if (mode == "fatal" || mode.rfind("status:", 0) == 0) limit = 3;
  kelvo::platform::TcpStream s =
      kelvo::platform::TcpStream::connect_loopback(static_cast<std::uint16_t>(std::atoi(port)));
  if (!s.is_open()) return 8;
  const std::string hello = std::string(token) + "\n";
  if (s.write_all(hello.data(), hello.size())) return 7;
  std::printf("fake game: connected\n");
  std::fflush(stdout);
  for (long n = 1; (limit < 0 || n <= limit) && !terminated.load(); ++n) {
    if (mode.rfind("blind", 0) != 0) answer_requests(std::getenv("KELVO_SCREENSHOT_DIR"));
    const std::string report = "[\"state\",{\"mode\":\"walk\",\"speed\":" + std::to_string(n - 1) +
                               ",\"venueRoom\":{\"inside\":" + (n > 5 ? "true" : "false") + "}}]\n";
    if (s.write_all(report.data(), report.size())) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (terminated.load()) std::printf("fake game: ended at SIGTERM\n");
  if (mode == "fatal") {
    std::fprintf(stderr, "fatal: stand-in stop\n");
    return 0;
  }
  if (mode.rfind("status:", 0) == 0) return std::atoi(mode.c_str() + 7);
  return 0;
}
