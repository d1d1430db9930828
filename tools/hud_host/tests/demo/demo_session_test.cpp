// The whole game under the demo script, as `make run` plays it but in a
// smaller window: the HUD host starts kelvo_game on the Vulkan back end
// (Mesa's CPU device where no GPU is present) and plays tools/hud_host/
// demo.hud, whose every step waits for the game's reports. The checks are
// what a player would see: the start-up gate opens, the player walks a
// measured distance, jumps and takes a traversal, the car is presented and
// driven past 30 km/h, a venue is entered, and each of the six pictures
// shows something (not one flat colour) and differs from the others.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fw/image_io/decode.hpp"

namespace {

namespace fs = std::filesystem;

// The named moments the script captures, in its order.
const std::vector<std::string> MOMENTS{"street", "drive", "rain-dusk", "venue", "night", "map"};

struct Picture {
  std::uint32_t w = 0, h = 0;
  std::vector<float> luma;  // 0..255 per pixel
};

std::optional<Picture> read_picture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = fw::decode_png(bytes, fw::ImageLoaderSettings{});
  if (!image) return std::nullopt;
  const auto& d = image->texture_descriptor;
  const std::size_t n = std::size_t{d.size.width} * d.size.height;
  // A decoded picture always carries its pixels; one without them is unreadable.
  if (!image->data || image->data->size() < n * 4) return std::nullopt;
  const std::vector<std::uint8_t>& px = *image->data;
  Picture p{d.size.width, d.size.height, {}};
  p.luma.resize(n);
  // The channel order does not matter to these checks beyond the weights.
  for (std::size_t i = 0; i < n; ++i)
    p.luma[i] = 0.2126f * px[4 * i] + 0.7152f * px[4 * i + 1] + 0.0722f * px[4 * i + 2];
  return p;
}

float spread(const Picture& p) {
  double sum = 0, sq = 0;
  for (float v : p.luma) {
    sum += v;
    sq += double{v} * v;
  }
  const double mean = sum / static_cast<double>(p.luma.size());
  return static_cast<float>(std::sqrt(std::max(0.0, sq / static_cast<double>(p.luma.size()) - mean * mean)));
}

float mean_difference(const Picture& a, const Picture& b) {
  if (a.luma.size() != b.luma.size()) return 255.0f;
  double d = 0;
  for (std::size_t i = 0; i < a.luma.size(); ++i) d += std::abs(a.luma[i] - b.luma[i]);
  return static_cast<float>(d / static_cast<double>(a.luma.size()));
}

double number_after(const std::string& log, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(pattern))) return -1.0;
  return std::stod(m[1]);
}

TEST(DemoSession, the_demo_walks_jumps_summons_drives_visits_and_leaves_six_distinct_pictures) {
  const fs::path shots = DEMO_SHOTS;
  fs::remove_all(shots);
  fs::create_directories(shots);
  // As `make run` plays it: the headless clock steps 1/15 s a frame and the
  // host ends the game once the script has played out, so KELVO_FRAMES only
  // bounds a run that stalls; under the sanitizers the script takes about
  // 230 frames (half a second to a second each on the CPU device).
  const std::string cmd =
      std::string("env -u KELVO_SCREENSHOT -u KELVO_GRAPHICS_PROFILE -u KELVO_GRAPHICS_OPTIONS") +
      " LSAN_OPTIONS=suppressions=" KELVO_LSAN_MESA_SUPP ":print_suppressions=0 KELVO_GAME_ASSETS='" KELVO_GAME_ASSETS_DIR
      "' WEBVANE_BACKEND=vulkan KELVO_FRAME_RATE=15 KELVO_FRAMES=1200 KELVO_SCREENSHOT_DIR='" + shots.string() +
      "' '" HUD_HOST_PROGRAM "' --game '" KELVO_GAME_PROGRAM "' --script '" DEMO_SCRIPT
      "' --width 480 --height 270 --timeout 840 --end-after-script 2>&1";
  std::string log;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[8192];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) log.append(buf, n);
  const int status = pclose(p);
  std::ofstream(shots / "session.log") << log;
  const std::string where = "(the whole log is " + (shots / "session.log").string() + ")";

  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  EXPECT_NE(log.find("hud_host: run passed"), std::string::npos) << where;
  EXPECT_NE(log.find("kelvo_game: start-up gate 4"), std::string::npos) << where;
  EXPECT_GE(number_after(log, R"(kelvo_game: player: mode [\w ]+, position [^,]+, [^,]+, [^)]+\), walked ([0-9.]+) m)"), 5.0)
      << "the player walks " << where;
  EXPECT_NE(log.find("(presented)"), std::string::npos) << "the car is presented " << where;
  EXPECT_GT(number_after(log, R"(hud_host: awaited await \d+ speed > 30[^\n]*speed ([0-9.]+) km/h)"), 30.0)
      << "a report shows the car above 30 km/h " << where;
  EXPECT_GE(number_after(log, R"(venue rooms entered (\d+))"), 1.0) << where;
  EXPECT_GE(number_after(log, R"(locomotion: [^\n]*jumps (\d+))"), 1.0) << where;
  EXPECT_GE(number_after(log, R"(locomotion: [^\n]*traversals (\d+))"), 1.0) << where;

  std::vector<Picture> pictures;
  for (const std::string& name : MOMENTS) {
    const auto picture = read_picture(shots / (name + ".png"));
    ASSERT_TRUE(picture) << name << ".png is missing or unreadable " << where;
    EXPECT_EQ(picture->w, 480u) << name;
    EXPECT_GT(spread(*picture), 6.0f) << name << ".png is one flat colour";
    pictures.push_back(*picture);
  }
  for (std::size_t a = 0; a < pictures.size(); ++a)
    for (std::size_t b = a + 1; b < pictures.size(); ++b)
      EXPECT_GT(mean_difference(pictures[a], pictures[b]), 4.0f) << MOMENTS[a] << " and " << MOMENTS[b] << " look alike";
  EXPECT_TRUE(fs::exists(shots / "contact-sheet.png")) << where;
}

}  // namespace
