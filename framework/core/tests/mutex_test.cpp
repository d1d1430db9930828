/*
 * Checks what locks do when a holder stops fatally: unwinding through the guard poisons the lock,
 * and later callers either unwrap, which is fatal too, or take the data as it was left. The Mutex
 * tests get their poisoned lock from stop_while_holding, while the RwLock test stops a reader and
 * then a writer in place. The Lazy tests cover an initialiser that many threads reach at once and
 * one that fails on its first run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fw/core/lazy.hpp"
#include "fw/core/mutex.hpp"
#include "fw/testing/fatal.hpp"

namespace {

// Takes the lock and stops fatally while holding it.
void stop_while_holding(fw::Mutex<int>& m) {
  try {
    // The guard lives inside the try block, so unwinding destroys it before the handler runs. That
    // release during an exception is what poisons the mutex.
    auto g = m.lock().unwrap();
    *g = 99;  // half-done update
    fw::fatal("stopped mid-update");
  } catch (const fw::Fatal&) {
  }
}

TEST(Mutex, poison_table) {
  struct Case {
    const char* name;
    bool clear_first;
    bool use_ignore;
    bool expect_fatal;
  };
  const Case cases[] = {
      {"unwrap after a fatal stop is fatal", false, false, true},
      {"ignore_poison hands out the half-updated data", false, true, false},
      {"clear_poison makes unwrap work again", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw::Mutex<int> m(1);
    stop_while_holding(m);
    EXPECT_TRUE(m.is_poisoned());
    // The result is a temporary and gives up its guard at the end of the statement. Kept in a
    // variable, it could block the later lock() calls on this thread.
    EXPECT_TRUE(m.lock().is_poisoned());
    if (c.clear_first) m.clear_poison();
    if (c.expect_fatal) {
      try {
        (void)m.lock().unwrap();
        ADD_FAILURE() << "no fatal stop";
      } catch (const fw::Fatal& f) {
        EXPECT_EQ(f.message(), "called `Result::unwrap()` on an `Err` value");
        EXPECT_EQ(f.detail(), "PoisonError { .. }");
      }
    } else if (c.use_ignore) {
      EXPECT_EQ(*m.lock().ignore_poison(), 99);
      // Ignoring the poison hands out the data but leaves the flag set for the next caller.
      EXPECT_TRUE(m.is_poisoned());
    } else {
      // clear_poison resets the flag, not the data: the value is still the half-done 99, not the
      // initial 1.
      EXPECT_EQ(*m.lock().unwrap(), 99);
    }
  }
}

TEST(Mutex, normal_use_and_guards_taken_during_unwinding_do_not_poison) {
  fw::Mutex<std::vector<int>> m;
  m.lock().unwrap()->push_back(1);
  struct TouchOnDestroy {
    fw::Mutex<std::vector<int>>& m;
    // This guard is both taken and released while an exception is in flight. An active exception
    // at release is therefore not enough to poison; the unwinding must have begun while the guard
    // was held.
    ~TouchOnDestroy() { m.lock().unwrap()->push_back(2); }  // runs while unwinding
  };
  try {
    TouchOnDestroy t{m};
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(m.lock().unwrap()->size(), 2u);
}

TEST(Mutex, try_lock_would_block_poisoned_or_guard) {
  fw::Mutex<int> m(5);
  {
    auto r = m.try_lock();
    ASSERT_TRUE(r.is_ok());
    std::atomic<bool> blocked{false};
    // Tried from another thread because this one holds the guard in `r` until the block ends.
    std::thread([&] { blocked = m.try_lock().would_block(); }).join();
    EXPECT_TRUE(blocked);
    std::thread([&] {
      try {
        (void)m.try_lock().unwrap();
      } catch (const fw::Fatal& f) {
        EXPECT_EQ(f.detail(), "WouldBlock");
      }
    }).join();
  }
  // Must come after the block above, since it locks `m` itself and would wait forever on the guard
  // in `r`.
  stop_while_holding(m);
  auto r = m.try_lock();
  EXPECT_TRUE(r.is_poisoned());
  EXPECT_EQ(r.error(), fw::TryLockError::Poisoned);
  // Two dereferences are needed here, one for the wrapper around the guard and one for the guard
  // itself; the result of lock() above needs one.
  EXPECT_EQ(**std::move(r).ignore_poison(), 99);
  EXPECT_FATAL((void)m.try_lock().unwrap(), "called `Result::unwrap()` on an `Err` value");
}

TEST(RwLock, writers_poison_readers_do_not) {
  fw::RwLock<std::string> lock(std::string("a"));
  try {
    // A reader cannot leave the string half changed, so its fatal stop does not poison the lock.
    auto r = lock.read().unwrap();
    fw::fatal("reader stops");
  } catch (const fw::Fatal&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  {
    auto r1 = lock.read().unwrap();
    auto r2 = lock.try_read();
    EXPECT_TRUE(r2.is_ok());
    EXPECT_TRUE(lock.try_write().would_block());
  }
  try {
    auto w = lock.write().unwrap();
    *w = "b";
    fw::fatal("writer stops");
  } catch (const fw::Fatal&) {
  }
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_FATAL((void)lock.read().unwrap(), "called `Result::unwrap()` on an `Err` value");
  EXPECT_EQ(*lock.read().ignore_poison(), "b");
  lock.clear_poison();
  EXPECT_EQ(*lock.write().unwrap(), "b");
}

TEST(Lazy, concurrent_first_callers_build_once) {
  std::atomic<int> builds{0};
  fw::Lazy<int> lazy([&] {
    ++builds;
    // The sleep keeps the first build running while other callers arrive. They must wait for it
    // and not build again, so there is 1 build and the sum is 8 * 42 = 336.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 42;
  });
  EXPECT_FALSE(lazy.is_initialized());
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { sum += lazy.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(sum, 8 * 42);
  EXPECT_TRUE(lazy.is_initialized());
}

TEST(Lazy, failed_initialiser_is_retried) {
  int attempts = 0;
  fw::Lazy<std::string> lazy([&]() -> std::string {
    // A throw leaves the Lazy uninitialised, so the next get() runs this again, with `attempts` at
    // 2.
    if (++attempts == 1) fw::fatal("not yet");
    return "ready";
  });
  EXPECT_FATAL((void)lazy.get(), "not yet");
  EXPECT_EQ(lazy.get(), "ready");
}

}  // namespace
