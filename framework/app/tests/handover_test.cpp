// A toy version of the render-thread hand-over, built from framework
// primitives only: a sub-app removed from the App, a pair of capacity-1
// channels, a named thread, resource scopes and AppExit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "fw/app.hpp"
#include "fw/core/channel.hpp"
#include "fw/core/thread.hpp"

namespace {

using SubBox = std::unique_ptr<fw::SubApp>;

// Observations shared by both threads, hence the atomics. main_thread is taken at construction, so
// the object must be created on the thread that runs the test.
struct Shared {
  std::atomic<int> holders{0};
  std::atomic<int> max_holders{0};
  std::atomic<bool> rendering{false};
  std::atomic<bool> overlap_seen{false};
  std::atomic<int> frames_rendered{0};
  std::atomic<bool> fail_next_render{false};
  std::atomic<bool> dropped_on_main{false};
  std::thread::id main_thread = std::this_thread::get_id();

  // Counts a holder in and raises the recorded maximum. A failed exchange reloads prev, so the
  // loop ends once the maximum is at least now; two simultaneous holders would leave 2 there.
  void hold() {
    const int now = ++holders;
    int prev = max_holders.load();
    while (now > prev && !max_holders.compare_exchange_weak(prev, now)) {
    }
  }
  void release() { --holders; }
};

struct MainCounter {
  int value = 0;
};
struct RenderState {
  int extracted = -1;
};
// Lives in the render world; records where the sub-app is finally dropped.
struct DropProbe {
  // Null in a moved-from probe, so only the instance that ends up in the render world reports its
  // destruction.
  std::shared_ptr<Shared> shared;
  DropProbe(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  DropProbe(DropProbe&& o) noexcept : shared(std::move(o.shared)) {}
  ~DropProbe() {
    if (shared && std::this_thread::get_id() == shared->main_thread) shared->dropped_on_main = true;
  }
};
// Gives systems in either world access to the same Shared.
struct SharedRes {
  std::shared_ptr<Shared> shared;
};

// The main thread's ends of both channels, kept as a main-world resource so that they live as long
// as that world.
struct RenderAppChannels {
  fw::Sender<SubBox> to_render;
  fw::Receiver<SubBox> from_render;
  std::shared_ptr<Shared> shared;
  // True from handing the sub-app to the render thread until it is received back.
  bool away = false;

