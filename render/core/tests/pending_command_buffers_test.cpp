#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::SoftwareGpu;

gpu_api::CommandEncoder marked_encoder(SoftwareGpu& gpu, const std::string& mark) {
  gpu_api::CommandEncoder e = gpu.pair.first.create_command_encoder("");
  e.push_debug_group(mark);
  e.pop_debug_group();
  return e;
}

// The marks of the submitted work, in the order the GPU ran it.
std::vector<std::string> submitted_marks(SoftwareGpu& gpu, std::vector<gpu_api::CommandBuffer> buffers) {
  (void)gpu.pair.second.submit(std::span<gpu_api::CommandBuffer>(buffers));
  gpu.flush();
  std::vector<std::string> out;
  for (const auto& line : gpu.log_lines({"exec push_debug_group"})) out.push_back(line.substr(line.find('\'')));
  return out;
}

// A clock that counts its reads; reads listed in `slow` sleep first.
struct CountingClock {
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  std::function<fw::Instant()> make(int sleep_ms = 0) const {
    return [reads = reads, sleep_ms] {
      if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
      ++*reads;
      return fw::Instant::now();
    };
  }
};

TEST(FinishQueuedCommandBuffers, an_empty_queue_gives_nothing) {
  fw::testing::init_task_pools();
  PendingCommandBuffers pending;
  EXPECT_TRUE(finish_queued_command_buffers(pending).empty());
}

TEST(FinishQueuedCommandBuffers, ready_buffers_come_back_in_queue_order_without_tasks) {
  SoftwareGpu gpu;
  PendingCommandBuffers pending;
  for (const char* m : {"a", "b", "c"}) pending.push(marked_encoder(gpu, m).finish());
  auto buffers = finish_queued_command_buffers(pending);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(submitted_marks(gpu, std::move(buffers)), (std::vector<std::string>{"'a'", "'b'", "'c'"}));
}

TEST(FinishQueuedCommandBuffers, encoders_finishing_in_reverse_still_submit_in_queue_order) {
  fw::testing::init_task_pools();
  SoftwareGpu gpu;
  CountingClock clock;
  EncoderHostTimings timings;
  PendingCommandBuffers pending;
  std::mutex order_mutex;
  std::vector<int> finish_order;
  // Entry k sleeps (4 - k) * 15 ms before its finish: the first queued
  // finishes last.
  for (int k = 0; k < 4; ++k) {
    EncoderTiming timing;
    timing.frame = 7;
    timing.timings = timings;
    auto slow = clock.make((4 - k) * 15);
    // The second read ends the finish: note the order of those.
    int read = 0;
    timing.timings.clock = [slow, read, k, &order_mutex, &finish_order]() mutable {
      const fw::Instant now = slow();
      if (++read == 2) {
        std::lock_guard lock(order_mutex);
        finish_order.push_back(k);
      }
      return now;
    };
    pending.push(marked_encoder(gpu, fmt::format("e{}", k)), std::move(timing));
    if (k == 1) pending.push(marked_encoder(gpu, "ready").finish());
  }
  auto buffers = finish_queued_command_buffers(pending);
  EXPECT_EQ(submitted_marks(gpu, std::move(buffers)),
            (std::vector<std::string>{"'e0'", "'e1'", "'ready'", "'e2'", "'e3'"}));
  // Each timed encoder: a start and an end read, then one by the recorder.
  EXPECT_EQ(clock.reads->load(), 4 * 3);
  auto st = timings.store->snapshot();
  EXPECT_EQ(st.totals.at(EncoderTiming::DEFAULT_NAME).count, 4u);
  EXPECT_EQ(st.samples.front().identity.frame, 7u);
  EXPECT_FALSE(st.samples.front().identity.view.has_value());
  // The first is finished by the caller (a slow one: the rest go to the
  // pool), the others in parallel, out of queue order.
  ASSERT_EQ(finish_order.size(), 4u);
  EXPECT_EQ(finish_order.front(), 0);
  EXPECT_NE(finish_order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(FinishQueuedCommandBuffers, an_encoder_without_timing_reads_no_clock) {
  fw::testing::init_task_pools();
  SoftwareGpu gpu;
  CountingClock clock;
  EncoderHostTimings timings;
  timings.clock = clock.make();
  PendingCommandBuffers pending;
  pending.push(marked_encoder(gpu, "untimed"));
  EncoderTiming timing;
  timing.timings = timings;
  timing.view = fw::Entity::from_raw(3, 1);
  pending.push(marked_encoder(gpu, "timed"), std::move(timing));
  pending.push(marked_encoder(gpu, "untimed too"));
  auto buffers = finish_queued_command_buffers(pending);
  EXPECT_EQ(submitted_marks(gpu, std::move(buffers)),
            (std::vector<std::string>{"'untimed'", "'timed'", "'untimed too'"}));
  EXPECT_EQ(clock.reads->load(), 3);
  auto st = timings.store->snapshot();
  ASSERT_EQ(st.samples.size(), 1u);
  EXPECT_EQ(st.samples[0].identity.view, fw::Entity::from_raw(3, 1).to_bits());
}

}  // namespace
}  // namespace kelvo::render
