#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fw/core/channel.hpp"
#include "fw/core/parallel.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"

namespace {

using namespace std::chrono_literals;

TEST(TaskPools, get_before_init_is_fatal_and_init_is_idempotent) {
  if (fw::ComputeTaskPool::is_initialized()) GTEST_SKIP() << "pools were initialised earlier in this process";
  EXPECT_FATAL((void)fw::ComputeTaskPool::get(), "ComputeTaskPool has not been initialized");
  EXPECT_FATAL((void)fw::AsyncComputeTaskPool::get(), "AsyncComputeTaskPool has not been initialized");
  EXPECT_FATAL((void)fw::IoTaskPool::get(), "IoTaskPool has not been initialized");
  fw::testing::init_task_pools();
  fw::TaskPool* first = &fw::ComputeTaskPool::get();
  fw::init_task_pools(fw::TaskPoolThreadCounts{.compute = 1, .async_compute = 1, .io = 1});
  EXPECT_EQ(&fw::ComputeTaskPool::get(), first);
}

TEST(TaskPools, thread_counts_per_machine_size) {
  struct Case {
    std::size_t cores, compute, async_compute, io;
  };
  for (const auto& c : {Case{1, 1, 1, 1}, Case{2, 1, 1, 1}, Case{4, 2, 1, 1}, Case{8, 4, 2, 2}, Case{16, 8, 4, 4},
                        Case{64, 56, 4, 4}}) {
    auto counts = fw::TaskPoolThreadCounts::for_cores(c.cores);
    EXPECT_EQ(counts.compute, c.compute) << c.cores;
    EXPECT_EQ(counts.async_compute, c.async_compute) << c.cores;
    EXPECT_EQ(counts.io, c.io) << c.cores;
  }
}

TEST(Task, poll_block_detach_and_exceptions) {
  fw::testing::init_task_pools();
  auto& pool = fw::AsyncComputeTaskPool::get();
  auto [go_tx, go_rx] = fw::oneshot<int>();
  auto t = pool.spawn([rx = std::move(go_rx)]() mutable { return rx.recv().value() * 2; });
  EXPECT_FALSE(t.is_finished());
  EXPECT_EQ(t.poll_once(), std::nullopt);
  (void)go_tx.send(21);
  EXPECT_EQ(t.block(), 42);

  auto failing = pool.spawn([]() -> int { fw::fatal("asset decode failed"); });
  EXPECT_FATAL((void)failing.block(), "asset decode failed");

  std::atomic<bool> detached_ran{false};
  auto [done_tx, done_rx] = fw::oneshot<int>();
  pool.spawn([&, tx = done_tx]() mutable {
        detached_ran = true;
        (void)tx.send(1);
      })
      .detach();
  EXPECT_TRUE(done_rx.recv().has_value());
  EXPECT_TRUE(detached_ran);
}

TEST(Task, dropping_an_unstarted_task_cancels_it) {
  fw::TaskPool pool(fw::TaskPoolOptions{.num_threads = 1, .thread_name = "single"});
  auto [release_tx, release_rx] = fw::oneshot<int>();
  auto [started_tx, started_rx] = fw::oneshot<int>();
  auto busy = pool.spawn([rx = std::move(release_rx), tx = std::move(started_tx)]() mutable {
    (void)tx.send(1);
    (void)rx.recv();
  });
  ASSERT_TRUE(started_rx.recv().has_value());  // the only worker is now busy
  std::atomic<bool> ran{false};
  { auto dropped = pool.spawn([&] { ran = true; }); }
  auto later = pool.spawn([] { return 5; });
  (void)release_tx.send(1);
  busy.block();
  EXPECT_EQ(later.block(), 5);  // FIFO: the cancelled job was passed over first
  EXPECT_FALSE(ran);
}

// Every copy is woken, not just one: the copies can only end when all of
// them run at the same time, each on its own worker. A throwing copy is
// logged and leaves its worker serving.
TEST(TaskPool, spawn_detached_wakes_a_worker_per_copy) {
  constexpr std::size_t workers = 4;
  fw::TaskPool pool(fw::TaskPoolOptions{.num_threads = workers, .thread_name = "batch"});
  for (int round = 0; round < 20; ++round) {
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> ended{0};
    pool.spawn_detached(workers, [&] {
      started.fetch_add(1);
      while (started.load() < workers) std::this_thread::yield();
      ended.fetch_add(1);
    });
    while (ended.load() < workers) std::this_thread::yield();
  }
  pool.spawn_detached(1, [] { throw std::runtime_error("copy failed"); });
  EXPECT_EQ(pool.spawn([] { return 7; }).block(), 7);
  pool.spawn_detached(0, [] { FAIL() << "no copy asked for"; });
}

// The caller of spawn_detached wakes one worker at most and the workers that
// take copies wake the rest; a wake-up lost on the way leaves a copy without
// a worker. The copies can only end when all of them run at once. Cases:
// sleeping and looking workers, a job queued ahead of the copies (its taker
// must pass the wake-ups on too), fewer copies than workers, and rounds
// back to back or after every worker fell asleep.
TEST(TaskPool, detached_copies_each_get_a_worker_when_workers_wake_each_other) {
  struct Case {
    std::size_t threads, copies;
    std::chrono::microseconds look;
    bool job_ahead;
  };
  for (const Case& c : {Case{8, 8, {}, false}, Case{8, 8, {}, true}, Case{5, 3, {}, true},
                        Case{8, 8, std::chrono::microseconds(50), false}, Case{8, 7, std::chrono::microseconds(50), true},
                        Case{2, 2, {}, false}}) {
    fw::TaskPool pool(fw::TaskPoolOptions{.num_threads = c.threads, .thread_name = "wakes", .idle_spin = c.look});
    for (int round = 0; round < 60; ++round) {
      std::atomic<std::size_t> started{0};
      std::atomic<std::size_t> met{0};
      std::atomic<std::size_t> ended{0};
      std::optional<fw::Task<int>> ahead;
      if (c.job_ahead) ahead.emplace(pool.spawn([] { return 3; }));
      pool.spawn_detached(c.copies, [&] {
        started.fetch_add(1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (started.load() < c.copies && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        if (started.load() >= c.copies) met.fetch_add(1);
        ended.fetch_add(1);
      });
      if (ahead) {
        EXPECT_EQ(ahead->block(), 3);
      }
      while (ended.load() < c.copies) std::this_thread::yield();
      ASSERT_EQ(met.load(), c.copies) << c.threads << " threads, " << c.copies << " copies, round " << round;
      if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// Workers that keep looking for work: jobs that come while they look are
// found without a wake-up, in every way work arrives, and dropping the pool
// ends the look (with an hour's look the test hangs otherwise).
TEST(TaskPool, workers_looking_before_they_sleep_take_every_job_and_stop_with_the_pool) {
  auto pool = std::make_unique<fw::TaskPool>(
      fw::TaskPoolOptions{.num_threads = 3, .thread_name = "looking", .idle_spin = std::chrono::hours(1)});
  for (int round = 0; round < 10; ++round) {
    EXPECT_EQ(pool->spawn([round] { return round; }).block(), round);
    std::atomic<int> copies{0};
    pool->spawn_detached(3, [&] { copies.fetch_add(1); });
    auto sum = pool->scope([](fw::Scope<int>& s) {
      for (int i = 0; i < 8; ++i) s.spawn([i] { return i; });
    });
    EXPECT_EQ(std::accumulate(sum.begin(), sum.end(), 0), 28);
    while (copies.load() < 3) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
  }
  pool.reset();
}

// Runs queued for looking workers only: no more than are looking, none for
// a pool whose workers sleep at once, and each is taken without a wake-up
// (an hour's look never sleeps, so a run nobody took would hang the test).
TEST(TaskPool, runs_queued_for_looking_workers_never_outnumber_them_and_all_run) {
  struct Case {
    std::size_t threads;
    std::chrono::microseconds look;
    std::size_t asked, queued;
  };
  for (const Case& c : {Case{3, std::chrono::hours(1), 5, 3}, Case{3, std::chrono::hours(1), 2, 2},
                        Case{3, std::chrono::hours(1), 0, 0}, Case{2, std::chrono::microseconds(0), 4, 0}}) {
    fw::TaskPool pool(fw::TaskPoolOptions{.num_threads = c.threads, .thread_name = "looking", .idle_spin = c.look});
    if (c.look.count() > 0) {
      while (pool.looking_workers() < c.threads) std::this_thread::yield();
    } else {
      EXPECT_EQ(pool.spawn([] { return 1; }).block(), 1);  // the workers have started, and sleep
    }
    std::atomic<std::size_t> ran{0};
    EXPECT_EQ(pool.spawn_detached_to_looking(c.asked, [&] { ran.fetch_add(1); }), c.queued) << c.asked;
    while (ran.load() < c.queued) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ran.load(), c.queued) << c.asked;
  }
}

TEST(Scope, results_in_spawn_order) {
  fw::testing::init_task_pools();
  auto& pool = fw::ComputeTaskPool::get();
  auto results = pool.scope([&](fw::Scope<int>& s) {
    for (int i = 0; i < 16; ++i)
      s.spawn([i] {
        std::this_thread::sleep_for(std::chrono::microseconds((16 - i) * 100));
        return i * i;
      });
  });
  ASSERT_EQ(results.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], i * i);
  auto empty = pool.scope<std::string>([](fw::Scope<std::string>&) {});
  EXPECT_TRUE(empty.empty());
}

TEST(Scope, first_exception_is_rethrown_after_every_task_ended) {
  fw::testing::init_task_pools();
  auto& pool = fw::ComputeTaskPool::get();
  std::atomic<int> ended{0};
  try {
    pool.scope([&](fw::Scope<void>& s) {
      s.spawn([&] {
        ++ended;
        throw std::runtime_error("first");
      });
      for (int i = 0; i < 8; ++i)
        s.spawn([&] {
          std::this_thread::sleep_for(2ms);
          ++ended;
        });
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(ended, 9);
  EXPECT_FATAL(pool.scope([](fw::Scope<int>& s) { s.spawn([]() -> int { fw::fatal("inner stop"); }); }),
               "inner stop");
}

TEST(Scope, nested_scopes_on_a_single_thread_pool_do_not_deadlock) {
  fw::TaskPool pool(fw::TaskPoolOptions{.num_threads = 1, .thread_name = "nested"});
  auto outer = pool.scope([&](fw::Scope<int>& s) {
    for (int i = 0; i < 3; ++i)
      s.spawn([&pool, i] {
        auto inner = pool.scope([i](fw::Scope<int>& t) {
          for (int j = 0; j < 3; ++j) t.spawn([i, j] { return i * 10 + j; });
        });
        return inner[0] + inner[1] + inner[2];
      });
  });
  EXPECT_EQ(outer, (std::vector<int>{3, 33, 63}));
}

TEST(Scope, scope_with_external_runs_main_thread_closures_while_waiting) {
  fw::testing::init_task_pools();
  auto& pool = fw::ComputeTaskPool::get();
  fw::MainThreadExecutor executor;
  const auto main_id = std::this_thread::get_id();
  auto results = pool.scope_with_external(executor, [&](fw::Scope<bool>& s) {
    s.spawn([executor, main_id]() mutable {
      auto [tx, rx] = fw::oneshot<bool>();
      executor.spawn([tx, main_id]() mutable { (void)tx.send(std::this_thread::get_id() == main_id); });
      return rx.recv().value();
    });
  });
  EXPECT_EQ(results, std::vector<bool>{true});
}

TEST(Parallel, per_thread_values_collected_after_a_scope) {
  fw::testing::init_task_pools();
  auto& pool = fw::ComputeTaskPool::get();
  fw::Parallel<std::vector<int>> found;
  pool.scope([&](fw::Scope<void>& s) {
    for (int batch = 0; batch < 10; ++batch)
      s.spawn([&, batch] {
        auto& local = found.get_local();
        for (int i = 0; i < 10; ++i) local.push_back(batch * 10 + i);
      });
  });
  std::size_t total = 0;
  for (auto* v : found.iter()) total += v->size();
  EXPECT_EQ(total, 100u);
  auto drained = found.drain();
  EXPECT_FALSE(drained.empty());
  EXPECT_TRUE(found.iter().empty());
}

}  // namespace
