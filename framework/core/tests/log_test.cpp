/*
 * Checks the logger's filtering, line layout and sinks by logging through the macros and then
 * reading back what a LogCapture or a log file holds. The filter, the stderr switch and the file
 * list are shared by the whole process, so the tests that change them put them back: FilterGuard
 * does it for the filter, plain calls do it for the sinks. Where a guard or capture begins and
 * ends decides which log calls it affects.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fw/core/log.hpp"
#include "fw/testing/log_capture.hpp"

namespace {

// Sets a filter for one scope and resets it in the destructor, so an ASSERT that returns early
// cannot leak the filter into the next test.
struct FilterGuard {
  explicit FilterGuard(const char* spec) { fw::set_log_filter(spec); }
  ~FilterGuard() { fw::reset_log_filter(); }
};

TEST(Log, filter_table) {
  // The most specific matching target wins: `shadows=off` beats `lighting=debug`, and `info`
  // covers the rest. A bare name such as `noisy` lets even Trace through. Targets match by whole
  // `::` segments, so `lightingx` falls back to info and its Debug is refused.
  FilterGuard g("info,drovan_engine::lighting=debug,drovan_engine::lighting::shadows=off,noisy");
  struct Case {
    fw::LogLevel level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {fw::LogLevel::Info, "fw::app", true},
      {fw::LogLevel::Debug, "fw::app", false},
      {fw::LogLevel::Debug, "drovan_engine::lighting", true},
      {fw::LogLevel::Debug, "drovan_engine::lighting::clusters", true},
      {fw::LogLevel::Trace, "drovan_engine::lighting", false},
      {fw::LogLevel::Error, "drovan_engine::lighting::shadows", false},
      {fw::LogLevel::Debug, "drovan_engine::lightingx", false},
      {fw::LogLevel::Trace, "noisy::deep", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::log_enabled(c.level, c.target), c.enabled) << c.target;
}

TEST(Log, default_filter_is_info_and_bad_directives_are_ignored) {
  // `loud` is not a level, so that directive is dropped and makes no rule for `fw`. The bare
  // `warn` becomes the default, which turns Info off.
  FilterGuard g("fw=loud,warn");
  EXPECT_TRUE(fw::log_enabled(fw::LogLevel::Warn, "fw"));
  EXPECT_FALSE(fw::log_enabled(fw::LogLevel::Info, "fw"));
}

TEST(Log, line_format_with_fields_and_levels) {
  fw::testing::LogCapture capture;
  FW_WARN_F("drovan_engine::lighting", {{"entity", 7}, {"ssao", 0.5f}}, "view {} has no {}", 3, "depth");
  FW_ERROR("fw::ecs", "plain");
  auto recs = capture.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].without_time(), "WARN drovan_engine::lighting: view 3 has no depth entity=7 ssao=0.5");
  EXPECT_EQ(recs[1].without_time(), "ERROR fw::ecs: plain");
  // 2026-12-17T19:03:39.123456Z
  const std::string& line = recs[1].line;
  // The timestamp takes 10 characters of date, a T, 8 of time, a dot, 6 digits and a Z, 27 in all.
  ASSERT_EQ(line.size(), 27u + std::string(" ERROR fw::ecs: plain").size()) << line;
  for (std::size_t i : {4u, 7u}) EXPECT_EQ(line[i], '-');
  EXPECT_EQ(line[10], 'T');
  EXPECT_EQ(line[19], '.');
  EXPECT_EQ(line[26], 'Z');
}

TEST(Log, filtered_calls_do_not_format_but_capture_sees_everything) {
  FilterGuard g("error");
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  FW_DEBUG("fw::quiet", "{}", count());
  EXPECT_EQ(evaluated, 0);
  // The filter still says error, but a capture at Debug makes the macro evaluate its arguments
  // again, so the counter moves from 0 to 1.
  fw::testing::LogCapture capture(fw::LogLevel::Debug);
  FW_DEBUG("fw::quiet", "{}", count());
  EXPECT_EQ(evaluated, 1);
  EXPECT_TRUE(capture.contains("1"));
}

void warn_once(int i) { FW_WARN_ONCE("fw::once", "first call {}", i); }

TEST(Log, once_latch_is_consumed_even_when_filtered) {
  {
    FilterGuard g("off");
    warn_once(1);  // filtered out, but the latch is gone
  }
  fw::testing::LogCapture capture;
  // The guard is gone and a capture is listening, so only the spent latch can keep these two calls
  // out of the records.
  warn_once(2);
  warn_once(3);
  EXPECT_TRUE(capture.records().empty());
}

TEST(Log, file_sink_receives_filtered_lines) {
  const std::string path = ::testing::TempDir() + "fw_log_test.log";
  // A file left by an earlier run could hold lines that satisfy or break the searches below.
  std::remove(path.c_str());
  ASSERT_TRUE(fw::add_log_file(path).has_value());
  fw::set_log_to_stderr(false);
  FW_INFO("fw::file", "to the file");
  FW_DEBUG("fw::file", "not to the file");
  fw::remove_log_files();
  fw::set_log_to_stderr(true);
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find(" INFO fw::file: to the file\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("not to the file"), std::string::npos);
}

TEST(Log, threads_log_while_sinks_change) {
  fw::testing::LogCapture capture(fw::LogLevel::Info);
  fw::set_log_to_stderr(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) FW_INFO("fw::threads", "thread {} line {}", t, i);
    });
  // The sink is added after the threads start and before they are joined, so the change can
  // overlap with their logging. All 4 * 50 = 200 lines must still reach the capture.
  const std::string path = ::testing::TempDir() + "fw_log_threads.log";
  ASSERT_TRUE(fw::add_log_file(path).has_value());
  for (auto& th : threads) th.join();
  fw::remove_log_files();
  fw::set_log_to_stderr(true);
  EXPECT_EQ(capture.count("line"), 200u);
}

}  // namespace
