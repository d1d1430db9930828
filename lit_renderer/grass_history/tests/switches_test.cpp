// The grass history's switches as read from their variables: exact values,
// empty and non-Unicode values, and the gather refusal.

#include "kelvo/lit_renderer/grass_history/switches.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

// Feeds hand-built environment values to the switch parsers, so no test touches the process
// environment. The parsers differ in how they treat an unknown value: history and encoding fall
// back quietly, the trace looks only at presence, and the gather mode stops the program.
fw::EnvValue v(const char* s) { return fw::EnvValue::value_of(s); }

TEST(GrassHistorySwitches, history_only_for_exactly_1_and_the_trace_for_any_presence) {
  EXPECT_TRUE(committed_history_from(v("1")));
  // Matching is on the whole string, with no trimming or number parsing: "1 " and "01" both leave
  // the history off.
  for (const fw::EnvValue& off : {fw::EnvValue::absent(), v(""), v("1 "), v("true"), v("01"), fw::EnvValue::invalid("\xff")})
    EXPECT_FALSE(committed_history_from(off)) << off.raw();
  EXPECT_TRUE(fragment_trace_from(v("")));
  EXPECT_TRUE(fragment_trace_from(fw::EnvValue::invalid("\xff")));
  EXPECT_FALSE(fragment_trace_from(fw::EnvValue::absent()));
}

TEST(GrassHistorySwitches, encoding_gather_and_fixture_control_values) {
  EXPECT_EQ(encoding_from(v("analytic-v1")), HistoryEncoding::Analytic);
  for (const fw::EnvValue& legacy : {fw::EnvValue::absent(), v(""), v("analytic-v2"), fw::EnvValue::invalid("\xff")})
    EXPECT_EQ(encoding_from(legacy), HistoryEncoding::Legacy);
  EXPECT_EQ(gather_mode_from(fw::EnvValue::absent()), GatherMode::InterleavedCopy);
  EXPECT_EQ(gather_mode_from(v("")), GatherMode::InterleavedCopy);
  EXPECT_EQ(gather_mode_from(v("interleaved-copy-v1")), GatherMode::InterleavedCopy);
  EXPECT_EQ(gather_mode_from(v("direct-storage-v1")), GatherMode::DirectStorage);
  // Absent and empty select the default, but a near miss such as a trailing space is fatal rather
  // than silently defaulted.
  for (const fw::EnvValue& bad : {v("direct-storage-v2"), v("interleaved-copy-v1 "), fw::EnvValue::invalid("\xff")})
    EXPECT_FATAL((void)gather_mode_from(bad), GATHER_REFUSED);
  EXPECT_TRUE(fixture_control_from(v("1"), true));
  // With the second argument false, only a value that would switch the control on is refused;
  // "yes" just reads as off.
  EXPECT_FALSE(fixture_control_from(v("yes"), false));
  EXPECT_FATAL((void)fixture_control_from(v("1"), false), FIXTURE_CONTROL_REFUSED);
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
