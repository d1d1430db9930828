// Main-thread-only systems of a schedule run away from the main thread: with
// a MainThreadExecutor in the world they run on its owner thread while the
// caller waits; without one they run where the schedule runs.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fw/ecs.hpp"
#include "fw/testing/task_pools.hpp"

namespace {

struct Seen {
  std::thread::id main_only;
  std::thread::id plain;
};

fw::Schedule schedule_with_two_systems() {
  fw::Schedule s(fw::Label::intern("Away"));
  s.add_systems(fw::chain(fw::system("plain", [](fw::ResMut<Seen> seen) { seen.write().plain = std::this_thread::get_id(); }),
                          fw::system("main_only", [](fw::MainThread, fw::ResMut<Seen> seen) {
                            seen.write().main_only = std::this_thread::get_id();
                          })));
  return s;
}

// Runs the schedule on a new thread while this thread ticks `executor`.
void run_away(fw::Schedule& s, fw::World& w, fw::MainThreadExecutor& executor) {
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread t([&] {
    try {
      s.run(w);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  while (!done) {
    if (!executor.try_tick()) std::this_thread::yield();
  }
  t.join();
  if (error) std::rethrow_exception(error);
}

TEST(MainThreadRoute, main_thread_only_system_runs_on_the_executor_owner) {
  fw::testing::init_task_pools();
  for (fw::ExecutorKind kind : {fw::ExecutorKind::SingleThreaded, fw::ExecutorKind::MultiThreaded}) {
    fw::World w;
    w.insert_resource(Seen{});
    fw::MainThreadExecutor executor;
    w.insert_resource(executor);
    fw::Schedule s = schedule_with_two_systems();
    s.set_executor_kind(kind);
    for (int run = 0; run < 3; ++run) {
      run_away(s, w, executor);
      EXPECT_EQ(w.resource<Seen>().main_only, std::this_thread::get_id());
      EXPECT_NE(w.resource<Seen>().plain, std::this_thread::get_id());
    }
  }
}

TEST(MainThreadRoute, without_executor_or_on_its_owner_the_system_runs_in_place) {
  fw::testing::init_task_pools();
  for (fw::ExecutorKind kind : {fw::ExecutorKind::SingleThreaded, fw::ExecutorKind::MultiThreaded}) {
    // No executor: the other thread runs it itself.
    fw::World w;
    w.insert_resource(Seen{});
    fw::Schedule s = schedule_with_two_systems();
    s.set_executor_kind(kind);
    std::thread::id runner;
    std::thread t([&] {
      runner = std::this_thread::get_id();
      s.run(w);
    });
    t.join();
    EXPECT_EQ(w.resource<Seen>().main_only, runner);

    // On the owner thread nothing is posted (nobody would tick it).
    fw::MainThreadExecutor executor;
    w.insert_resource(executor);
    s.run(w);
    EXPECT_EQ(w.resource<Seen>().main_only, std::this_thread::get_id());
    EXPECT_EQ(executor.pending(), 0u);
  }
}

TEST(MainThreadRoute, a_failure_on_the_main_thread_reaches_the_caller) {
  fw::testing::init_task_pools();
  for (fw::ExecutorKind kind : {fw::ExecutorKind::SingleThreaded, fw::ExecutorKind::MultiThreaded}) {
    fw::World w;
    fw::MainThreadExecutor executor;
    w.insert_resource(executor);
    fw::Schedule s(fw::Label::intern("Failing"));
    s.add_systems(fw::system("boom", [](fw::MainThread) { throw std::runtime_error("boom"); }));
    s.set_executor_kind(kind);
    EXPECT_THROW(run_away(s, w, executor), std::runtime_error);
  }
}

}  // namespace
