// The grass switches as read from their two variables, and the fragment
// trace's device checks in order, at each limit and one below.

#include "kelvo/lit_renderer/prepass/grass_switches.hpp"

#include <gtest/gtest.h>


namespace kelvo::lit_renderer {
namespace {

// The rows pass both values as plain pointers, null standing for a variable that is not set, so
// nothing here depends on the environment the test runs in.
TEST(GrassSwitches, history_only_for_exactly_1_and_the_trace_for_any_value) {
  struct Row {
    const char* history;
    const char* trace;
    bool requested, trace_on;
  };
  // History compares the whole string, so "true" and "01" stay off. The trace asks only whether a
  // value is there, so the empty string turns it on, and it does so without history.
  const Row rows[] = {
      {nullptr, nullptr, false, false}, {"1", nullptr, true, false}, {"true", nullptr, false, false},
      {"01", nullptr, false, false},    {nullptr, "", false, true},  {"1", "/tmp/trace", true, true},
  };
  for (const Row& row : rows) {
    const GrassSwitches s = grass_switches_from(row.history, row.trace);
    EXPECT_EQ(s.history_requested, row.requested);
    EXPECT_EQ(s.committed_history, row.requested);
    EXPECT_EQ(s.fragment_trace, row.trace_on);
  }
}

TEST(GrassSwitches, trace_checks_run_in_order_and_pass_exactly_at_their_limits) {
  GrassSwitches on{true, true, true};
  gpu_core::Limits at;
  // Components count four to a variable, so with the constant at 14 this is 4 * 13 = 52: one
  // variable below the constant still passes.
  at.max_inter_stage_shader_components = 4 * TRACE_MIN_INTER_STAGE_VARIABLES - 4;  // 13 variables
  at.max_storage_buffers_per_shader_stage = TRACE_MIN_STORAGE_BUFFERS;
  at.max_storage_buffer_binding_size = GRASS_TRACE_BUFFER_SIZE;
  EXPECT_EQ(fragment_trace_refusal(on, FRAGMENT_WRITABLE_STORAGE, at), std::nullopt);
  gpu_core::Limits fewer_variables = at, fewer_buffers = at, smaller_binding = at;
  // A whole variable comes off here, 52 to 48 components, while the other two limits drop by a
  // single unit.
  fewer_variables.max_inter_stage_shader_components -= 4;
  fewer_buffers.max_storage_buffers_per_shader_stage -= 1;
  smaller_binding.max_storage_buffer_binding_size -= 1;
  for (const gpu_core::Limits& l : {fewer_variables, fewer_buffers, smaller_binding})
    EXPECT_EQ(fragment_trace_refusal(on, FRAGMENT_WRITABLE_STORAGE, l), std::optional<std::string_view>(TRACE_DEVICE_LIMITS));
  // Storage before limits, history before everything.
  EXPECT_EQ(fragment_trace_refusal(on, 0, fewer_buffers), std::optional<std::string_view>(TRACE_STORAGE_UNSUPPORTED));
  // Every check would fail for this input, so the reason returned shows which one runs first.
  const GrassSwitches no_history{false, false, true};
  EXPECT_EQ(fragment_trace_refusal(no_history, 0, fewer_buffers), std::optional<std::string_view>(TRACE_NEEDS_HISTORY));
  // With the trace off there is nothing to refuse, whatever the device lacks.
  const GrassSwitches off{};
  EXPECT_EQ(fragment_trace_refusal(off, 0, fewer_buffers), std::nullopt);
}

}  // namespace
}  // namespace kelvo::lit_renderer
