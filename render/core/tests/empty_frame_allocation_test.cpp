// An empty render frame in its steady state allocates on the heap what the
// same front-end calls made directly allocate and, of its own, only the
// extract step's MainWorld resource: the rest of the render stack's work
// (extract systems, render schedule, render graph, the frame's submission)
// keeps its storage from frame to frame. Counts are of the calling thread,
// which runs the whole frame here (the render schedule runs on it).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "fw/testing/counting_allocator.hpp"
#include "fw/time/time.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

bool pipelines_settled(fw::App& app) {
  const PipelineStateCounts counts = testing::render_world(app).resource<PipelineCache>().state_counts();
  return counts.queued == 0 && counts.creating == 0 && counts.err == 0;
}

// One render frame without the main world's schedules: extract, then the
// render sub-app's update.
void render_frame_only(fw::App& app) {
  fw::SubApp& sub = app.sub_app(fw::RenderApp{});
  sub.extract(app.world());
  sub.run_update();
  (void)app.world().resource_mut<fw::TimeReceiver>().bypass_change_detection().receiver.try_recv();
}

// The fewest allocations one call of `step` made over `runs` calls, on this
// thread. The front end's own upkeep (releasing what finished submissions
// held, growing a table) comes now and then, in any step; the fewest is the
// step's own steady-state count.
template <class F>
std::uint64_t fewest_allocations(int runs, F&& step) {
  std::uint64_t fewest = UINT64_MAX;
  for (int i = 0; i < runs; ++i) {
    const std::uint64_t before = fw::testing::thread_allocation_count;
    step();
    fewest = std::min(fewest, fw::testing::thread_allocation_count - before);
  }
  return fewest;
}

TEST(EmptyRenderFrame, allocates_beyond_its_front_end_calls_only_the_main_world_resource_once_warm) {
  fw::App app = testing::render_app();
  // Whole updates until the render core's pipelines are made: the frames
  // counted run without the main world's schedules, where the shaders they
  // wait for load.
  app.update();
  for (int i = 0; i < 10'000 && !pipelines_settled(app); ++i) {
    app.update();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_TRUE(pipelines_settled(app));

  fw::World& render = testing::render_world(app);
  const gpu_api::Device device = render.resource<RenderDevice>().device;
  const gpu_api::Queue queue = render.resource<RenderQueue>().queue;
  const gpu_api::Buffer globals = device.create_buffer(gpu_api::BufferDescriptor{
      "", 12, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST, false});
  const std::array<std::byte, 12> uniform{};
  auto front_end_calls = [&] {
    queue.write_buffer(globals, 0, uniform);
    queue.submit(device.create_command_encoder("").finish());
  };
  for (int i = 0; i < 32; ++i) render_frame_only(app), front_end_calls();

  const std::uint64_t frame = fewest_allocations(64, [&] { render_frame_only(app); });
  const std::uint64_t reference = fewest_allocations(64, front_end_calls);
  // What is left of the render stack's own: the extract step's MainWorld
  // resource, inserted and removed around every step (its box and ticks).
  EXPECT_LE(frame, reference + 2) << "frame " << frame << ", front-end calls " << reference;
}

}  // namespace
}  // namespace kelvo::render
