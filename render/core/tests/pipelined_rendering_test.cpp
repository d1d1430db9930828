// The render thread with a stand-in render sub-app: systems that sleep and
// record where and when they ran.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "fw/app/app.hpp"
#include "fw/extract/extract.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/pipelined_rendering.hpp"

namespace kelvo::render {
namespace {

using namespace std::chrono_literals;

// What the systems, the extract function and the test body note about a run. It is touched from
// the main and the render thread, hence the atomics. main_thread is taken when the object is made,
// so a Probe has to be created on the thread that runs the test.
struct Probe {
  std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<int> holders{0};
  std::atomic<int> max_holders{0};
  std::atomic<bool> rendering{false};
  std::atomic<bool> overlap_seen{false};
  std::atomic<int> frames_rendered{0};
  std::atomic<int> rendered_at_first_extract{-1};
  std::atomic<int> extracts{0};
  std::atomic<bool> fail_next_render{false};
  std::atomic<bool> render_on_render_thread{true};
  std::atomic<bool> main_only_on_main{false};
  std::atomic<int> main_only_runs{0};
  std::atomic<bool> dropped_on_main{false};
  std::atomic<int> render_sleep_ms{5};

  // Counts the caller in and raises max_holders to the highest count seen. A failed exchange
  // reloads prev, so the loop ends once this thread has stored its value or another has stored one
  // at least as high: with now 2 and prev 1 it stores 2, with now 1 and prev 1 it does nothing.
  // Callers lower holders themselves when they are done.
  void hold() {
    const int now = ++holders;
    int prev = max_holders.load();
    while (now > prev && !max_holders.compare_exchange_weak(prev, now)) {
    }
  }
};

struct ProbeRes {
  std::shared_ptr<Probe> probe;
};

// Lives in the render world: notes on which thread the sub-app is dropped.
struct DropProbe {
  std::shared_ptr<Probe> probe;
  explicit DropProbe(std::shared_ptr<Probe> p) : probe(std::move(p)) {}
  // Moving empties the source's pointer, so destroying a moved-from object records nothing and
  // only the last owner reports its thread.
  DropProbe(DropProbe&& o) noexcept : probe(std::move(o.probe)) {}
  ~DropProbe() {
    if (probe && std::this_thread::get_id() == probe->main_thread) probe->dropped_on_main = true;
  }
};

struct RenderUpdate {};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An app with a RenderApp sub-app whose update sleeps, optionally a
// main-thread-only render system, and the pipelined plugin built.
fw::App make_app(const std::shared_ptr<Probe>& probe, bool main_only_system = false) {
  fw::testing::init_task_pools();
  fw::App app;
  app.insert_resource(ProbeRes{probe});
  app.add_systems(fw::Update{}, fw::system("main_update", [](fw::Res<ProbeRes> r) {
                    Probe& p = *r->probe;
                    // Keeps the main update busy for up to 200 sleeps of 100 us, at least 20 ms in
                    // all, so that a 5 ms render of the previous frame can be caught in the act.
                    // It stops early once an overlap has been seen.
                    for (int i = 0; i < 200 && !p.overlap_seen; ++i) {
                      if (p.rendering) p.overlap_seen = true;
                      std::this_thread::sleep_for(100us);
                    }
                  }));
  auto render = std::make_unique<fw::SubApp>();
  render->insert_resource(ProbeRes{probe});
  render->insert_resource(DropProbe{probe});
  render->set_update_schedule(RenderUpdate{});
  render->add_systems(RenderUpdate{}, fw::system("render", [](fw::Res<ProbeRes> r) {
                        Probe& p = *r->probe;
                        p.hold();
                        p.rendering = true;
                        if (!on_render_thread()) p.render_on_render_thread = false;
                        // The flag and the holder count are put back before the stop, because
                        // fw::fatal does not return to the lines below. fail_next_render is not
                        // cleared here, so it would stop later renders as well.
                        if (p.fail_next_render) {
                          p.rendering = false;
                          --p.holders;
                          fw::fatal("render failed");
                        }
                        sleep_ms(p.render_sleep_ms);
                        p.rendering = false;
                        ++p.frames_rendered;
                        --p.holders;
                      }));
  if (main_only_system) {
    // The fw::MainThread parameter is what ties this system to the main thread, although its
    // schedule belongs to the render sub-app.
    render->add_systems(RenderUpdate{}, fw::system("main_only", [](fw::MainThread, fw::Res<ProbeRes> r) {
                          Probe& p = *r->probe;
                          p.main_only_on_main = std::this_thread::get_id() == p.main_thread;
                          ++p.main_only_runs;
                        }));
  }
  // Extraction counts as a holder just as rendering does, so max_holders would reach 2 if the two
  // ever ran at the same time.
  render->set_extract([](fw::World& main, fw::World&) {
    Probe& p = *main.resource<ProbeRes>().probe;
    p.hold();
    // The old value of extracts is 0 only on the first call, so the number of frames rendered by
    // then is stored once.
    if (p.extracts++ == 0) p.rendered_at_first_extract = p.frames_rendered.load();
    --p.holders;
  });
  app.insert_sub_app(fw::RenderApp{}, std::move(render));
  app.add_plugins(PipelinedRenderingPlugin{});
  return app;
}

// The order matters: cleanup is the step in which the plugin takes RenderApp out of the app, after
// finish has run.
void start(fw::App& app) {
  app.finish();
  app.cleanup();
}

// Polls about once a millisecond for 5000 rounds, then checks a last time after the final sleep.
// It serves conditions that the render thread fulfils at a moment the test cannot fix, such as its
// log lines.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000; ++i) {
    if (cond()) return true;
    sleep_ms(1);
  }
  return cond();
}

