#include <cstdio>
#include <cstdlib>
#include <string>

#include "fw/app.hpp"
#include "fw/core/fatal.hpp"
#include "fw/time.hpp"

namespace {

// Frames a headless run lasts unless KELVO_FRAMES says otherwise.
constexpr std::uint32_t DEFAULT_HEADLESS_FRAMES = 120;

std::uint32_t headless_frames() {
  if (const char* v = std::getenv("KELVO_FRAMES")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && n > 0 && n <= 1'000'000) return static_cast<std::uint32_t>(n);
  }
  return DEFAULT_HEADLESS_FRAMES;
}

struct FixedSteps {
  std::uint64_t count = 0;
};

int game_main(int, char**) {
  fw::App app;
  auto plugins = fw::MinimalPlugins{}.build();
  // 60 Hz frames: a bounded run of fixed steps and frames, no real waiting.
  plugins.set(fw::ScheduleRunnerPlugin::run_loop(fw::Duration::zero(), headless_frames()));
  app.add_plugins(std::move(plugins));
  app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_secs_f64(1.0 / 60.0)}});
  app.insert_resource(fw::Time<fw::Fixed>::from_hz(60.0));
  app.init_resource<FixedSteps>();
  app.add_systems(fw::FixedUpdate{}, fw::system("kelvo::count_fixed_steps", [](fw::ResMut<FixedSteps> s) {
                    s.write().count++;
                  }));
  const fw::AppExit exit = app.run();
  std::printf("kelvo_game: headless run finished: %u frames, %llu fixed steps, %s\n",
              app.world().resource<fw::FrameCount>().value,
              static_cast<unsigned long long>(app.world().resource<FixedSteps>().count), fw::to_string(exit).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fw::run_main(game_main, argc, argv); }
