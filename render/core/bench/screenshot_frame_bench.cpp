// A frame that takes a screenshot of an 1180 x 800 window against the same
// frame without one (goal: at most 1.2x), alternating in rounds in one
// benchmark and reporting the ratio. In the screenshot rounds every frame
// asks for one, so each frame prepares a capture, copies and blits one,
// and starts one read-back (the read-out itself runs on the async compute
// pool). The time is the whole app update, main world included, on the
// software core's headless surface: the render world is most of it.
// Times are the benchmark thread's CPU time (the app updates single-threaded
// on it): on a shared machine a descheduled wait would count as work in wall
// time, and the read-out's own work on the pool is not the frame's.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>

#include "kelvo/render/core/screenshot.hpp"
#include "../tests/render_app.hpp"
#include "../tests/headless_view_frames.hpp"

namespace kelvo::render {
namespace {

// The calling thread's CPU time.
std::chrono::nanoseconds thread_cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

void frame_with_an_1180x800_screenshot_against_one_without(benchmark::State& state) {
  fw::App app = testing::render_app();
  testing::spawn_headless_primary_window(app, 1180, 800);
  testing::add_output_writer(app, std::make_shared<bool>(true));
  app.world().spawn(fw::Camera{}, fw::Projection{});
  auto captured = std::make_shared<std::int64_t>(0);
  app.add_observer([captured](fw::On<ScreenshotCaptured>) { ++*captured; });
  for (int i = 0; i < 5; ++i) app.update();
  constexpr int ROUND = 16;
  std::chrono::nanoseconds with{}, without{};
  std::int64_t rounds = 0;
  for (auto _ : state) {
    const auto t0 = thread_cpu_now();
    for (int i = 0; i < ROUND; ++i) {
      app.world().spawn(Screenshot::primary_window());
      app.update();
    }
    const auto t1 = thread_cpu_now();
    for (int i = 0; i < ROUND; ++i) app.update();
    const auto t2 = thread_cpu_now();
    with += t1 - t0;
    without += t2 - t1;
    ++rounds;
  }
  const auto us = [&](std::chrono::nanoseconds d) {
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
