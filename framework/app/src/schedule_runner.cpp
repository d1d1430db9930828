/*
 * Installs a runner that updates the app once, or in a loop until an exit message or the frame
 * limit.
 */
#include "fw/app/schedule_runner.hpp"

#include <chrono>
#include <thread>

#include "fw/core/instant.hpp"

namespace fw {

void ScheduleRunnerPlugin::build(App& app) {
  const RunMode mode = run_mode;
  const std::optional<std::uint32_t> limit = frame_limit;
  app.set_runner([mode, limit](App& a) -> AppExit {
    if (std::holds_alternative<RunMode::Once>(mode.mode)) {
      a.update();
      return a.should_exit().value_or(AppExit::Success);
    }
    const Duration wait = std::get<RunMode::Loop>(mode.mode).wait;
    std::uint32_t frames = 0;
    while (true) {
      const Instant start = Instant::now();
      a.update();
      ++frames;
      if (auto exit = a.should_exit()) return *exit;
      // Checked after the exit message, so an error on the last allowed frame is still returned. A
      // limit of 0 still runs one frame.
      if (limit && frames >= *limit) return AppExit::Success;
      if (wait > Duration::zero()) {
        const Duration spent = start.elapsed();
        // Sleeps for the remainder only: wait 16 ms, spent 5 ms, sleep 11 ms.
        if (spent < wait) std::this_thread::sleep_for(std::chrono::nanoseconds((wait - spent).as_nanos()));
      }
    }
  });
}

}  // namespace fw
