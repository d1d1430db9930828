// The game camera's ambient occlusion and screen-space reflections, as a
// quality preset turns them on: the program runs twice on the Vulkan back
// end at Ultra, once as the preset has it and once with both effects
// switched off through the options, and writes the two pictures under the
// build tree ("game_effects_on.png", "game_effects_off.png" beside the
// program). Both runs take the same path otherwise (profile, anti-aliasing,
// fog, bloom, depth of field); what differs is the two effects and the
// deferred shading that reflections switch the renderer to.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "game_run.hpp"

namespace kelvo::game::app {
namespace {

using testing::GameChild;
using testing::GameRun;

struct EffectCounts {
  int ssao_views = -1;
  std::string ssao_quality;
  int ssr_views = -1;
};

// The exit summary's "ssao: V views (quality Q); ssr: R views".
std::optional<EffectCounts> effect_counts(const std::string& log) {
  static const std::regex LINE(R"(kelvo_game: ssao: (\d+) views \(quality (\w+)\); ssr: (\d+) views)");
  std::smatch m;
  if (!std::regex_search(log, m, LINE)) return std::nullopt;
  return EffectCounts{std::stoi(m[1]), m[2], std::stoi(m[3])};
}

// Two runs of the program at once, each with its environment words and
// its screenshot; empty logs for a child that did not start.
struct RunPair {
  GameRun on, off;
};
RunPair run_both(const std::filesystem::path& on_png, const std::string& on_env, const std::filesystem::path& off_png,
                 const std::string& off_env) {
  GameChild with(on_png, on_env);
  GameChild without(off_png, off_env);
  return {with.finish(), without.finish()};
}

TEST(GameLightingEffects, ultra_draws_ambient_occlusion_and_reflections_and_the_pictures_differ_where_they_act) {
  const auto with_png = testing::build_tree_file("game_effects_on.png");
  const auto without_png = testing::build_tree_file("game_effects_off.png");
  const auto [on, off] = run_both(
      with_png, "KELVO_GRAPHICS_PROFILE=Ultra", without_png,
      "KELVO_GRAPHICS_PROFILE=Ultra 'KELVO_GRAPHICS_OPTIONS={\"ambientOcclusion\":false,\"reflections\":false}'");
  ASSERT_TRUE(on.exited_cleanly()) << on.log;
  ASSERT_TRUE(off.exited_cleanly()) << off.log;
  EXPECT_EQ(on.log.find(" ERROR "), std::string::npos) << on.log;
  EXPECT_EQ(off.log.find(" ERROR "), std::string::npos) << off.log;

  const auto on_counts = effect_counts(on.log);
  const auto off_counts = effect_counts(off.log);
  ASSERT_TRUE(on_counts && off_counts) << on.log << off.log;
  EXPECT_GT(on_counts->ssao_views, 0);
  EXPECT_EQ(on_counts->ssao_quality, "High");
  EXPECT_GT(on_counts->ssr_views, 0);
  EXPECT_EQ(off_counts->ssao_views, 0);
  EXPECT_EQ(off_counts->ssr_views, 0);
  // Reflections switch the renderer to deferred shading: the city's
  // surfaces then draw through the deferred prepass (the effects bring the
  // prepass markers they read) instead of vanishing.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(on.log, m, std::regex(R"(items drawn per phase:.* Opaque3dDeferred (\d+))"))) << on.log;
  EXPECT_GT(std::stoi(m[1]), 0);
  ASSERT_TRUE(std::regex_search(on.log, m, std::regex(R"(deferred prepass (\d+))"))) << on.log;
  EXPECT_GT(std::stoi(m[1]), 0);

  const auto a = testing::read_screenshot(with_png);
  const auto b = testing::read_screenshot(without_png);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->width(), b->width());
  ASSERT_EQ(a->height(), b->height());
  const std::uint32_t w = a->width(), h = a->height();
  const auto& pa = *a->data;
  const auto& pb = *b->data;
  auto channel_difference = [&](std::size_t i) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(pa[i + c]) - int(pb[i + c])));
    return d;
  };
  // Both are lit frames: no magenta of a missing material, the lower
  // quarter (ground) neither black nor white on average.
  for (const auto* px : {&pa, &pb}) {
    std::size_t magenta = 0;
    double ground = 0;
    std::size_t ground_n = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = (std::size_t{y} * w + x) * 4;
        const int r = (*px)[i], g = (*px)[i + 1], bl = (*px)[i + 2];
        if (r > 240 && bl > 240 && g < 16) ++magenta;
        if (y >= h * 3 / 4) {
          ground += 0.2126 * r + 0.7152 * g + 0.0722 * bl;
          ++ground_n;
        }
      }
    EXPECT_EQ(magenta, 0u);
    EXPECT_GT(ground / double(ground_n), 15.0);
    EXPECT_LT(ground / double(ground_n), 235.0);
  }
  // Where neither effect acts the pictures agree: the open sky has no
  // surface to occlude or reflect (no depth, no G-buffer entry), so its
  // pixels (blue-dominant ones in the upper third of the picture without
  // the effects, above the teal facades) match to the
  // deband dither's and the bloom's reach; 4 levels of 255 allow both.
  constexpr int SKY_TOLERANCE = 4;
  std::size_t sky = 0, sky_agree = 0;
  // Where they act, they change the picture: occlusion takes indirect light
  // from creases and from the shaded faces beside the ground, reflections add
  // the city to the smooth road and pavements, so in the lower half of the
  // picture (ground, wall bases, the character's feet) many pixels move by
  // more than the dither and shading noise of one run (8 levels).
  constexpr int ACTS = 8;
  std::size_t lower = 0, lower_changed = 0;
  double lower_difference = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t{y} * w + x) * 4;
      const int d = channel_difference(i);
      if (y < h / 3 && int(pb[i + 2]) > int(pb[i]) + 40 && int(pb[i + 2]) > int(pb[i + 1]) + 10) {
        ++sky;
        if (d <= SKY_TOLERANCE) ++sky_agree;
      }
      if (y >= h / 2) {
        ++lower;
        lower_difference += d;
        if (d > ACTS) ++lower_changed;
      }
    }
  ASSERT_GT(sky, std::size_t{w} * h / 100) << "the picture shows the sky";
  EXPECT_GE(double(sky_agree), 0.99 * double(sky)) << sky_agree << " of " << sky << " sky pixels agree";
  EXPECT_GE(double(lower_changed), 0.05 * double(lower)) << lower_changed << " of " << lower << " lower pixels changed";
  EXPECT_GT(lower_difference / double(lower), 2.0);
  std::printf("sky pixels %zu, agreeing %zu; lower half changed %zu of %zu, mean difference %.2f\n", sky, sky_agree,
              lower_changed, lower, lower_difference / double(lower));
}

