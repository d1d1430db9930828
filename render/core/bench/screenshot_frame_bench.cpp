// A frame that takes a screenshot of an 1180 x 800 window against the same
// frame without one (goal: at most 1.2x), alternating in rounds in one
// benchmark and reporting the ratio. In the screenshot rounds every frame
// asks for one, so each frame prepares a capture, copies and blits one,
// and starts one read-back (the read-out itself runs on the async compute
// pool). The time is the whole app update, main world included, on the
// software core's headless surface: the render world is most of it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "kelvo/render/core/screenshot.hpp"
#include "../tests/render_app.hpp"
#include "../tests/headless_view_frames.hpp"

namespace kelvo::render {
namespace {

void frame_with_an_1180x800_screenshot_against_one_without(benchmark::State& state) {
  fw::App app = testing::render_app();
  testing::spawn_headless_primary_window(app, 1180, 800);
  testing::add_output_writer(app, std::make_shared<bool>(true));
  app.world().spawn(fw::Camera{}, fw::Projection{});
  auto captured = std::make_shared<std::int64_t>(0);
  app.add_observer([captured](fw::On<ScreenshotCaptured>) { ++*captured; });
  for (int i = 0; i < 5; ++i) app.update();
  constexpr int ROUND = 16;
  using Clock = std::chrono::steady_clock;
  Clock::duration with{}, without{};
  std::int64_t rounds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < ROUND; ++i) {
      app.world().spawn(Screenshot::primary_window());
      app.update();
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < ROUND; ++i) app.update();
    const auto t2 = Clock::now();
    with += t1 - t0;
    without += t2 - t1;
    ++rounds;
  }
  const auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(rounds * ROUND);
  };
  state.counters["with_us"] = us(with);
  state.counters["without_us"] = us(without);
  state.counters["ratio"] = us(with) / us(without);
  state.counters["captured"] = static_cast<double>(*captured);
}
BENCHMARK(frame_with_an_1180x800_screenshot_against_one_without)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::render
