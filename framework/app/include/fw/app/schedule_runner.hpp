#pragma once
// The headless runner: update until an AppExit is written or frame_limit
// frames have run (reaching the limit returns Success). Loop mode sleeps so
// that a frame takes at least `wait`.

#include <cstdint>
#include <optional>
#include <variant>

#include "fw/app/app.hpp"
#include "fw/core/duration.hpp"

namespace fw {

struct RunMode {
  struct Once {};
  struct Loop {
    Duration wait = Duration::zero();
  };
  std::variant<Once, Loop> mode = Loop{};
  static RunMode once() { return RunMode{Once{}}; }
  static RunMode loop(Duration wait = Duration::zero()) { return RunMode{Loop{wait}}; }
};

class ScheduleRunnerPlugin : public Plugin {
public:
  RunMode run_mode = RunMode::loop();
  std::optional<std::uint32_t> frame_limit;

  ScheduleRunnerPlugin() = default;
  ScheduleRunnerPlugin(RunMode mode, std::optional<std::uint32_t> limit) : run_mode(mode), frame_limit(limit) {}
  static ScheduleRunnerPlugin run_once() { return {RunMode::once(), std::nullopt}; }
  static ScheduleRunnerPlugin run_loop(Duration wait, std::optional<std::uint32_t> limit = std::nullopt) {
    return {RunMode::loop(wait), limit};
  }
  void build(App& app) override;
};

}  // namespace fw