// Ambient occlusion alone, on and off, at Ultra: the flat facades beside the
// street (the camera's view at the screenshot frame) stay as bright as
// without it. When the city's walls were wound inside out, the street saw
// the far walls of the blocks from within, their normals pointing away: the
// occlusion read them half hidden and took a quarter to nearly half of each
// channel. Allowed: 3 % of a channel, room for the real creases at window
// frames and the wall bases in the regions.
TEST(GameLightingEffects, ambient_occlusion_leaves_the_flat_facades_as_bright_as_without_it) {
  const auto with_png = testing::build_tree_file("game_occlusion_on.png");
  const auto without_png = testing::build_tree_file("game_occlusion_off.png");
  const auto [on, off] = run_both(
      with_png, "KELVO_GRAPHICS_PROFILE=Ultra 'KELVO_GRAPHICS_OPTIONS={\"reflections\":false}'", without_png,
      "KELVO_GRAPHICS_PROFILE=Ultra 'KELVO_GRAPHICS_OPTIONS={\"ambientOcclusion\":false,\"reflections\":false}'");
  ASSERT_TRUE(on.exited_cleanly() && off.exited_cleanly()) << on.log << off.log;
  const auto on_counts = effect_counts(on.log);
  ASSERT_TRUE(on_counts) << on.log;
  EXPECT_GT(on_counts->ssao_views, 0);

  const auto a = testing::read_screenshot(with_png);
  const auto b = testing::read_screenshot(without_png);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->width(), 640u);
  ASSERT_EQ(a->height(), 434u);
  ASSERT_EQ(b->width(), a->width());
  ASSERT_EQ(b->height(), a->height());
  struct Region {
    const char* name;
    std::uint32_t x0, x1, y0, y1;  // inclusive
  };
  const Region regions[] = {{"facades right of the street", 430, 510, 60, 200},
                            {"facade at the right edge", 530, 620, 20, 200}};
  for (const Region& r : regions) {
    double mean_on[3] = {0, 0, 0}, mean_off[3] = {0, 0, 0};
    std::size_t n = 0;
    for (std::uint32_t y = r.y0; y <= r.y1; ++y)
      for (std::uint32_t x = r.x0; x <= r.x1; ++x, ++n) {
        const std::size_t i = (std::size_t{y} * a->width() + x) * 4;
        for (int c = 0; c < 3; ++c) mean_on[c] += (*a->data)[i + c], mean_off[c] += (*b->data)[i + c];
      }
    for (int c = 0; c < 3; ++c) mean_on[c] /= double(n), mean_off[c] /= double(n);
    std::printf("%s: occlusion on (%.1f, %.1f, %.1f), off (%.1f, %.1f, %.1f)\n", r.name, mean_on[0], mean_on[1],
                mean_on[2], mean_off[0], mean_off[1], mean_off[2]);
    for (int c = 0; c < 3; ++c)
      EXPECT_GE(mean_on[c], 0.97 * mean_off[c]) << r.name << ", channel " << c;
  }
}

}  // namespace
}  // namespace kelvo::game::app