TEST(PipelinedRendering, renders_on_its_own_thread_overlapping_the_next_main_frame) {
  auto probe = std::make_shared<Probe>();
  {
    fw::App app = make_app(probe);
    start(app);
    // After cleanup the app has no RenderApp any more.
    EXPECT_EQ(app.get_sub_app(fw::RenderApp{}), nullptr);
    EXPECT_NE(app.get_sub_app(fw::RenderExtractApp{}), nullptr);
    for (int i = 0; i < 6; ++i) app.update();
    EXPECT_FALSE(app.should_exit().has_value());
    // The first extract took the waiting sub-app before anything rendered.
    EXPECT_EQ(probe->rendered_at_first_extract.load(), 0);
    EXPECT_EQ(probe->extracts.load(), 6);
    EXPECT_LE(probe->max_holders.load(), 1);
    EXPECT_TRUE(probe->overlap_seen.load());
    EXPECT_TRUE(probe->render_on_render_thread.load());
    EXPECT_TRUE(app.world().resource<RenderAppChannels>().render_app_away());
  }
  // Read after the scope has dropped the app, since the last frame may still be rendering when the
  // updates end.
  EXPECT_GE(probe->frames_rendered.load(), 5);
}

TEST(PipelinedRendering, exit_while_rendering_waits_and_drops_the_sub_app_on_the_main_thread) {
  fw::testing::LogCapture logs;
  auto probe = std::make_shared<Probe>();
  {
    fw::App app = make_app(probe);
    start(app);
    app.update();
    // Set between the updates so that frame 2 is sure to read it. Frame 1 may already have read
    // the default of 5 ms.
    probe->render_sleep_ms = 50;
    app.update();  // frame 2 is now being rendered for 50 ms
  }
  // A count of 2 shows that leaving the scope waited for the slow second frame instead of
  // abandoning it.
  EXPECT_EQ(probe->frames_rendered.load(), 2);
  EXPECT_TRUE(probe->dropped_on_main.load());
  EXPECT_TRUE(eventually([&] { return logs.contains("exiting pipelined rendering thread"); }));
}

TEST(PipelinedRendering, a_fatal_stop_in_a_render_system_ends_the_app_with_error_1) {
  fw::testing::LogCapture logs;
  auto probe = std::make_shared<Probe>();
  {
    fw::App app = make_app(probe);
    start(app);
    app.update();
    app.update();
    probe->fail_next_render = true;
    // The flag may catch the frame already in flight or only the next one, and the main app learns
    // of the stop in a later update. Up to three updates are therefore allowed before the exit
    // must be there.
    for (int i = 0; i < 3 && !app.should_exit(); ++i) app.update();
    ASSERT_TRUE(app.should_exit().has_value());
    EXPECT_EQ(*app.should_exit(), fw::AppExit::error(1));
    // The stop itself stays for the program's entry to end the process with.
    const auto* fatal = app.world().get_resource<RenderThreadFatal>();
    ASSERT_NE(fatal, nullptr);
    EXPECT_STREQ(fatal->stop.what(), "render failed");
  }  // the channel is closed: shutdown does not wait
  EXPECT_TRUE(eventually([&] { return logs.contains("thread 'Render thread' stopped: render failed"); }));
  // After a stop the sub-app does not come back, so it must not be dropped on the main thread.
  EXPECT_FALSE(probe->dropped_on_main.load());
}

TEST(PipelinedRendering, a_main_thread_only_render_system_runs_on_the_main_thread) {
  auto probe = std::make_shared<Probe>();
  fw::App app = make_app(probe, true);
  start(app);
  for (int i = 0; i < 4; ++i) app.update();
  // The last of the four frames may not have reached its main-only system yet, so the test waits
  // for three runs.
  EXPECT_TRUE(eventually([&] { return probe->main_only_runs.load() >= 3; }));
  EXPECT_TRUE(probe->main_only_on_main.load());
}

TEST(PipelinedRendering, without_render_app_there_is_no_thread_and_no_channels) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(PipelinedRenderingPlugin{});
  start(app);
  EXPECT_EQ(app.get_sub_app(fw::RenderExtractApp{}), nullptr);
  EXPECT_FALSE(app.world().contains_resource<RenderAppChannels>());
  EXPECT_FALSE(app.world().contains_resource<fw::MainThreadExecutor>());
  app.update();
  EXPECT_FALSE(app.should_exit().has_value());
}

TEST(PipelinedRendering, render_app_removed_before_cleanup_is_fatal) {
  auto probe = std::make_shared<Probe>();
  fw::App app = make_app(probe);
  // Stops short of cleanup on purpose, so that the removal falls between the two steps.
  app.finish();
  (void)app.remove_sub_app(fw::RenderApp{});
  EXPECT_FATAL(app.cleanup(),
               "Unable to get RenderApp. Another plugin may have removed the RenderApp before PipelinedRenderingPlugin");
}

TEST(PipelinedRendering, exit_with_the_sub_app_at_home_does_not_wait) {
  auto probe = std::make_shared<Probe>();
  fw::App app = make_app(probe);
  start(app);
  // No update has run since start, so the sub-app has not been sent to the render thread.
  EXPECT_FALSE(app.world().resource<RenderAppChannels>().render_app_away());
  // Dropping the app now takes the sub-app out of the channel with it.
}

}  // namespace
}  // namespace kelvo::render
