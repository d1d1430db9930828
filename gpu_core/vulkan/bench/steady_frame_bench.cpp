// A renderer's frame in the steady state (the test suite's SteadyFrame:
// queue writes, cleared sRGB and depth targets, bind groups made afresh
// from the same descriptors, direct, indexed, indirect and counted draws,
// direct and indirect dispatches, copies, timestamps, a submission and a
// waiting poll) on the software core and on the Vulkan back end. Reports
// the calling thread's CPU time a frame (the CPU column) and its heap
// allocations a frame after warm-up ("allocs"). The Vulkan side includes
// the driver's own recording and submission work on the calling thread.

#include <benchmark/benchmark.h>

#include "fw/testing/counting_allocator.hpp"
#include "kelvo/gpu_core/testing/steady_frame.hpp"
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

namespace kelvo::gpu_core::vulkan {
namespace {

void run_frames(benchmark::State& state, std::shared_ptr<Core> core) {
  testing::SteadyFrame frame(std::move(core));
  for (int f = 0; f < 8; ++f) (void)frame.run();  // warm
  const std::uint64_t before = fw::testing::thread_allocation_count;
  int refused = 0;
  for (auto _ : state) refused += frame.run();
  const std::uint64_t made = fw::testing::thread_allocation_count - before;
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
  if (refused != 0) state.SkipWithError("a call of the frame was refused");
}

void BM_SteadyFrameSoftware(benchmark::State& state) { run_frames(state, Core::create_software()); }
void BM_SteadyFrameVulkan(benchmark::State& state) { run_frames(state, create_vulkan_core()); }
BENCHMARK(BM_SteadyFrameSoftware)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyFrameVulkan)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::gpu_core::vulkan
