/*
 * Shows that a fatal stop in a spawned thread comes back from join() as an error and is logged,
 * while the process carries on.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/core/thread.hpp"
#include "fw/testing/log_capture.hpp"

namespace {

TEST(SpawnThread, fatal_stop_ends_only_that_thread_and_is_logged) {
  fw::testing::LogCapture capture;
  auto h = fw::spawn_thread("Render thread", [] { fw::fatal("device lost"); });
  auto joined = h.join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), "device lost");
  EXPECT_TRUE(capture.contains("thread 'Render thread' stopped: device lost"));
  int ran = 0;
  auto ok = fw::spawn_thread("worker", [&] { ran = 1; });
  // join() must come before the read of `ran`, which is not atomic.
  EXPECT_TRUE(ok.join().has_value());
  EXPECT_EQ(ran, 1);
}

}  // namespace
