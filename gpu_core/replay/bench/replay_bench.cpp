// A recorded frame of the game's headless Balanced run at 1180 x 800 (frame
// 60 unless KELVO_REPLAY_FRAME says otherwise), replayed through the GPU
// core and its Vulkan back end on this machine's device: the calls the
// game's render thread makes, measured without the game. The measure is the
// replaying thread's CPU time (the device's raster work runs on the
// driver's own threads) and its heap allocations per frame after three
// warm-up frames (goals: under 4 ms, 0 allocations). The same frame
// replayed on the software core, which keeps the object model and runs no
// device commands, is the reference: the ratio is the back end's share.
//
// The recording: KELVO_REPLAY_RECORDING names one to use; otherwise the
// benchmark runs the release `kelvo_game` beside it (build/release/game/,
// or KELVO_REPLAY_GAME) headless for the needed frames, recording into
// `game_frame_<N>.kgpurec` beside this program, and reuses that file while
// it is newer than the game. The game's run is deterministic (a fixed clock),
// so the frame is the same each time it is made.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fw/testing/counting_allocator.hpp"
#include "kelvo/gpu_core/global.hpp"
#include "kelvo/gpu_core/replay/replayer.hpp"
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

namespace kelvo::gpu_core::replay {
namespace {

namespace fs = std::filesystem;
namespace rec = recording;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::uint64_t frame_wanted() {
  const char* v = std::getenv("KELVO_REPLAY_FRAME");
  if (!v) return 60;
  const long long n = std::atoll(v);
  return n >= 1 ? static_cast<std::uint64_t>(n) : 60;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The recording to replay, made by running the game when needed; empty and
// `why` set when there is none.
std::string recording_path(std::uint64_t frame, std::string& why) {
  if (const char* given = std::getenv("KELVO_REPLAY_RECORDING")) return given;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    why = "cannot find this program's folder";
    return {};
  }
  fs::path game = self.parent_path() / ".." / ".." / "game" / "kelvo_game";
  if (const char* g = std::getenv("KELVO_REPLAY_GAME")) game = g;
  const fs::path file = self.parent_path() / ("game_frame_" + std::to_string(frame) + ".kgpurec");
  if (!fs::exists(game, ec)) {
    if (fs::exists(file, ec)) return file.string();
    why = "no recording and no game at " + game.string() + " to make one (build kelvo_game, or set KELVO_REPLAY_RECORDING)";
    return {};
  }
  if (fs::exists(file, ec) && fs::last_write_time(file, ec) > fs::last_write_time(game, ec)) return file.string();
  // Headless (no display), the Balanced profile at the default window size,
  // recording until the frame's end; the game exits after it.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY KELVO_GPU_RECORDING=" + quoted(file.string()) +
                              " KELVO_GPU_RECORDING_FRAMES=" + std::to_string(frame) +
                              " KELVO_FRAMES=" + std::to_string(frame) +
                              " KELVO_GRAPHICS_PROFILE=Balanced KELVO_HUD_WIDTH=1180 KELVO_HUD_HEIGHT=800 " +
                              quoted(game.string()) + " > " + quoted(file.string() + ".log") + " 2>&1";
  std::fprintf(stderr, "replay_bench: recording %llu frames of the game (log: %s.log)\n",
               static_cast<unsigned long long>(frame), file.string().c_str());
  if (std::system(command.c_str()) != 0) {
    fs::remove(file, ec);
    why = "the game's recording run failed; see " + file.string() + ".log";
    return {};
  }
  return file.string();
}

std::shared_ptr<Core> vulkan_core() {
  auto backend = vulkan::make_vulkan_backend();
  if (!backend || backend->adapters().empty()) return nullptr;
  return Core::create(std::move(backend));
}

// Allocations and thread CPU of three more frames by kind of call, printed
// dearest first: where the frame's allocations are made.
struct CallCosts {
  std::array<std::uint64_t, rec::LAST_OP + 1> allocations{};
  std::array<double, rec::LAST_OP + 1> seconds{};
  std::array<std::uint64_t, rec::LAST_OP + 1> calls{};
  std::uint64_t allocations_before = 0;
  double before = 0;
  const Replayer* replayer = nullptr;
};

void report_costs_by_call(Replayer& replayer) {
  constexpr int FRAMES = 3;
  CallCosts costs;
  costs.replayer = &replayer;
  auto probe = [](void* context, std::size_t record, bool done) {
    auto& c = *static_cast<CallCosts*>(context);
    if (!done) {
      c.allocations_before = fw::testing::thread_allocation_count;
      c.before = thread_cpu_seconds();
      return;
    }
    const auto op = static_cast<std::size_t>(c.replayer->frame_op(record));
    c.seconds[op] += thread_cpu_seconds() - c.before;
    ++c.calls[op];
    c.allocations[op] += fw::testing::thread_allocation_count - c.allocations_before;
  };
  for (int f = 0; f < FRAMES; ++f) replayer.replay_frame(probe, &costs);
  std::vector<std::size_t> order;
  for (std::size_t op = 1; op <= rec::LAST_OP; ++op)
    if (costs.allocations[op] != 0 || costs.seconds[op] > 0) order.push_back(op);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs.allocations[a] > costs.allocations[b]; });
  std::fprintf(stderr, "replay_bench: a frame by kind of call (calls, allocations, thread CPU ms):\n");
  for (std::size_t op : order) {
    std::fprintf(stderr, "  %-40s %6.0f %8.0f %8.3f\n", rec::op_name(static_cast<rec::Op>(op)),
                 double(costs.calls[op]) / FRAMES, double(costs.allocations[op]) / FRAMES, 1e3 * costs.seconds[op] / FRAMES);
  }
}

