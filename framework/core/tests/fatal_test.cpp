/*
 * Checks fatal stops as exceptions, their conversion to a process exit status, and the
 * value-or-error type that raises them on wrong access. Most cases stay in the process; those that
 * really exit run as death tests in a child process.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/core/expected.hpp"
#include "fw/core/fatal.hpp"
#include "fw/testing/fatal.hpp"

namespace {

int body_that_stops(int, char**) { fw::fatal("the world has no primary window"); }
// With argc 1 the status is 3, which neither a default success nor the fatal status 101 could
// imitate.
int body_that_returns(int argc, char**) { return argc + 2; }

TEST(Fatal, what_joins_message_and_detail) {
  try {
    fw::fatal_with_detail("called `Result::unwrap()` on an `Err` value", "PoisonError { .. }");
  } catch (const fw::Fatal& f) {
    EXPECT_EQ(f.message(), "called `Result::unwrap()` on an `Err` value");
    EXPECT_EQ(std::string(f.what()), "called `Result::unwrap()` on an `Err` value: PoisonError { .. }");
    // Leaving here skips the FAIL below, which is reached when nothing was thrown.
    return;
  }
  FAIL() << "no fatal stop";
}

TEST(Fatal, matchers_see_exact_message_and_prefix) {
  EXPECT_FATAL(fw::fatal("Cannot disable a plugin that does not exist."),
               "Cannot disable a plugin that does not exist.");
  EXPECT_FATAL_PREFIX(fw::fatal("No sub-app with label 'Render' exists"), "No sub-app with label");
  EXPECT_FATAL(FW_ASSERT(1 + 1 == 3, "arithmetic broke"), "arithmetic broke");
}

// The pattern also requires this test's file name, so the reported location must be that of the
// fatal call. fatal_abort gives the same status without run_main around it.
TEST(FatalDeathTest, run_main_exits_with_101_and_writes_the_message) {
  EXPECT_EXIT(std::exit(fw::run_main(body_that_stops, 0, nullptr)), testing::ExitedWithCode(101),
              "fatal: the world has no primary window at .*fatal_test.cpp:[0-9]+");
  EXPECT_EXIT(fw::fatal_abort("stopping during unwinding"), testing::ExitedWithCode(101),
              "fatal: stopping during unwinding");
}

TEST(Fatal, run_main_passes_the_body_status_through) {
  EXPECT_EQ(fw::run_main(body_that_returns, 1, nullptr), 3);
}

TEST(Expected, holds_value_or_error_and_stops_on_the_wrong_side) {
  fw::Expected<int, std::string> ok = 7;
  fw::Expected<int, std::string> bad = fw::unexpected(std::string("InvalidBudget"));
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(bad.error(), "InvalidBudget");
  EXPECT_EQ(bad.value_or(3), 3);
  EXPECT_FATAL((void)bad.value(), "Expected holds an error, not a value");
  EXPECT_FATAL((void)ok.error(), "Expected holds a value, not an error");

  // With no value to hold, a default-constructed Expected<void, E> means success.
  fw::Expected<void, int> done;
  fw::Expected<void, int> failed = fw::unexpected(4);
  EXPECT_TRUE(done.has_value());
  EXPECT_EQ(failed.error(), 4);
  EXPECT_FATAL(failed.value(), "Expected holds an error, not a value");
}

}  // namespace
