/*
 * Checks how a system's RenderContext turns recorded commands into an ordered queue of open
 * encoders and finished command buffers. Fixture::run() runs a body as the only system of a
 * schedule, and by the time it returns the recorded work is in PendingCommandBuffers.
 * submit_pending() then finishes and submits that queue and reports the order in which the GPU log
 * shows it executed. The last test leaves the context aside and checks when a queue submission
 * starts a deferred buffer mapping.
 */
#include "kelvo/render/core/render_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

struct ContextSchedule {};

// Leaves a named trace in the execution log without drawing anything. The group is closed at once,
// since an encoder must not be finished with one still open.
void mark(gpu_api::CommandEncoder& e, const std::string& text) {
  e.push_debug_group(text);
  e.pop_debug_group();
}

struct Fixture {
  SoftwareGpu gpu;
  fw::World world;
  // PendingCommandBuffers is left to each test, because two of them depend on its absence.
  Fixture() {
    fw::testing::init_task_pools();
    world.insert_resource(RenderDevice{gpu.pair.first});
    world.insert_resource(RenderQueue{gpu.pair.second});
  }
  template <class F>
  void run(F&& body) {
    fw::Schedule s(fw::label<ContextSchedule>());
    s.add_systems(fw::system("recording_system", std::forward<F>(body)));
    s.run(world);
  }
  std::vector<std::string> submit_pending() {
    auto buffers = finish_queued_command_buffers(world.resource_mut<PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.pair.second.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
    std::vector<std::string> out;
    // Keeps the text from the first quote on, so the names come back with their quotes, as in
    // 'before'. A line without a quote would make substr() throw.
    for (const auto& line : gpu.log_lines({"exec push_debug_group"})) out.push_back(line.substr(line.find('\'')));
    return out;
  }
  const std::vector<QueuedCommandBuffer>& pending() { return world.resource<PendingCommandBuffers>().entries; }
};

TEST(RenderContext, record_add_record_keeps_encoder_ready_encoder_order) {
  Fixture f;
  f.world.insert_resource(PendingCommandBuffers{});
  gpu_api::CommandEncoder side = f.gpu.pair.first.create_command_encoder("side");
  mark(side, "ready");
  // The shared pointer keeps the lambda copyable and lets its const call operator still move the
  // buffer out.
  auto ready = std::make_shared<std::optional<gpu_api::CommandBuffer>>(std::move(side).finish());
  f.run([ready](RenderContext ctx) {
    mark(ctx.command_encoder(), "before");
    // Adding a finished buffer closes the current encoder into the queue first. The next
    // command_encoder() call starts a new one, hence three entries and not two.
    ctx.add_command_buffer(std::move(**ready));
    mark(ctx.command_encoder(), "after");
  });
  ASSERT_EQ(f.pending().size(), 3u);
  EXPECT_TRUE(std::holds_alternative<QueuedEncoder>(f.pending()[0]));
  EXPECT_TRUE(std::holds_alternative<gpu_api::CommandBuffer>(f.pending()[1]));
  EXPECT_TRUE(std::holds_alternative<QueuedEncoder>(f.pending()[2]));
  EXPECT_EQ(f.submit_pending(), (std::vector<std::string>{"'before'", "'ready'", "'after'"}));
}

TEST(RenderContext, encoders_carry_the_fixed_label_and_are_made_once_per_run) {
  Fixture f;
  f.world.insert_resource(PendingCommandBuffers{});
  // Drops the calls made during set-up, so that the count below covers this run only.
  f.gpu.core().clear_call_log();
  f.run([](RenderContext ctx) {
    mark(ctx.command_encoder(), "one");
    mark(ctx.command_encoder(), "two");
  });
  const auto made = f.gpu.log_lines({"device_create_command_encoder"});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(made[0].find(RenderContext::ENCODER_LABEL), std::string::npos) << made[0];
  EXPECT_EQ(std::string(RenderContext::ENCODER_LABEL).size(), 42u);
  EXPECT_EQ(f.pending().size(), 1u);
}

TEST(RenderContext, a_run_that_records_nothing_needs_no_frame_queue) {
  Fixture f;
  // The context is used, but no encoder is requested, so the missing queue is never looked up. The
  // next test records one mark and does need it.
  f.run([](RenderContext ctx) { (void)ctx.render_device(); });
  EXPECT_FALSE(f.world.contains_resource<PendingCommandBuffers>());
}

TEST(RenderContext, a_run_that_records_without_a_frame_queue_stops) {
  Fixture f;
  EXPECT_FATAL_PREFIX(f.run([](RenderContext ctx) { mark(ctx.command_encoder(), "x"); }),
                      "Resource requested does not exist");
}

TEST(RenderContext, timings_take_view_and_frame_when_present) {
  struct Case {
    bool view, frame;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    // Reads as two digits, view then frame: 10 is a view without a frame count.
    SCOPED_TRACE(std::to_string(c.view) + std::to_string(c.frame));
    Fixture f;
    f.world.insert_resource(PendingCommandBuffers{});
    // The presence of this resource is what turns timing on; the view and the frame number are
    // optional additions to it.
    f.world.insert_resource(EncoderHostTimings{});
    const fw::Entity view = f.world.spawn_empty().id();
    if (c.view) f.world.insert_resource(CurrentView{view});
    if (c.frame) f.world.insert_resource(fw::FrameCount{41});
    f.run([](RenderContext ctx) { mark(ctx.command_encoder(), "x"); });
    ASSERT_EQ(f.pending().size(), 1u);
    const auto& timing = std::get<QueuedEncoder>(f.pending()[0]).timing;
    ASSERT_TRUE(timing.has_value());
    EXPECT_EQ(timing->name, EncoderTiming::DEFAULT_NAME);
    EXPECT_EQ(timing->view, c.view ? std::optional<fw::Entity>(view) : std::nullopt);
    EXPECT_EQ(timing->frame, c.frame ? std::optional<std::uint32_t>(41) : std::nullopt);
  }
}

TEST(RenderContext, without_host_timings_encoders_stay_untimed_and_ready_buffers_always_do) {
  Fixture f;
  f.world.insert_resource(PendingCommandBuffers{});
  gpu_api::CommandEncoder side = f.gpu.pair.first.create_command_encoder("side");
  auto ready = std::make_shared<std::optional<gpu_api::CommandBuffer>>(std::move(side).finish());
  f.run([ready](RenderContext ctx) {
    mark(ctx.command_encoder(), "x");
    ctx.add_command_buffer(std::move(**ready));
  });
  ASSERT_EQ(f.pending().size(), 2u);
  EXPECT_FALSE(std::get<QueuedEncoder>(f.pending()[0]).timing.has_value());

  f.world.insert_resource(EncoderHostTimings{});
  gpu_api::CommandEncoder side2 = f.gpu.pair.first.create_command_encoder("side");
  *ready = std::move(side2).finish();
  f.run([ready](RenderContext ctx) { ctx.add_command_buffer(std::move(**ready)); });
  // Nothing was submitted between the runs, so the two entries of the first are still queued and
  // the new buffer is at index 2. It stays a plain command buffer, with no place for a timing,
  // although timings are now on.
  ASSERT_EQ(f.pending().size(), 3u);
  EXPECT_TRUE(std::holds_alternative<gpu_api::CommandBuffer>(f.pending()[2]));
}

TEST(RenderContext, a_missing_render_device_is_an_error_naming_the_field_not_a_skip) {
  fw::World world;
  fw::Schedule s(fw::label<ContextSchedule>());
  s.add_systems(fw::system("needs_device", [](RenderContext) {}));
  EXPECT_FATAL_PREFIX(s.run(world), "System needs_device: parameter volmar_render::renderer::render_context::RenderContext::render_device");
}

TEST(RenderQueueSubmit, starts_a_deferred_mapping_only_after_the_submission) {
  SoftwareGpu gpu;
  RenderQueue queue{gpu.pair.second};
  gpu_api::BufferDescriptor d;
  d.label = "read back";
  d.size = 16;
  d.usage = gpu_core::buffer_usage::MAP_READ | gpu_core::buffer_usage::COPY_DST;
  gpu_api::Buffer buffer = gpu.pair.first.create_buffer(d);
  gpu_api::CommandEncoder e = gpu.pair.first.create_command_encoder("");
  bool mapped = false;
  // Only records the request in the encoder. The callback writes to a local by reference, so it
  // has to run before the test returns, which the flush() below sees to.
  e.map_buffer_on_submit(buffer, gpu_api::MapMode::Read, 0, 16, [&](auto) { mapped = true; });
  gpu_api::CommandBuffer cb = std::move(e).finish();
  gpu.core().clear_call_log();
  (void)queue.submit(std::move(cb));
  gpu.flush();
  EXPECT_TRUE(mapped);
  const auto lines = gpu.log_lines({"queue_submit", "buffer_map_async"});
  ASSERT_GE(lines.size(), 2u);
  // The submission must come first in the log: a buffer that is already being mapped may not be
  // used by submitted commands.
  EXPECT_EQ(lines[0].rfind("queue_submit", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace kelvo::render
