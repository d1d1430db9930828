// The game's first lit picture: the program runs on the Vulkan back end
// (the CPU device where no GPU is present) with the avatar, writes
// its screenshot, and the picture shows lit ground below the horizon, the
// character before the game camera and no placeholder colours.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fw/image_io/decode.hpp"

namespace {

struct Rgb {
  double r = 0, g = 0, b = 0;
  double luma() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

// The run: enough frames for the ground under the start point and the
// character to be placed (the character stands once its ground cell is
// loaded), the picture a few frames before the end so it comes back.
constexpr const char* FRAMES = "40";
constexpr const char* SCREENSHOT_FRAME = "30";

// Bands of the 8-bit sRGB picture. The ground: the sun-lit ground's mean
// lies well away from black and from white (a missing light gives near
// black, a missing exposure near white).
constexpr double GROUND_MIN = 15.0, GROUND_MAX = 235.0;
// The character's box differs from the ground's mean by at least this much
// in some pixel.
constexpr double CHARACTER_CONTRAST = 40.0;

TEST(GameScreenshot, the_lit_picture_shows_ground_and_the_character_and_no_placeholder_colours) {
  const std::filesystem::path program(KELVO_GAME_PROGRAM);
  const std::filesystem::path out = std::filesystem::path(program).parent_path() / "game_screenshot_test.png";
  std::filesystem::remove(out);
  const std::string assets = (program.parent_path().parent_path() / "assets").string();
  const std::string cmd = "env -u KELVO_HUD_PORT -u KELVO_HUD_TOKEN LSAN_OPTIONS=suppressions=" KELVO_LSAN_MESA_SUPP
                          ":print_suppressions=0 KELVO_GAME_ASSETS='" + assets +
                          "' WEBVANE_BACKEND=vulkan KELVO_FRAMES=" + FRAMES +
                          " KELVO_SCREENSHOT_FRAME=" + SCREENSHOT_FRAME + " KELVO_SCREENSHOT='" + out.string() +
                          "' '" + program.string() + "' 2>&1";
  std::string log;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) log.append(buf, n);
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
  ASSERT_TRUE(std::filesystem::exists(out)) << log;

  std::ifstream file(out, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto decoded = fw::decode_png(bytes, fw::ImageLoaderSettings{});
  ASSERT_TRUE(decoded.has_value());
  const fw::Image& image = *decoded;
  const std::uint32_t w = image.width(), h = image.height();
  ASSERT_GT(w, 64u);
  ASSERT_GT(h, 64u);
  const std::vector<std::uint8_t>& px = *image.data;
  ASSERT_EQ(px.size(), std::size_t{w} * h * 4);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * w + x) * 4;
    return Rgb{double(px[i]), double(px[i + 1]), double(px[i + 2])};
  };

  // No magenta of a default or missing material anywhere.
  std::size_t magenta = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb c = at(x, y);
      if (c.r > 240 && c.b > 240 && c.g < 16) ++magenta;
    }
  EXPECT_EQ(magenta, 0u);

  // The game camera fills the picture. Ground: its lower-left eighth, below
  // the level horizon.
  Rgb ground;
  std::size_t ground_n = 0, black = 0;
  for (std::uint32_t y = h * 3 / 4; y < h; ++y)
    for (std::uint32_t x = 0; x < w / 4; ++x) {
      const Rgb c = at(x, y);
      ground.r += c.r;
      ground.g += c.g;
      ground.b += c.b;
      ++ground_n;
      if (c.luma() < 2.0) ++black;
    }
  ground.r /= double(ground_n);
  ground.g /= double(ground_n);
  ground.b /= double(ground_n);
  EXPECT_GT(ground.luma(), GROUND_MIN);
  EXPECT_LT(ground.luma(), GROUND_MAX);
  EXPECT_LT(black, ground_n / 100) << "black holes in the ground";

  // The avatar stands before the game camera, in the middle of the picture:
  // from just above the horizon down to its feet on the ground.
  std::size_t differing = 0;
  for (std::uint32_t y = h / 2 - h / 20; y < h / 2 + h / 6; ++y)
    for (std::uint32_t x = w / 2 - w / 16; x < w / 2; ++x)
      if (std::fabs(at(x, y).luma() - ground.luma()) > CHARACTER_CONTRAST) ++differing;
  EXPECT_GT(differing, 200u) << "the character's box looks like the ground";
}

}  // namespace
