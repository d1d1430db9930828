/*
 * Checks how many fixed steps a frame takes, that startup comes before them, how the real and
 * virtual deltas differ, a run with a frame limit, and the draining of the instant channel. The
 * tests that count steps set a ManualDuration, so their results do not depend on the speed of the
 * machine.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fw/app.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/time.hpp"

namespace {

// now counts the steps of the running frame, and per_frame gets one total for each finished frame.
struct Steps {
  std::vector<int> per_frame;
  int now = 0;
};

// The count is reset in First, raised in FixedUpdate and stored in Last, so it relies on the fixed
// loop running between those two. The step system also pins the default timestep: another default
// fails every test here that takes a step.
fw::App fixed_app() {
  fw::App app;
  app.add_plugins(fw::TimePlugin{});
  app.init_resource<Steps>();
  app.add_systems(fw::First{}, fw::system("frame start", [](fw::ResMut<Steps> s) { s.write().now = 0; }));
  app.add_systems(fw::FixedUpdate{}, fw::system("step", [](fw::ResMut<Steps> s, fw::Res<fw::Time<>> t) {
                    // Inside the fixed loop Time<> is the fixed clock.
                    EXPECT_EQ(t->delta(), fw::Duration::from_nanos(15'625'000));
                    s.write().now++;
                  }));
  app.add_systems(fw::Last{}, fw::system("frame end", [](fw::ResMut<Steps> s) {
                    s.write().per_frame.push_back(s->now);
                  }));
  return app;
}

TEST(FixedUpdate, steps_per_frame_table) {
  struct Case {
    std::int64_t frame_ms;
    std::vector<int> expected;  // steps in frames 1..n
  };
  // 64 Hz = 15.625 ms per step; the overstep carries over between frames.
  const Case cases[] = {
      {10, {0, 1, 0, 1}},   // 10, 20 (1 step, 4.375 left), 14.375, 24.375 (1)
      {16, {1, 1, 1, 1}},   // each frame holds one whole step
      {47, {3, 3, 3, 3}},   // 3 steps and a little left each frame
      {0, {0, 0, 0, 0}},    // no time passes
  };
  // Each case gets its own app, so no overstep passes from one row to the next. The rows of equal
  // counts hold only for short runs: 16 ms leaves 0.375 ms a frame, which adds up to a second step
  // in frame 42.
  for (const auto& c : cases) {
    fw::App app = fixed_app();
    app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_millis(c.frame_ms)}});
    for (std::size_t i = 0; i < c.expected.size(); ++i) app.update();
    EXPECT_EQ(app.world().resource<Steps>().per_frame, c.expected) << c.frame_ms << " ms";
    // Outside the loop Time<> is the virtual clock again.
    EXPECT_EQ(app.world().resource<fw::Time<>>().delta(), fw::Duration::from_millis(c.frame_ms));
  }
}

TEST(FixedUpdate, startup_runs_before_the_first_step) {
  fw::App app = fixed_app();
  app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_millis(16)}});
  // The resource goes in through Commands, so the test also needs those commands applied before
  // the first fixed step.
  app.add_systems(fw::Startup{}, fw::system("startup", [](fw::Commands c) { c.insert_resource(fw::FrameCount{100}); }));
  app.add_systems(fw::FixedUpdate{}, fw::system("sees startup", [](fw::Res<fw::FrameCount> f) {
                    // At least 100 rather than exactly 100, since FrameCount is itself a running
                    // counter.
                    EXPECT_GE(f->value, 100u);
                  }));
  app.update();
  // Proves that the one fixed step took place; without a step the check inside the system would
  // not run at all.
  EXPECT_EQ(app.world().resource<Steps>().per_frame, (std::vector<int>{1}));
}

TEST(Time, virtual_clamps_to_max_delta_and_first_automatic_delta_is_zero) {
  fw::App app;
  app.add_plugins(fw::TimePlugin{});
  app.update();
  EXPECT_EQ(app.world().resource<fw::Time<fw::Real>>().delta(), fw::Duration::zero());
  // The second update adds exactly 2 s to the real clock, while the virtual clock takes only its
  // default max_delta of 250 ms.
  app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_secs(2)}});
  app.update();
  EXPECT_EQ(app.world().resource<fw::Time<fw::Virtual>>().delta(), fw::Duration::from_millis(250));
  EXPECT_EQ(app.world().resource<fw::Time<fw::Real>>().delta(), fw::Duration::from_secs(2));
}

TEST(MinimalPlugins, runs_a_headless_app_for_a_frame_limit) {
  fw::testing::init_task_pools();
  fw::App app;
  auto group = fw::MinimalPlugins{}.build();
  // The runner is replaced while the group is still held here, before add_plugins takes it over.
  group.set(fw::ScheduleRunnerPlugin::run_loop(fw::Duration::zero(), 3));
  app.add_plugins(std::move(group));
  EXPECT_EQ(app.run(), fw::AppExit::Success);
  EXPECT_EQ(app.world().resource<fw::FrameCount>().value, 3u);
}

}  // namespace

namespace {

// The render world sends one instant a frame; the main clock must drain the
// channel under every strategy, or the third send finds it full.
TEST(Time, time_receiver_is_drained_under_every_strategy) {
  const fw::TimeUpdateStrategy strategies[] = {
      fw::TimeUpdateStrategy{},
      fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_millis(16)}},
      fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualInstant{fw::Instant::now()}},
  };
  for (std::size_t i = 0; i < std::size(strategies); ++i) {
    fw::App app;
    app.add_plugins(fw::TimePlugin{});
    app.insert_resource(strategies[i]);
    auto channels = fw::create_time_channels();
    // Only the receiver goes into the world. The sender stays with the test, which plays the part
    // of the render world.
    app.insert_resource(std::move(channels.receiver));
    // Five frames are more than the two instants the channel holds: if a strategy skipped the
    // drain, frames 0 and 1 would still send and frame 2 would fail.
    for (int frame = 0; frame < 5; ++frame) {
      EXPECT_TRUE(channels.sender.sender.try_send(fw::Instant::now()).has_value()) << "strategy " << i << " frame " << frame;
      app.update();
    }
  }
}

}  // namespace