  RenderAppChannels(fw::Sender<SubBox> t, fw::Receiver<SubBox> f, std::shared_ptr<Shared> s)
      : to_render(std::move(t)), from_render(std::move(f)), shared(std::move(s)) {}
  // Clearing the source's flag keeps the destructor of the moved-from object from waiting on a
  // receiver it no longer owns.
  RenderAppChannels(RenderAppChannels&& o) noexcept
      : to_render(std::move(o.to_render)),
        from_render(std::move(o.from_render)),
        shared(std::move(o.shared)),
        away(std::exchange(o.away, false)) {}
  // Waits for a sub-app that is still on the render thread and drops it
  // here, on the main thread.
  ~RenderAppChannels() {
    if (!away) return;
    // Blocks until the render thread returns the sub-app or its sender is gone. The members are
    // still alive at this point; destroying them afterwards closes the channel and lets the render
    // loop end.
    auto back = from_render.recv();
    (void)back;
  }
};

struct RenderUpdate {};
struct RenderApp {};
struct RenderExtractApp {};

// Owns the sub-app only while updating it. Either channel closing ends the loop.
void render_thread_main(fw::Receiver<SubBox> rx, fw::Sender<SubBox> tx) {
  while (true) {
    auto got = rx.recv();
    if (!got) break;
    SubBox sub = std::move(*got);
    sub->run_update();
    if (!tx.send(std::move(sub))) break;
  }
}

// Runs as the extract step of a sub-app whose own world is not used. It waits for the previous
// render to end, extracts from the main world, then sends the sub-app off again, so rendering
// overlaps the next main update but not the extraction.
void pipelined_extract(fw::World& main, fw::World&) {
  main.resource_scope<RenderAppChannels>([](fw::World& w, fw::Mut<RenderAppChannels> ch) {
    RenderAppChannels& c = ch.bypass_change_detection();
    auto got = c.from_render.recv();
    if (!got) {
      w.write_message(fw::AppExit::error(1));
      return;
    }
    c.away = false;
    SubBox sub = std::move(*got);
    c.shared->hold();
    sub->extract(w);
    // Released before the send, since the render thread may call hold as soon as it receives the
    // sub-app and the maximum would then reach 2.
    c.shared->release();
    if (!c.to_render.send(std::move(sub))) fw::fatal("render thread gone");
    c.away = true;
  });
}

// Sets up the hand-over: the render sub-app is taken out of the App, and a second sub-app remains
// to do the exchange in each update.
fw::App build_app(const std::shared_ptr<Shared>& shared) {
  fw::App app;
  app.insert_resource(MainCounter{});
  app.insert_resource(SharedRes{shared});
  app.add_systems(fw::Update{}, fw::system("count", [](fw::ResMut<MainCounter> c, fw::Res<SharedRes> s) {
                    c.write().value++;
                    // While the main world updates frame N+1 the render world
                    // may still update frame N.
                    for (int i = 0; i < 200 && !s->shared->overlap_seen; ++i) {
                      if (s->shared->rendering) s->shared->overlap_seen = true;
                      std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                  }));
  auto render = std::make_unique<fw::SubApp>();
  render->insert_resource(RenderState{});
  render->insert_resource(SharedRes{shared});
  render->insert_resource(DropProbe{shared});
  render->set_update_schedule(RenderUpdate{});
  render->add_systems(RenderUpdate{}, fw::system("render", [](fw::Res<SharedRes> s, fw::Res<RenderState>) {
                        Shared& sh = *s->shared;
                        sh.hold();
                        sh.rendering = true;
                        if (sh.fail_next_render) {
                          // Flag and holder count are reset before the fatal call, because the
                          // lines at the end of the system are not reached.
                          sh.rendering = false;
                          sh.release();
                          fw::fatal("render failed");
                        }
                        // Keeps the render busy long enough for the main thread to notice the
                        // overlap.
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        sh.rendering = false;
                        sh.frames_rendered++;
                        sh.release();
                      }));
  render->set_extract([](fw::World& main, fw::World& sub) {
    sub.resource_mut<RenderState>().write().extracted = main.resource<MainCounter>().value;
  });
  app.insert_sub_app(fw::label<RenderApp>(), std::move(render));

  // Cleanup step of the pipelined plugin.
  auto extract_app = std::make_unique<fw::SubApp>();
  extract_app->set_extract(&pipelined_extract);
  app.insert_sub_app(fw::label<RenderExtractApp>(), std::move(extract_app));
  auto [to_render_tx, to_render_rx] = fw::bounded<SubBox>(1);
  auto [from_render_tx, from_render_rx] = fw::bounded<SubBox>(1);
  SubBox sub = app.remove_sub_app(fw::label<RenderApp>());
  EXPECT_EQ(app.get_sub_app(fw::label<RenderApp>()), nullptr);
  // Primes the return channel, so the first extract finds a sub-app waiting instead of blocking
  // for one that was never sent.
  EXPECT_TRUE(from_render_tx.send(std::move(sub)).has_value());
  app.insert_resource(RenderAppChannels(std::move(to_render_tx), std::move(from_render_rx), shared));
  // Detached, so nothing joins it; the wait in the destructor of RenderAppChannels takes the place
  // of a join.
  fw::spawn_thread("Render thread",
                   [rx = std::move(to_render_rx), tx = std::move(from_render_tx)]() mutable {
                     render_thread_main(std::move(rx), std::move(tx));
                   })
      .detach();
  return app;
}

// Six updates send the sub-app six times. Updates 2 to 6 each wait for the render before them, so
// at least 5 frames are done; the last one is awaited when the App is destroyed.
TEST(Handover, one_holder_overlap_and_shutdown_wait) {
  auto shared = std::make_shared<Shared>();
  {
    fw::App app = build_app(shared);
    for (int i = 0; i < 6; ++i) app.update();
    EXPECT_FALSE(app.should_exit().has_value());
    EXPECT_LE(shared->max_holders.load(), 1);
    EXPECT_TRUE(shared->overlap_seen.load());
    EXPECT_TRUE(app.world().resource<RenderAppChannels>().away);
  }  // the channels resource waits for the sub-app and drops it here
  EXPECT_TRUE(shared->dropped_on_main.load());
  EXPECT_GE(shared->frames_rendered.load(), 5);
}

TEST(Handover, fatal_on_render_thread_becomes_app_exit_error) {
  auto shared = std::make_shared<Shared>();
  fw::App app = build_app(shared);
  app.update();
  app.update();
  // A render already past its check of the flag still succeeds, so the failure may come one frame
  // later. The loop allows three updates for that.
  shared->fail_next_render = true;
  // The failing render ends the thread; the next extract finds the channel
  // closed and asks the app to exit with error 1.
  for (int i = 0; i < 3 && !app.should_exit(); ++i) app.update();
  ASSERT_TRUE(app.should_exit().has_value());
  EXPECT_EQ(*app.should_exit(), fw::AppExit::error(1));
}

}  // namespace