// The frame replayed on `core`: counters per frame of the timed loop.
void replay_frame_on(benchmark::State& state, std::shared_ptr<Core> core) {
  const std::uint64_t frame = frame_wanted();
  std::string why;
  const std::string path = recording_path(frame, why);
  if (path.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (!core) {
    state.SkipWithError("no Vulkan device here");
    return;
  }
  core->set_call_log_limit(0);  // as the game runs
  Replayer replayer(core);
  if (auto error = replayer.load_file(path)) {
    state.SkipWithError(error->c_str());
    return;
  }
  if (auto error = replayer.prepare(frame)) {
    state.SkipWithError(error->c_str());
    return;
  }
  for (int warm = 0; warm < 3; ++warm) replayer.replay_frame();
  const ReplayStats before = replayer.stats();
  std::uint64_t allocations = 0;
  double cpu = 0;
  timespec began{}, ended{};
  clock_gettime(CLOCK_MONOTONIC, &began);
  for (auto _ : state) {
    const std::uint64_t a0 = fw::testing::thread_allocation_count;
    const double t0 = thread_cpu_seconds();
    replayer.replay_frame();
    const double t1 = thread_cpu_seconds();
    allocations += fw::testing::thread_allocation_count - a0;
    cpu += t1 - t0;
    state.SetIterationTime(t1 - t0);
  }
  clock_gettime(CLOCK_MONOTONIC, &ended);
  // For a profile of the timed frames alone: `perf record -k CLOCK_MONOTONIC`,
  // then `perf report --time BEGIN,END --tid=PID`.
  std::fprintf(stderr, "replay_bench: pid %d timed frames from %ld.%06ld to %ld.%06ld (monotonic clock)\n",
               static_cast<int>(getpid()), static_cast<long>(began.tv_sec), began.tv_nsec / 1000,
               static_cast<long>(ended.tv_sec), ended.tv_nsec / 1000);
  const double frames = double(state.iterations());
  state.counters["thread_cpu_ms_per_frame"] = 1e3 * cpu / frames;
  state.counters["allocations_per_frame"] = double(allocations) / frames;
  state.counters["calls_per_frame"] = double(replayer.stats().calls - before.calls) / frames;
  state.counters["refused_per_frame"] = double(replayer.stats().refused - before.refused) / frames;
  state.counters["records"] = double(replayer.frame_records(frame));
  report_costs_by_call(replayer);
  if (!replayer.stats().first_refusals.empty())
    std::fprintf(stderr, "replay_bench: first refusal: %s\n", replayer.stats().first_refusals.front().c_str());
  (void)core->device_poll(replayer.device(), {true, std::nullopt, std::nullopt});
}

// Each replayed frame also gives the CPU device its raster work (seconds of
// it on its own threads), so the run is a fixed handful of frames:
// KELVO_REPLAY_ITERATIONS of them (default 12; more for a profile).
int iterations(int fallback) {
  const char* v = std::getenv("KELVO_REPLAY_ITERATIONS");
  const int n = v ? std::atoi(v) : 0;
  return n >= 1 ? n : fallback;
}

const int registered = [] {
  benchmark::RegisterBenchmark("game_frame_on_vulkan", [](benchmark::State& state) { replay_frame_on(state, vulkan_core()); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations(12));
  benchmark::RegisterBenchmark("game_frame_on_software_core",
                               [](benchmark::State& state) { replay_frame_on(state, Core::create_software()); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations(50));
  return 0;
}();

}  // namespace
}  // namespace kelvo::gpu_core::replay
